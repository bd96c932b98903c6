// The save file's layout as the tests and the benchmarks know it: their own copy, written down
// once, and kept apart from the editor's headers so that a wrong number in the editor is caught.
// Every item but the title lies at a fixed distance from the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace layout {

inline constexpr std::uint64_t titleOffset = 1;
inline constexpr std::size_t titleWidth = 44;       // 14 on the menu's first line, 30 on its second
inline constexpr std::uint64_t turnDistance = 4134; // 1 byte
inline constexpr std::uint64_t prestigeDistance = 3751; // 2 bytes, low byte first

// The two rosters are interleaved: axis unit 1, allied unit 1, axis unit 2, ... one record every
// 98 bytes.
enum class Side { axis, allies };
inline constexpr std::uint64_t axisDistance = 24006;   // axis unit 1
inline constexpr std::uint64_t alliedDistance = 23957; // allied unit 1
inline constexpr std::uint64_t unitStride = 98;
inline constexpr std::size_t recordSize = 49;
inline constexpr int unitsPerSide = 200;

// The bytes of a record that the editor interprets; every other byte goes back as it came.
namespace at {
inline constexpr std::size_t name = 1; // 20 bytes; a shorter name ends at a NUL
inline constexpr std::size_t nameWidth = 20;
inline constexpr std::size_t tr = 24;
inline constexpr std::size_t st = 32; // the strength while the turn is not 0
inline constexpr std::size_t am = 37;
inline constexpr std::size_t en = 38;
inline constexpr std::size_t ex = 40;
inline constexpr std::size_t sr = 41;
inline constexpr std::size_t st0 = 46; // the strength while the turn is 0
inline constexpr std::size_t ki = 47;
} // namespace at

constexpr std::uint64_t firstUnitDistance(Side side) {
  return side == Side::axis ? axisDistance : alliedDistance;
}

// Where unit n (1 to 200) of a side begins in a file of the given size. Unsigned and wrapping.
constexpr std::uint64_t unitOffset(std::uint64_t size, Side side, int n) {
  return size - firstUnitDistance(side) + unitStride * static_cast<std::uint64_t>(n - 1);
}

// Just past the last record of either roster (allied unit 200).
inline constexpr std::uint64_t rosterEndDistance =
    alliedDistance - unitStride * (unitsPerSide - 1) - recordSize;

} // namespace layout
