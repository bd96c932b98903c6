// The terminal side of the console without a terminal: key decoding, code page 437 glyphs and
// the editing of one entry field; and the line form of a listing.
#include "lineform.h"
#include "support/text.h"
#include "terminal.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace tsedit;

const char *nameOf(Key key) {
  switch (key) {
  case Key::none:
    return "none";
  case Key::character:
    return "character";
  case Key::left:
    return "left";
  case Key::right:
    return "right";
  case Key::home:
    return "home";
  case Key::end:
    return "end";
  case Key::backspace:
    return "backspace";
  case Key::enter:
    return "enter";
  }
  return "?";
}

using support::escaped;

TEST(DecodeKey, TakesTheFirstKeyOfTheInput) {
  const std::string longSequence = "\x1b[" + std::string(40, '1') + "C";
  struct {
    std::string_view bytes;
    bool more; // further input may still come
    Key key;
    char32_t character;
    std::size_t length; // 0: wait for more
  } const cases[] = {
      {"a", true, Key::character, 'a', 1},
      {"ab", true, Key::character, 'a', 1},
      {" ", true, Key::character, ' ', 1},
      {"~", true, Key::character, '~', 1},
      {"\r", true, Key::enter, 0, 1},
      {"\n", true, Key::enter, 0, 1},
      {"\x7f", true, Key::backspace, 0, 1},
      {"\b", true, Key::backspace, 0, 1},
      {"\x1b[C", true, Key::right, 0, 3},
      {"\x1b[D", true, Key::left, 0, 3},
      {"\x1bOC", true, Key::right, 0, 3},
      {"\x1bOD", true, Key::left, 0, 3},
      {"\x1b[H", true, Key::home, 0, 3},
      {"\x1b[F", true, Key::end, 0, 3},
      {"\x1bOH", true, Key::home, 0, 3},
      {"\x1bOF", true, Key::end, 0, 3},
      {"\x1b[1~", true, Key::home, 0, 4},
      {"\x1b[4~", true, Key::end, 0, 4},
      {"\x1b[7~", true, Key::home, 0, 4},
      {"\x1b[8~", true, Key::end, 0, 4},
      {"\x1b[Cx", true, Key::right, 0, 3},
      // Sequences the field has no use for are taken whole.
      {"\x1b[A", true, Key::none, 0, 3},
      {"\x1b[3~", true, Key::none, 0, 4},
      {"\x1b[1;5C", true, Key::none, 0, 6},
      {"\x1b[200~", true, Key::none, 0, 6},
      {"\x1b[[A", true, Key::none, 0, 4},
      {"\x1bOP", true, Key::none, 0, 3},
      {"\x1b[12\x01", true, Key::none, 0, 4}, // broken off by a control byte
      {longSequence, true, Key::none, 0, 32},
      // A lone ESC is ignored, once it is clear that no sequence follows.
      {"\x1b", true, Key::none, 0, 0},
      {"\x1b", false, Key::none, 0, 1},
      {"\x1b[", true, Key::none, 0, 0},
      {"\x1b[", false, Key::none, 0, 2},
      {"\x1b[1", true, Key::none, 0, 0},
      {"\x1b[1", false, Key::none, 0, 3},
      {"\x1bO", true, Key::none, 0, 0},
      {"\x1bO", false, Key::none, 0, 2},
      {"\x1b\x1b[C", true, Key::none, 0, 1},
      {"\x1b\r", true, Key::none, 0, 1},
      {"\x1bx", true, Key::none, 0, 2}, // Alt-x
      // Other control bytes.
      {"\x01", true, Key::none, 0, 1},
      {"\t", true, Key::none, 0, 1},
      {std::string_view("\0", 1), true, Key::none, 0, 1},
      // UTF-8.
      {"\xc3\xa9", true, Key::character, 0xE9, 2},
      {"\xe2\x98\xba", true, Key::character, 0x263A, 3},
      {"\xf0\x9f\x98\x80", true, Key::character, 0x1F600, 4},
      {"\xc2\xa0", true, Key::character, 0xA0, 2},
      {"\xc3", true, Key::none, 0, 0},
      {"\xc3", false, Key::none, 0, 1},
      {"\xe2\x98", true, Key::none, 0, 0},
      {"\xe2\x98", false, Key::none, 0, 2},
      {"\xc3"
       "A",
       true, Key::none, 0, 1},
      {"\x80", true, Key::none, 0, 1},
      {"\xff", true, Key::none, 0, 1},
      {"\xc0\x80", true, Key::none, 0, 1},         // overlong
      {"\xe0\x80\x80", true, Key::none, 0, 3},     // overlong
      {"\xed\xa0\x80", true, Key::none, 0, 3},     // a surrogate
      {"\xf4\x90\x80\x80", true, Key::none, 0, 4}, // beyond U+10FFFF
      {"", true, Key::none, 0, 0},
  };
  for (const auto &c : cases) {
    KeyPress got = decodeKey(c.bytes, c.more);
    SCOPED_TRACE(escaped(c.bytes) + (c.more ? " (more may come)" : " (all there is)"));
    EXPECT_EQ(got.length, c.length);
    if (got.length > 0) {
      EXPECT_STREQ(nameOf(got.key), nameOf(c.key));
      EXPECT_EQ(got.character, c.character);
    }
  }
}

