// The terminal side of the console: the glyphs by which save-file bytes are shown, the decoding of
// keys, and the editing of one entry field (the escape sequences are in escapes.h).
#pragma once

#include "console_io.h"
#include "escapes.h"
#include "services.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tsedit {

// The UTF-8 form of the code page 437 glyph of a byte: printable ASCII as it is, 0 as a space,
// every other byte as its IBM PC graphic character. Each takes exactly one cell.
std::string_view glyph(std::uint8_t byte);

// The byte whose glyph is the code point, or -1 when code page 437 has none. A space is 32,
// never 0.
int cp437Byte(char32_t codePoint);

// The first key in bytes. While more input may still come (more), a sequence or a character cut
// short comes back with length 0; otherwise the bytes at hand are taken as all there is, and what
// they begin is ignored (a lone ESC among them).
KeyPress decodeKey(std::string_view bytes, bool more);

// One entry field being edited, without any input or output: its cells as shown, the cursor
// within them, and what the entry leaves when Enter ends it.
//
// A text field is replaced by a character typed before any other key: the field takes what is
// typed from its first cell on, and the rest of it becomes spaces, as with a typed line. After
// Left, Right, Home, End or Backspace the field is edited in place: a character overtypes the cell
// at the cursor, and Backspace moves left and blanks that cell. A character that code page 437
// cannot hold is refused and counts as no key. In a
// digit field only digits count: the first replaces the value, Backspace takes back the last, and
// Enter right-aligns what was typed with leading zeros; with nothing typed it leaves the value.
class FieldEdit {
public:
  static constexpr std::size_t maxWidth = 20;

  FieldEdit(FieldDescriptor descriptor, std::span<const char> data);

  void apply(const KeyPress &key);
  bool finished() const { return finished_; }
  std::string_view cells() const { return {cells_.data(), width_}; }
  std::size_t cursor() const { return cursor_; } // 0 to the width: the cell the next key takes

private:
  void typeCharacter(char32_t codePoint);
  void typeDigit(char32_t codePoint);
  void eraseBack();
  void finish();

  FieldKind kind_;
  std::size_t width_;
  std::array<char, maxWidth> cells_{};
  std::array<char, maxWidth> value_{}; // a digit field's value before the entry
  std::size_t cursor_ = 0;
  std::size_t typed_ = 0; // digits typed into a digit field
  bool fresh_ = true;     // no key has counted yet: a character replaces a text field
  bool finished_ = false;
};

// One entry edited in place on the terminal, over the line just shown. The field lies on the line
// that is as far above the cursor's line as the place's line is above the bottom line of a 25-line
// screen, at the place's column, so it stands over the item it changes whatever the terminal's
// height. Returns false, having changed nothing, when that cannot be: the line above is not the
// one shown, or the terminal is too narrow for it (also after a resize during the entry); the
// entry is then taken as a typed line instead.
bool editOnTerminal(FieldDescriptor descriptor, std::span<char> field, FieldPlace place,
                    Input &input, Output &output, ShownLine &line);

// Text typed on the terminal (UTF-8) as the bytes of its code page 437 glyphs, in place; a
// character without a glyph is dropped. Returns the count of bytes.
std::size_t bytesOfGlyphs(std::span<char> text);

} // namespace tsedit
