// The benchmark session, shared by the runner that scripts the editor and by the floor program
// that makes the same file transfers by hand: five rounds of listing both rosters to files, fifty
// units changed, then the turn and the prestige.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plan {

inline constexpr int listingRounds = 5;
inline constexpr std::string_view axisListing = "AXIS.TXT";
inline constexpr std::string_view alliedListing = "ALLIES.TXT";

enum class Side { axis, allies };

struct Change {
  Side side;
  int n;
};

// Twenty-five units of each side, spread over the roster.
inline constexpr std::array<Change, 50> changes = [] {
  std::array<Change, 50> list{};
  for (std::size_t k = 0; k < 25; ++k) {
    list[k] = {Side::axis, 1 + 8 * static_cast<int>(k)};
    list[25 + k] = {Side::allies, 3 + 8 * static_cast<int>(k)};
  }
  return list;
}();

inline constexpr int newTurn = 9;
inline constexpr int newPrestige = 4321;

// Where the editor finds each item: title at offset 1, the rest at a distance from the end.
inline constexpr std::uint64_t titleOffset = 1;
inline constexpr std::uint64_t titleWidth = 44;
inline constexpr std::uint64_t prestigeDistance = 3751;
inline constexpr std::uint64_t turnDistance = 4134;
inline constexpr std::uint64_t recordSize = 49;
inline constexpr int unitsPerSide = 200;

constexpr std::uint64_t unitOffset(std::uint64_t size, Side side, int n) {
  return size - (side == Side::axis ? 24006 : 23957) + 98 * static_cast<std::uint64_t>(n - 1);
}

// The listing file's buffer: a disk listing goes out in writes of this many bytes.
inline constexpr std::size_t listingBlock = 4096;

} // namespace plan
