#include "names.h"
#include "system.h"

#include <sys/stat.h>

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

// A name whose file is missing: 9 when a directory on its way is missing too, else 13.
std::uint8_t missingNumber(const Path &path) {
  Path parent = path;
  char *slash = nullptr;
  for (char &c : parent.text) {
    if (c == '/')
      slash = &c;
  }
  if (slash == nullptr)
    return sys::errorNoFile;
  if (slash == parent.text.data())
    return sys::errorNoFile; // in the root directory
  *slash = '\0';
  struct stat info {};
  return sys::stat(parent.text.data(), info).ok() ? sys::errorNoFile : sys::errorNoDirectory;
}

} // namespace tsedit