TEST(Glyph, ShowsEveryByteAsItsCodePage437Character) {
  struct {
    std::uint8_t byte;
    std::string_view utf8;
  } const cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x07, "•"}, {0x0A, "◙"},      {0x0D, "♪"},
      {0x1B, "←"}, {0x1F, "▼"}, {0x20, " "}, {'A', "A"},  {'~', "~"},       {0x7F, "⌂"},
      {0x80, "Ç"}, {0x9E, "₧"}, {0xA9, "⌐"}, {0xB0, "░"}, {0xC5, "┼"},      {0xDB, "█"},
      {0xE1, "ß"}, {0xE6, "µ"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00a0"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(glyph(c.byte), c.utf8) << int{c.byte};
}

// All 256 glyphs, against the code page written out here on its own, sixteen bytes a row.
TEST(Glyph, TheWholeCodePage) {
  constexpr std::string_view rows[16] = {
      " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼", "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",  " !\"#$%&'()*+,-./", "0123456789:;<=>?",
      "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_", "`abcdefghijklmno",  "pqrstuvwxyz{|}~⌂",
      "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",  "áíóúñÑªº¿⌐¬½¼¡«»",  "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
      "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",  "αßΓπΣσµτΦΘΩδ∞φε∩",  "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0",
  };
  std::string all;
  for (int byte = 0; byte < 256; ++byte)
    all += glyph(static_cast<std::uint8_t>(byte));
  std::string expected;
  for (std::string_view row : rows)
    expected += row;
  EXPECT_EQ(all, expected);
}

// Every byte but 0 comes back from its glyph as typed: one key, one character, that byte.
TEST(Glyph, TypingAGlyphGivesItsByteBack) {
  for (int byte = 1; byte < 256; ++byte) {
    std::string_view utf8 = glyph(static_cast<std::uint8_t>(byte));
    KeyPress key = decodeKey(utf8, false);
    ASSERT_EQ(key.key, Key::character) << byte;
    EXPECT_EQ(key.length, utf8.size()) << byte;
    EXPECT_EQ(cp437Byte(key.character), byte) << byte;
  }
  EXPECT_EQ(cp437Byte(' '), ' '); // never the 0 that also shows as a space
}

TEST(Glyph, CharactersOutsideCodePage437HaveNoByte) {
  for (char32_t c : {U'\0', U'\u0080', U'\u20ac', U'\u03bc', U'\u4e2d', U'\U0001f600'})
    EXPECT_EQ(cp437Byte(c), -1) << static_cast<unsigned>(c);
}

// Feeds bytes to a field as the terminal would deliver them.
FieldEdit edited(FieldDescriptor descriptor, std::string_view data, std::string_view input) {
  FieldEdit edit(descriptor, data);
  while (!input.empty()) {
    KeyPress key = decodeKey(input, false);
    edit.apply(key);
    input.remove_prefix(key.length);
  }
  return edit;
}

