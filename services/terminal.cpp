// The console on a terminal: code page 437 glyphs for the bytes of a save file, the decoding of
// keys, raw mode, and the entry fields that acceptAt places over the line just shown.

#include "terminal.h"
#include "lineform.h"
#include "services.h"
#include "system.h"

#include <algorithm>

namespace tsedit {

namespace {

// ---- Code page 437 ------------------------------------------------------------------------

// The code point of every byte's glyph. Byte 0 shows as a space.
constexpr char32_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, //
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, //
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, //
};

struct Utf8 {
  std::array<char, 4> bytes{};
  std::size_t length = 0;
};

constexpr Utf8 encode(char32_t c) {
  Utf8 out;
  if (c < 0x80) {
    out.bytes[out.length++] = static_cast<char>(c);
  } else if (c < 0x800) {
    out.bytes[out.length++] = static_cast<char>(0xC0 | (c >> 6));
    out.bytes[out.length++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out.bytes[out.length++] = static_cast<char>(0xE0 | (c >> 12));
    out.bytes[out.length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out.bytes[out.length++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

constexpr std::array<Utf8, 256> glyphs = [] {
  std::array<Utf8, 256> table{};
  for (std::size_t byte = 0; byte < table.size(); ++byte)
    table[byte] = encode(cp437[byte]);
  return table;
}();

// ---- Keys ---------------------------------------------------------------------------------

using esc::escape;
constexpr std::size_t longestSequence = 32; // a longer CSI sequence is dropped unread

constexpr KeyPress ignored(std::size_t length) { return {Key::none, 0, length}; }

// A sequence cut short: wait for the rest while more may come, else drop what there is.
constexpr KeyPress unfinished(std::string_view bytes, bool more) {
  return more ? KeyPress{} : ignored(bytes.size());
}

KeyPress namedSequence(std::string_view bytes) {
  for (const esc::KeySequence &sequence : esc::keySequences) {
    if (bytes.substr(1) == sequence.bytes)
      return {sequence.key, 0, bytes.size()};
  }
  return ignored(bytes.size());
}

KeyPress decodeEscape(std::string_view bytes, bool more) {
  if (bytes.size() < 2)
    return unfinished(bytes, more);
  char second = bytes[1];
  if (second == 'O') { // SS3: one more byte
    return bytes.size() < 3 ? unfinished(bytes, more) : namedSequence(bytes.substr(0, 3));
  }
  if (second == '[') { // CSI: parameter and intermediate bytes, then one final byte
    std::size_t i = 2;
    if (bytes.size() > 2 && bytes[2] == '[') // the Linux console's function keys: ESC [ [ A
      i = 3;
    for (; i < bytes.size() && i < longestSequence; ++i) {
      auto c = static_cast<unsigned char>(bytes[i]);
      if (c >= 0x40 && c <= 0x7E)
        return namedSequence(bytes.substr(0, i + 1));
      if (c < 0x20 || c > 0x3F)
        return ignored(i); // not a sequence after all
    }
    return i == longestSequence ? ignored(i) : unfinished(bytes, more);
  }
  auto c = static_cast<unsigned char>(second);
  if (c >= 0x20 && c < 0x7F)
    return ignored(2); // Alt and a key
  return ignored(1);   // a lone ESC, then a key of its own
}

KeyPress decodeUtf8(std::string_view bytes, bool more) {
  auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else {
    return ignored(1);
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size())
      return unfinished(bytes, more);
    auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80)
      return ignored(i);
    c = (c << 6) | (next & 0x3F);
  }
  bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  bool invalid = c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
  if (overlong || invalid)
    return ignored(length);
  return {Key::character, c, length};
}

} // namespace

std::string_view glyph(std::uint8_t byte) {
  const Utf8 &utf8 = glyphs[byte];
  return {utf8.bytes.data(), utf8.length};
}

int cp437Byte(char32_t codePoint) {
  if (codePoint >= 0x20 && codePoint < 0x7F)
    return static_cast<int>(codePoint);
  for (int byte = 1; byte < 256; ++byte) {
    if (cp437[byte] == codePoint)
      return byte;
  }
  return -1;
}

KeyPress decodeKey(std::string_view bytes, bool more) {
  if (bytes.empty())
    return {};
  auto c = static_cast<unsigned char>(bytes[0]);
  if (c == escape)
    return decodeEscape(bytes, more);
  if (c == esc::keyEnter[0] || c == '\n')
    return {Key::enter, 0, 1};
  if (c == esc::keyBackspace[0] || c == 8) // DEL, or Ctrl-H
    return {Key::backspace, 0, 1};
  if (c < 0x20)
    return ignored(1);
  if (c < 0x80)
    return {Key::character, c, 1};
  return decodeUtf8(bytes, more);
}

// ---- Field editing ------------------------------------------------------------------------

FieldEdit::FieldEdit(FieldDescriptor descriptor, std::span<const char> data)
    : kind_(descriptor.kind),
      width_(std::min({std::size_t{descriptor.width}, maxWidth, data.size()})) {
  std::copy_n(data.begin(), width_, cells_.begin());
  value_ = cells_;
}

void FieldEdit::apply(const KeyPress &key) {
  if (finished_)
    return;
  bool text = kind_ == FieldKind::characters;
  switch (key.key) {
  case Key::character:
    text ? typeCharacter(key.character) : typeDigit(key.character);
    break;
  case Key::left:
    fresh_ = false;
    if (text && cursor_ > 0)
      --cursor_;
    break;
  case Key::right:
    fresh_ = false;
    if (text && cursor_ < width_)
      ++cursor_;
    break;
  case Key::home:
    fresh_ = false;
    if (text)
      cursor_ = 0;
    break;
  case Key::end:
    fresh_ = false;
    if (text) {
      std::string_view shown = cells();
      std::size_t last = shown.find_last_not_of(' ');
      cursor_ = last == std::string_view::npos ? 0 : std::min(last + 1, width_);
    }
    break;
  case Key::backspace:
    fresh_ = false;
    eraseBack();
    break;
  case Key::enter:
    finish();
    break;
  case Key::none:
    break;
  }
}

void FieldEdit::typeCharacter(char32_t codePoint) {
  int byte = cp437Byte(codePoint);
  if (byte < 0 || cursor_ >= width_)
    return;
  if (fresh_) // the first key of the entry: a new name, as a typed line gives one
    std::fill_n(cells_.begin(), width_, ' ');
  fresh_ = false;
  cells_[cursor_++] = static_cast<char>(byte);
}

void FieldEdit::typeDigit(char32_t codePoint) {
  if (codePoint < '0' || codePoint > '9' || typed_ >= width_)
    return;
  if (typed_ == 0)
    std::fill_n(cells_.begin(), width_, ' ');
  cells_[typed_++] = static_cast<char>(codePoint);
  cursor_ = typed_;
}

void FieldEdit::eraseBack() {
  if (kind_ == FieldKind::characters) {
    if (cursor_ > 0)
      cells_[--cursor_] = ' ';
    return;
  }
  if (typed_ == 0)
    return;
  cells_[--typed_] = ' ';
  cursor_ = typed_;
  if (typed_ == 0)
    cells_ = value_; // nothing typed any more: the value stands again
}

void FieldEdit::finish() {
  finished_ = true;
  if (kind_ != FieldKind::digits || typed_ == 0)
    return;
  auto begin = cells_.begin();
  std::copy_backward(begin, begin + static_cast<std::ptrdiff_t>(typed_),
                     begin + static_cast<std::ptrdiff_t>(width_));
  std::fill_n(begin, width_ - typed_, '0');
}

// ---- Entry on the terminal ----------------------------------------------------------------

namespace {

constexpr unsigned screenLines = 25; // the screen the line numbers of positionCursor count on

// One entry on the terminal. While the field is edited the cursor is on the field's line; on every
// way out of the entry (Enter, the end of the input, a signal) the field is drawn plain with what
// the data holds and the cursor goes back to column 1 of the line it came from (the home line). A
// signal that ends the run ends it at once, and the run's last output, which waits for nothing,
// takes the plain field along (a signal that ends the run while a redraw waits for the terminal
// leaves the plain cells and the home line to that last output: Output::flushWithoutWaiting).
// Keys that come in one read are drawn with one write.
class FieldEntry {
public:
  FieldEntry(FieldDescriptor descriptor, std::span<char> data, FieldPlace place, Input &input,
             Output &output, ShownLine &line)
      : input_(input), output_(output), line_(line), data_(data), edit_(descriptor, data),
        linesUp_(place.line == 0 ? 0
                                 : static_cast<int>(screenLines) - static_cast<int>(place.line)),
        column_(place.column == 0 ? 1U : place.column) {}

  // Raw mode stays for the unit's next field: the next typed line (Input::readLine) gives the
  // terminal its own line editing back, and every way out of the run gives it back whole.
  bool run() {
    if (!fits())
      return false;
    sys::rawMode(true);
    enterField();
    for (;;) {
      KeyPress key;
      Input::Read read = input_.readKey(key);
      if (read == Input::Read::ended) {
        leaveField();
        endOfInput(output_);
      }
      if (read == Input::Read::signal) {
        if (!answerSignal())
          return false;
        continue;
      }
      edit_.apply(key);
      while (!edit_.finished() && input_.heldKey(key))
        edit_.apply(key);
      if (edit_.finished())
        break;
      redraw();
    }
    std::copy(edit_.cells().begin(), edit_.cells().end(), data_.begin());
    line_.overwrite(column_, edit_.cells());
    leaveField();
    return true;
  }

private:
  // The line above is the one shown, and both it and the field fit in the terminal's width (a
  // narrower terminal has wrapped the line, and the field would land on other cells).
  bool fits() const {
    if (linesUp_ < 0 || (linesUp_ > 0 && !line_.nothingTypedBelow()))
      return false;
    unsigned columns = sys::terminalColumns(output_.handle());
    return columns == 0 ||
           (line_.text().size() <= columns && column_ + edit_.cells().size() - 1 <= columns);
  }

  // A signal during the entry. One that ends the run ends it from here at once: the plain field
  // goes out with the run's last output, which waits for nothing. After a suspension the shell has
  // written below the line, so the line is shown again and the field comes back over it. false:
  // after a resize the terminal can no longer hold the field, which is left as it came.
  bool answerSignal() {
    int signal = sys::takeSignal();
    if (endsRun(signal)) {
      putPlainField();
      handleSignal(signal, output_);
    }
    leaveField();
    if (handleSignal(signal, output_) == SignalAnswer::resumed) {
      output_.putText(line_.text());
      output_.put("\r\n");
    }
    if (!fits())
      return false; // typed as a line, with the terminal's own editing
    enterField();
    return true;
  }

  void moveLines(int up) {
    if (up > 0)
      output_.step(sys::ScreenStep::linesUp, static_cast<unsigned>(up));
    else if (up < 0)
      output_.step(sys::ScreenStep::linesDown, static_cast<unsigned>(-up));
  }

  void putField(std::string_view cells, bool highlighted, std::size_t cursor) {
    output_.step(sys::ScreenStep::hideCursor);
    output_.step(sys::ScreenStep::toColumn, column_);
    if (highlighted)
      output_.step(sys::ScreenStep::reverseOn);
    output_.putText(cells);
    if (highlighted)
      output_.step(sys::ScreenStep::reverseOff);
    output_.step(sys::ScreenStep::toColumn, column_ + static_cast<unsigned>(cursor));
    output_.step(sys::ScreenStep::showCursor);
  }

  void enterField() {
    moveLines(linesUp_);
    onField_ = true;
    redraw();
  }

  void redraw() {
    putField(edit_.cells(), true, edit_.cursor());
    output_.flush();
  }

  void leaveField() {
    putPlainField();
    output_.flush();
  }

  // The field drawn plain with what the data holds, and the cursor back on the home line; it goes
  // out with the output's next write.
  void putPlainField() {
    if (!onField_)
      return;
    onField_ = false;
    putField(std::string_view(data_.data(), edit_.cells().size()), false, 0);
    moveLines(-linesUp_);
    output_.step(sys::ScreenStep::toColumn, 1);
  }

  Input &input_;         // the keys
  Output &output_;       // the field's drawing
  ShownLine &line_;      // the line the field lies over
  std::span<char> data_; // the entry's data: as it came until Enter, then the result
  FieldEdit edit_;       // the field's cells and cursor
  int linesUp_;          // from the home line to the field's line
  unsigned column_;      // the field's first column
  bool onField_ = false; // the cursor is on the field's line, away from the home line
};

} // namespace

bool editOnTerminal(FieldDescriptor descriptor, std::span<char> field, FieldPlace place,
                    Input &input, Output &output, ShownLine &line) {
  FieldEntry entry(descriptor, field, place, input, output, line);
  return entry.run();
}

std::size_t bytesOfGlyphs(std::span<char> text) {
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size();) {
    KeyPress key = decodeKey(std::string_view(text.data() + at, text.size() - at), false);
    at += std::max<std::size_t>(key.length, 1);
    int byte = key.key == Key::character ? cp437Byte(key.character) : -1;
    if (byte >= 0)
      text[kept++] = static_cast<char>(byte);
  }
  return kept;
}

std::size_t putGlyphForm(std::string_view text, std::span<char> out) {
  std::size_t length = 0;
  for (char c : withoutTrailingSpaces(text)) {
    std::string_view shown = glyph(static_cast<std::uint8_t>(c));
    std::copy(shown.begin(), shown.end(), out.begin() + static_cast<std::ptrdiff_t>(length));
    length += shown.size();
  }
  out[length++] = '\r';
  out[length++] = '\n';
  return length;
}

} // namespace tsedit
