// The terminal side of the console: the escape sequences the editor sends, the glyphs by which
// save-file bytes are shown, and the decoding of keys in an entry field.
#pragma once

#include <cstdint>
#include <string_view>

namespace tsedit::esc {

inline constexpr std::string_view eraseDisplay = "\x1b[2J"; // blank the screen, cursor stays
inline constexpr std::string_view showCursor = "\x1b[?25h";

} // namespace tsedit::esc

namespace tsedit {

// The UTF-8 form of the code page 437 glyph of a byte: printable ASCII as it is, 0 as a space,
// every other byte as its IBM PC graphic character. Each takes exactly one cell.
std::string_view glyph(std::uint8_t byte);

} // namespace tsedit
