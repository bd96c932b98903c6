// Bytes as a test's message shows them: printable ASCII as it is, every other byte as \xNN.
#pragma once

#include <string>
#include <string_view>

namespace support {

inline std::string escaped(std::string_view bytes) {
  constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

} // namespace support
