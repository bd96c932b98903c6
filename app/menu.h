// The main menu's lines of the header items, which the report of tsedit --changes shows as well:
// the title on two lines, then the turn and the prestige after their labels.
#pragma once

#include <cstddef>
#include <string_view>

namespace tsedit {

inline constexpr std::size_t titleFirstLine = 14; // the title's bytes on the first line
inline constexpr std::string_view turnLabel = "TURN #  :";
inline constexpr std::size_t turnDigits = 2;
inline constexpr std::string_view prestigeLabel = "PRESTEGE:";
inline constexpr std::size_t prestigeDigits = 5;

} // namespace tsedit
