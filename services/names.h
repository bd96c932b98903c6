// File names as the services use them: a 64-character field, of which the text before the first
// space is the name.
#pragma once

#include "services.h"

#include <array>
#include <cstdint>

namespace tsedit {

struct Path {
  std::array<char, nameWidth + 1> text{}; // NUL-terminated for the system
  bool valid = false;                     // false for an empty name or one holding a NUL
};

Path pathOf(const NameField &name);

// The error number for a name whose file is missing: 9 when a directory on its way is missing
// too, else 13.
std::uint8_t missingNumber(const Path &path);

} // namespace tsedit
