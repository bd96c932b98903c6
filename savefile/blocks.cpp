#include "savefile.h"

#include <algorithm>

namespace tsedit {

std::array<char, 5> statusText(StatusWord status) {
  std::array<char, 5> text{};
  text[0] = status < 0 ? '-' : '+';
  std::int32_t magnitude = status < 0 ? -std::int32_t{status} : std::int32_t{status};
  putDigits(static_cast<std::uint64_t>(magnitude), std::span(text).subspan(1));
  return text;
}

SaveBlocks::SaveBlocks(Console &console, const SaveFile &file, StatusWord &status)
    : console_(console), file_(file), status_(status) {}

void SaveBlocks::readSaveBlock() {
  status_ = readBlock(file_.handle, fileOffset, byteCount, 0, transferBuffer);
  if (status_ != statusOk)
    reportFileError("ERROR READING FILE ");
}

// A write that failed because the save file's backup could not be made names the backup.
void SaveBlocks::writeSaveBlock() {
  status_ = writeBlock(file_.handle, fileOffset, byteCount, 0, transferBuffer);
  if (status_ == statusOk)
    return;
  std::string_view backup = backupThatFailed(file_.handle);
  reportFileError("ERROR WRITING FILE ", backup.empty() ? file_.nameInUse() : backup);
}

void stopWithFileError(Console &console, std::string_view message, std::string_view name,
                       std::string_view status, StatusWord returnCode) {
  console.show(message);
  console.showNameLine(name);
  console.show("FILE STATUS IS: ");
  console.showLine(status);
  stopRun(returnCode);
}

void SaveBlocks::reportFileError(std::string_view message) {
  reportFileError(message, file_.nameInUse());
}

// The save file is left as it is, unclosed.
void SaveBlocks::reportFileError(std::string_view message, std::string_view name) {
  std::array<char, 5> text = statusText(status_);
  stopWithFileError(console_, message, name, textOf(text), status_);
}

void SaveBlocks::readHeader() {
  fileOffset = titleOffset;
  byteCount = titleWidth;
  readSaveBlock();
  std::copy_n(transferBuffer.begin(), titleWidth, title.begin());

  fileOffset = offsetFromEnd(file_.size, prestigeDistance);
  byteCount = 2;
  readSaveBlock();
  prestige = prestigeOf(transferBuffer[0], transferBuffer[1]);

  fileOffset = offsetFromEnd(file_.size, turnDistance);
  byteCount = 1;
  readSaveBlock();
  turn = transferBuffer[0];
}

void SaveBlocks::writePrestige() {
  transferBuffer[0] = static_cast<std::uint8_t>(prestige & 0xff);
  transferBuffer[1] = static_cast<std::uint8_t>(prestige >> 8);
  fileOffset = offsetFromEnd(file_.size, prestigeDistance);
  byteCount = 2;
  writeSaveBlock();
}

void SaveBlocks::writeTurn() {
  transferBuffer[0] = turn;
  fileOffset = offsetFromEnd(file_.size, turnDistance);
  byteCount = 1;
  writeSaveBlock();
}

} // namespace tsedit
