// The save file as the editor reaches it: blocks moved through one transfer buffer at positions
// computed from the file's size, the three header items (title, turn, prestige), and the
// dialogues that change the turn and the prestige.
#pragma once

#include "services.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tsedit {

// The open save file: its name, its handle, and its size when it was opened. The name is the one
// typed at the prompt, or the one given whole on the command line (all of it, spaces too, and of
// any length) when that is the answer in use. Every item but the title lies at a fixed distance
// from the end, so the size is the base of every position; it is never measured again while the
// file is open.
struct SaveFile {
  NameField name{};                      // as typed, padded with spaces
  std::optional<std::string_view> given; // the name given whole, when it names the file
  FileHandle handle;
  std::uint64_t size = 0;

  // The name in use, as the messages show it: the typed field whole (its padding too), or the
  // name given.
  std::string_view nameInUse() const { return given ? *given : textOf(name); }
};

inline constexpr std::size_t titleWidth = 44;
inline constexpr std::size_t transferSize = 2048;
using TitleBlock = std::array<char, titleWidth>;

inline constexpr std::uint64_t titleOffset = 1;
inline constexpr std::uint64_t prestigeDistance = 3751; // 2 bytes, low byte first
inline constexpr std::uint64_t turnDistance = 4134;     // 1 byte

// The offset of an item at a distance from the end. Unsigned and wrapping: a file too short for
// the item gives a position far beyond its end, which a read reports as short.
constexpr FileOffset offsetFromEnd(std::uint64_t size, std::uint64_t distance) {
  return size - distance;
}

// The prestige that its two bytes hold, low byte first.
constexpr std::uint16_t prestigeOf(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(low | high << 8);
}

// Sign and the last four digits of the magnitude: 0 is "+0000", -1 "-0001", -32768 "-2768".
std::array<char, 5> statusText(StatusWord status);

// A file error, reported for the save file or a listing file alike: the message and the file's
// name on one line, "FILE STATUS IS: " and the status on the next; then the run ends with the
// return code.
[[noreturn]] void stopWithFileError(Console &console, std::string_view message,
                                    std::string_view name, std::string_view status,
                                    StatusWord returnCode);

// Block access and the header copies. A block step moves ByteCount bytes between the transfer
// buffer and the file at FileOffset; the caller sets both first, and the step leaves them as they
// were. A failed step reports itself and ends the run: the steps return only on success.
class SaveBlocks {
public:
  SaveBlocks(Console &console, const SaveFile &file, StatusWord &status);

  void readSaveBlock();
  void writeSaveBlock();
  [[noreturn]] void reportFileError(std::string_view message); // names the save file

  void readHeader(); // title, prestige, turn, in that order
  void writePrestige();
  void writeTurn();

  TitleBlock title{};
  std::uint8_t turn = 0;
  std::uint16_t prestige = 0;

  std::array<std::uint8_t, transferSize> transferBuffer{};
  FileOffset fileOffset = 0;
  ByteCount byteCount = 0;

  StatusWord status() const { return status_; } // of the last save-file operation
  std::uint64_t fileSize() const { return file_.size; }

private:
  [[noreturn]] void reportFileError(std::string_view message, std::string_view name);

  Console &console_;
  const SaveFile &file_;
  StatusWord &status_;
};

void changePrestige(SaveBlocks &blocks, Console &console);
void changeTurn(SaveBlocks &blocks, Console &console);

} // namespace tsedit
