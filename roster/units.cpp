/*
 * Moves one 49-byte unit record at a time between the save file and memory, through the blocks'
 * shared transfer buffer. A read finds the record from the file's size, keeps its offset and pads
 * the name for display; a write turns the name back into its stored form and returns the record to
 * that offset. The turn in the blocks picks the strength byte, so the header must be read first.
 */
#include "roster.h"

#include <algorithm>

namespace tsedit {

namespace {

constexpr std::uint64_t firstUnitDistance(RosterSide side) {
  return side == RosterSide::axis ? 24006 : 23957;
}

constexpr std::uint64_t stride = 2 * recordSize;

} // namespace

FileOffset unitOffset(std::uint64_t fileSize, RosterSide side, std::uint16_t n) {
  // n counts from 1: in a 30000-byte file, axis unit 2 is at 30000 - 24006 + 98 = 6092.
  return offsetFromEnd(fileSize, firstUnitDistance(side)) + stride * (n - 1u);
}

void applyNameDisplayRule(UnitRecord &record) {
  auto name = record.begin() + at::name;
  auto end = name + at::nameLength;
  std::fill(std::find(name, end, 0), end, ' ');
}

void applyNameStorageRule(UnitRecord &record) {
  for (std::size_t i = at::name + at::nameLength - 1; i > at::name && record[i] <= 32; --i) {
    record[i] = 0;
  }
}

CurrentUnit::CurrentUnit(SaveBlocks &saveBlocks) : blocks(saveBlocks) {}

void CurrentUnit::readUnit(RosterSide side, std::uint16_t n) {
  blocks.byteCount = recordSize;
  blocks.fileOffset = unitOffset(blocks.fileSize(), side, n);
  blocks.readSaveBlock();
  // Kept apart, because header writes also move the shared fileOffset.
  readFrom_ = blocks.fileOffset;
  std::copy_n(blocks.transferBuffer.begin(), recordSize, record.begin());
  applyNameDisplayRule(record);
}

// Only the first byte that is not a space decides: a control code there marks an empty slot.
bool isEmptySlot(const UnitRecord &record) {
  auto name = record.begin() + at::name;
  auto first = std::find_if(name, name + at::nameLength, [](std::uint8_t c) { return c != ' '; });
  // A name starting with NUL arrives from readUnit as all spaces, which the first test catches.
  return first == name + at::nameLength || *first < 32;
}

std::size_t strengthByte(std::uint8_t turn) {
  return turn == 0 ? at::strengthAtTurn0 : at::strength;
}

std::uint8_t shownStrength(const UnitRecord &record, std::uint8_t turn) {
  // A stored 100 or 200 gives 0, so isDestroyed holds for it.
  return static_cast<std::uint8_t>(record[strengthByte(turn)] % 100);
}

std::uint8_t &CurrentUnit::strengthInUse() { return record[strengthByte(blocks.turn)]; }

void CurrentUnit::writeUnit() {
  applyNameStorageRule(record);
  std::copy(record.begin(), record.end(), blocks.transferBuffer.begin());
  blocks.fileOffset = readFrom_;
  blocks.byteCount = recordSize;
  blocks.writeSaveBlock();
}

std::span<char, at::nameLength> CurrentUnit::name() {
  return std::span<char, at::nameLength>(reinterpret_cast<char *>(record.data() + at::name),
                                         at::nameLength);
}

} // namespace tsedit
