#include "names.h"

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

} // namespace tsedit
