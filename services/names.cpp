#include "names.h"

#include <algorithm>

namespace tsedit {

// The name used is the text before the first space. A NUL inside it would make the system see
// another name than the one typed, so such a name is refused.
Path pathOf(const NameField &name) {
  Path path;
  std::size_t length = 0;
  while (length < name.size() && name[length] != ' ') {
    if (name[length] == '\0')
      return path;
    path.text[length] = name[length];
    ++length;
  }
  path.valid = length > 0;
  return path;
}

Path pathOf(std::string_view whole) {
  Path path;
  if (whole.empty() || whole.size() > longestPath || whole.find('\0') != std::string_view::npos)
    return path;
  std::copy(whole.begin(), whole.end(), path.text.begin());
  path.valid = true;
  return path;
}

} // namespace tsedit
