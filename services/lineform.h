// The line form of a listing: trailing spaces dropped, a byte below 32 written after one byte 0,
// and a carriage return and line feed at the end.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tsedit {

// The text without its trailing spaces: what showLine shows and a listing line writes.
constexpr std::string_view withoutTrailingSpaces(std::string_view text) {
  while (text.ends_with(' '))
    text.remove_suffix(1);
  return text;
}

// The longest line form of a line area of `width` characters.
constexpr std::size_t lineFormLimit(std::size_t width) { return 2 * width + 2; }

// Writes the line form of text into out, which holds at least lineFormLimit(text.size()) bytes;
// returns the length written.
std::size_t putLineForm(std::string_view text, std::span<char> out);

// The same line for a terminal: each byte as its code page 437 glyph (so that none can act on the
// terminal, and without the NUL before a control code), then CR LF.
constexpr std::size_t glyphFormLimit(std::size_t width) { return 3 * width + 2; }
std::size_t putGlyphForm(std::string_view text, std::span<char> out);

} // namespace tsedit
