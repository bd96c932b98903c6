// File names as the services use them: a 64-character field, of which the text before the first
// space is the name.
#pragma once

#include "services.h"

#include <array>

namespace tsedit {

struct Path {
  std::array<char, fileNameWidth + 1> text{}; // NUL-terminated for the system
  bool valid = false;                         // false for an empty name or one holding a NUL
};

Path pathOf(const NameField &name);

} // namespace tsedit
