// Every escape sequence of the editor, in one list: the ones it sends to a terminal (the screen's
// steps, and the restore string that the POSIX back end writes on every way out) and the keys it
// reads, which the Windows back end also makes of a console's key events. (A Windows console takes
// the screen's steps as console calls instead: system.h.)
#pragma once

#include "console_io.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

namespace tsedit::esc {

inline constexpr char escape = '\x1b'; // the first byte of every sequence

// ---- Sent ---------------------------------------------------------------------------------

inline constexpr std::string_view eraseDisplay = "\x1b[2J"; // blank the screen, cursor stays
inline constexpr std::string_view showCursor = "\x1b[?25h";
inline constexpr std::string_view hideCursor = "\x1b[?25l";
inline constexpr std::string_view reverseOn = "\x1b[7m"; // the field being edited
inline constexpr std::string_view reverseOff = "\x1b[27m";

// Plain cells again, on every way out of a run: reverse video off, the cursor shown.
inline constexpr std::string_view plainCells = "\x1b[27m\x1b[?25h";
static_assert(plainCells.substr(0, reverseOff.size()) == reverseOff &&
              plainCells.substr(reverseOff.size()) == showCursor);

// ESC [ n A (n lines up), ESC [ n B (n lines down), ESC [ n G (to column n), built in place.
class Sequence {
public:
  Sequence(unsigned n, char final) {
    bytes_[0] = '\x1b';
    bytes_[1] = '[';
    char *end = std::to_chars(bytes_.data() + 2, bytes_.data() + bytes_.size() - 1, n).ptr;
    *end++ = final;
    length_ = static_cast<std::size_t>(end - bytes_.data());
  }
  std::string_view view() const { return {bytes_.data(), length_}; }

private:
  std::array<char, 14> bytes_{};
  std::size_t length_ = 0;
};

inline Sequence cursorUp(unsigned n) { return {n, 'A'}; }
inline Sequence cursorDown(unsigned n) { return {n, 'B'}; }
inline Sequence toColumn(unsigned n) { return {n, 'G'}; }

// ---- Read ---------------------------------------------------------------------------------

// The bytes of the keys that move, as a terminal sends them (and as the Windows back end makes
// them of a console's key events), and of Backspace and Enter.
inline constexpr std::string_view keyRight = "\x1b[C";
inline constexpr std::string_view keyLeft = "\x1b[D";
inline constexpr std::string_view keyHome = "\x1b[H";
inline constexpr std::string_view keyEnd = "\x1b[F";
inline constexpr std::string_view keyBackspace = "\x7f";
inline constexpr std::string_view keyEnter = "\r";

// Every key sequence the editor understands, without its leading ESC. Other CSI and SS3
// sequences are taken whole and ignored.
struct KeySequence {
  std::string_view bytes;
  Key key;
};

inline constexpr KeySequence keySequences[] = {
    {keyRight.substr(1), Key::right},
    {keyLeft.substr(1), Key::left},
    {"OC", Key::right},
    {"OD", Key::left},
    {keyHome.substr(1), Key::home},
    {keyEnd.substr(1), Key::end},
    {"OH", Key::home},
    {"OF", Key::end},
    {"[1~", Key::home},
    {"[4~", Key::end},
    {"[7~", Key::home},
    {"[8~", Key::end},
};

} // namespace tsedit::esc