TEST(FieldEdit, TextFieldIsReplacedByTypingAndEditedInPlaceAfterACursorKey) {
  constexpr std::string_view name = "1ST GRENADIER BN    ";
  struct {
    std::string_view input;
    std::string_view result;
  } const cases[] = {
      {"\r", name},
      {"\x1b[C\x1b[C\x1b[D\x1b[F\x1b[H\x1bOF\r", name}, // moving changes nothing
      {"XY\r", "XY                  "},                 // typed first: a new name
      {"FUEL DEPOT\r", "FUEL DEPOT          "},
      {"\x1b[FX\r", "1ST GRENADIER BNX   "},
      {"\x1bOF\x1bOHX\r", "XST GRENADIER BN    "},
      {"\x1b[C\x1b[C\x1b[CZ\r", "1STZGRENADIER BN    "},
      {"\x1b[DQ\r", "QST GRENADIER BN    "},
      {"\x1b[HQ\r", "QST GRENADIER BN    "},
      {"AB\x1b[HC\r", "CB                  "},
      {"AB\x7f\r", "A                   "},
      {"AB\b\b\r", "                    "},
      {"\x7f\r", name},                    // nothing to the left
      {"\x7fX\r", "XST GRENADIER BN    "}, // Backspace first: in place
      {"ABCDEFGHIJKLMNOPQRSTUV\r", "ABCDEFGHIJKLMNOPQRST"},
      {"ABCDEFGHIJKLMNOPQRST\x7fZ\r", "ABCDEFGHIJKLMNOPQRSZ"},
      {"\x1b[4~\x1b[1~!\r", "!ST GRENADIER BN    "},
      {"\xc3\xa9\xe2\x98\xba\xe2\x86\x90\r", "\x82\x01\x1b                 "},
      {"\xe2\x82\xac\xe4\xb8\xad\r", name},        // no code page 437 byte: refused
      {"\xe2\x82\xacX\r", "X                   "}, // a refused character is no key
      {"\x01\t\x1b[A\x1b\r", name},
      {"\rX", name}, // nothing after Enter
  };
  for (const auto &c : cases) {
    FieldEdit edit = edited(textField20, name, c.input);
    EXPECT_TRUE(edit.finished()) << escaped(c.input);
    EXPECT_EQ(edit.cells(), c.result) << escaped(c.input);
  }
}

TEST(FieldEdit, EndGoesPastTheLastCharacter) {
  struct {
    std::string_view data;
    std::size_t cursor;
  } const cases[] = {
      {"                    ", 0},
      {"AB                  ", 2},
      {"A B                 ", 3},
      {"ABCDEFGHIJKLMNOPQRST", 20},
  };
  for (const auto &c : cases)
    EXPECT_EQ(edited(textField20, c.data, "\x1b[F").cursor(), c.cursor) << c.data;
}

TEST(FieldEdit, DigitFieldTakesDigitsRightAligned) {
  struct {
    std::string_view input;
    std::string_view result;
  } const cases[] = {
      {"\r", "07"},
      {"5\r", "05"},
      {"42\r", "42"},
      {"423\r", "42"},
      {"00\r", "00"},
      {"0\r", "00"},
      {"4\x7f\r", "07"},
      {"42\x7f\r", "04"},
      {"42\x7f\x7f\r", "07"},
      {"\x7f\r", "07"},
      {"a-5 \r", "05"},
      {"\x1b[D\x1b[H5\r", "05"},
      {"4\x7f"
       "9\r",
       "09"},
      {"\xc2\xbd\r", "07"},
  };
  for (const auto &c : cases) {
    FieldEdit edit = edited(digitField2, "07", c.input);
    EXPECT_TRUE(edit.finished()) << escaped(c.input);
    EXPECT_EQ(edit.cells(), c.result) << escaped(c.input);
  }
}

TEST(FieldEdit, DigitFieldShowsWhatIsTypedSoFar) {
  struct {
    std::string_view input;
    std::string_view shown;
    std::size_t cursor;
  } const cases[] = {
      {"", "07", 0}, {"4", "4 ", 1}, {"42", "42", 2}, {"42\x7f", "4 ", 1}, {"4\x7f", "07", 0},
  };
  for (const auto &c : cases) {
    FieldEdit edit = edited(digitField2, "07", c.input);
    EXPECT_FALSE(edit.finished()) << escaped(c.input);
    EXPECT_EQ(edit.cells(), c.shown) << escaped(c.input);
    EXPECT_EQ(edit.cursor(), c.cursor) << escaped(c.input);
  }
}

// A listing line's form, for every byte up to the space: inside a line and at its end, a byte
// below 32 is written after one byte 0 and is never taken for a trailing space; the space itself
// is written as it is inside the line and dropped at its end.
TEST(LineForm, EveryByteUpToTheSpace) {
  for (int byte = 1; byte <= 32; ++byte) {
    SCOPED_TRACE(byte);
    const char c = static_cast<char>(byte);
    const std::string written = byte < 32 ? std::string{'\0', c} : std::string{c};
    struct {
      std::string text;
      std::string form;
    } const cases[] = {
        {std::string("A") + c + "B   ", "A" + written + "B\r\n"},
        {std::string("A") + c + "   ", (byte < 32 ? "A" + written : std::string("A")) + "\r\n"},
        {std::string(1, c) + std::string(79, ' '), (byte < 32 ? written : "") + "\r\n"},
    };
    for (const auto &line : cases) {
      std::array<char, lineFormLimit(80)> out{};
      std::size_t length = putLineForm(line.text, out);
      EXPECT_EQ(escaped(std::string(out.data(), length)), escaped(line.form));
    }
  }
}

} // namespace
