// A test's own folder: the save files, listings and stand-in programs of one test, and the working
// folder of the program it runs. Removed with everything in it at the end. Built for the tests
// on Windows too, where its names are UTF-8 and its paths have backslashes.
#pragma once

#include "saveimage.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace support {

using Bytes = std::vector<std::uint8_t>;

class Workspace {
public:
  // On disk (the system's temporary folder), or in memory (/dev/shm when there is one), where the
  // editor's fdatasyncs cost nothing; on Windows always the temporary folder.
  enum class Place : std::uint8_t { disk, memory };

  explicit Workspace(Place place = Place::disk);
  ~Workspace();
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;

  const std::string &dir() const { return dir_; } // absolute, without links
  std::string path(std::string_view name) const;  // a name in the folder
  // Removes every entry of the folder, folders with all in them, reading none: the folder is
  // empty, as a new one, for the next case of a table.
  void clear() const;

  void put(std::string_view name, const saveimage::Image &image) const;
  void put(std::string_view name, const Bytes &bytes) const;
  void put(std::string_view name, std::string_view text) const;
  // Writes the bytes as a new file in which every block of 4096 that holds only zeros is left a
  // hole (never written); true when the file has holes then: fewer blocks than bytes (never on
  // Windows, which makes a file sparse only when asked, nor where the file system keeps no holes).
  bool putWithHoles(std::string_view name, const Bytes &bytes) const;
  // Writes the bytes into the file in place, at an offset, as another program that changes a save
  // file may: the same file, the same length.
  void putAt(std::string_view name, std::size_t at, const Bytes &bytes) const;
  Bytes get(std::string_view name) const;        // empty when there is no such file
  std::string text(std::string_view name) const; // the same, as text
  bool exists(std::string_view name) const;
  void folder(std::string_view name) const;                           // a folder in the folder
  void fifo(std::string_view name) const;                             // a named pipe (POSIX)
  void program(std::string_view name, std::string_view script) const; // an executable script

  // Waits (bounded) until the file system's clock has gone past the time of the named file's last
  // change, so that a change made now gets a later time even where times come from a coarse
  // tick; false when it never did.
  bool clockPast(std::string_view name) const;

  // Every entry of the folder (or of a folder in it), by name, with its bytes: none for a folder.
  std::map<std::string, Bytes> files(std::string_view folder = {}) const;

  // The backups of a save file beside it: NAME.YYYYMMDD-HHMMSS.BAK and NAME.YYYYMMDD-HHMMSS-N.BAK,
  // in the order they were made (by their time, then their number), as names in the folder.
  std::vector<std::string> backupsOf(std::string_view save) const;

private:
  std::string dir_;
};

// The local time now, or at a time, as a backup's name has it: YYYYMMDD-HHMMSS.
std::string localStamp();
std::string localStamp(std::time_t at);

} // namespace support
