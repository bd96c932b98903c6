#include "check.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace support {

void check(bool ok, std::string_view what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void fail(std::string_view what) { throw std::runtime_error(std::string(what)); }

} // namespace support
