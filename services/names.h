// File names as the services pass them to the system: a typed name is a 64-character field, of
// which the text before the first space is the name; a name given whole (on the command line) is
// the name, spaces and all.
#pragma once

#include "services.h"

#include <array>
#include <string_view>

namespace tsedit {

inline constexpr std::size_t longestPath = 4096; // the longest name the system takes (PATH_MAX)

struct Path {
  std::array<char, longestPath + 1> text{}; // NUL-terminated for the system
  bool valid = false; // false for an empty name, one holding a NUL or one too long
};

Path pathOf(const NameField &name);
Path pathOf(std::string_view whole);

} // namespace tsedit
