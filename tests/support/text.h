// Texts in the tests: bytes as a test's message shows them, and a screen line without its trailing
// spaces. Header-only, for the tests built for Windows too.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Printable ASCII as it is, a backslash and every other byte as \xNN, a line feed as \n and a line
// break (so that a long input reads line by line); past limit bytes, "...".
inline std::string escaped(std::string_view bytes, std::size_t limit = std::string_view::npos) {
  constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes.substr(0, limit)) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n\n";
    } else if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return bytes.size() > limit ? out + "..." : out;
}

// The text without the spaces at its end.
inline std::string trimmed(std::string_view text) {
  std::size_t kept = text.find_last_not_of(' ');
  return std::string(text.substr(0, kept == std::string_view::npos ? 0 : kept + 1));
}

} // namespace support
