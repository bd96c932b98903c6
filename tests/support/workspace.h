// A test's own folder: the save files, listings and stand-in programs of one test, and the working
// folder of the program it runs. Removed with everything in it at the end. Built for the tests
// on Windows too, where its names are UTF-8 and its paths have backslashes.
#pragma once

#include "saveimage.h"

#include <cstdint>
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

  void put(std::string_view name, const saveimage::Image &image) const;
  void put(std::string_view name, const Bytes &bytes) const;
  void put(std::string_view name, std::string_view text) const;
  Bytes get(std::string_view name) const;        // empty when there is no such file
  std::string text(std::string_view name) const; // the same, as text
  bool exists(std::string_view name) const;
  // Every file and folder in the folder, by its path there (with / between names), with its bytes
  // (none for a folder): what a test compares before and after a run.
  std::map<std::string, Bytes> files() const;
  void folder(std::string_view name) const;                           // a folder in the folder
  void fifo(std::string_view name) const;                             // a named pipe (POSIX)
  void program(std::string_view name, std::string_view script) const; // an executable script

  // Waits (bounded) until the file system's clock has gone past the time of the named file's last
  // change, so that a change made now gets a later time even where times come from a coarse
  // tick; false when it never did.
  bool clockPast(std::string_view name) const;

  // The backups of a save file beside it: NAME.YYYYMMDD-HHMMSS.BAK and NAME.YYYYMMDD-HHMMSS-N.BAK,
  // in the order they were made (by their time, then their number), as names in the folder.
  std::vector<std::string> backupsOf(std::string_view save) const;

private:
  std::string dir_;
};

// The local time now as a backup's name has it: YYYYMMDD-HHMMSS.
std::string localStamp();

} // namespace support
