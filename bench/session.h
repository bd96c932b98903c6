// The benchmark session, shared by the benchmark and by the recorder of the C floor's calls: a
// 100 KB save file with both rosters full (so that every listing has 200 lines and every change
// finds its unit), and the keys of the session: five rounds of listing both rosters to files,
// fifty units changed, the turn and the prestige, quit.
#pragma once

#include "saveimage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace session {

inline constexpr std::uint64_t saveSize = std::uint64_t{100} * 1024;
inline constexpr int listingRounds = 5;
inline constexpr std::string_view axisListing = "AXIS.TXT";
inline constexpr std::string_view alliedListing = "ALLIES.TXT";

struct Change {
  layout::Side side;
  int n;
};

// Twenty-five units of each side, spread over the roster.
inline constexpr std::array<Change, 50> changes = [] {
  std::array<Change, 50> list{};
  for (std::size_t k = 0; k < 25; ++k) {
    list[k] = {layout::Side::axis, 1 + 8 * static_cast<int>(k)};
    list[25 + k] = {layout::Side::allies, 3 + 8 * static_cast<int>(k)};
  }
  return list;
}();

inline constexpr int newTurn = 9;
inline constexpr int newPrestige = 4321;

saveimage::Image saveImage();

// The keys of the whole session on the named save file, and of opening it and quitting.
std::string keys(const std::string &saveName);
std::string openAndQuit(const std::string &saveName);

// A long session: the file opened, then `edits` unit changes (a multiple of a hundred), the
// allied and axis units in turn, and quit. What a whole run of edits costs once the start-up no
// longer counts: ten thousand in memory, a thousand on the disk too.
inline constexpr int longEdits = 10000;
inline constexpr int thousandEdits = 1000;
std::string editKeys(const std::string &saveName, int edits);

} // namespace session
