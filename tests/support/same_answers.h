// One table of answers to unit edits, for the tests that type them on a console (a terminal, wine's
// console) and pipe them: whichever console takes the same answers, the save file must come out
// the same, byte for byte, and as the table expects.
#pragma once

#include "saveimage.h"
#include "terminal.h"
#include "text.h"

#include <array>
#include <string>
#include <vector>

namespace support::sameanswers {

struct Case {
  const char *what;
  int unit;                          // the axis unit changed
  saveimage::Unit before;            // the unit as the save file has it
  std::array<const char *, 8> typed; // the name, then ST AM EN SR EX KI TR; "" is Enter alone
  saveimage::Unit after;             // the unit as it must be stored
};

// The values' columns on the unit's line, in the order of the entries.
inline constexpr std::array<int, 8> columns{6, 27, 30, 33, 36, 39, 42, 45};

inline const Case cases[] = {
    {"a shorter name",
     1,
     {"SUPPLY COLUMN", 40, 30, 50, 0, 2, 0, 2},
     {"FUEL DEPOT", "", "", "", "", "", "", ""},
     {"FUEL DEPOT", 40, 30, 50, 0, 2, 0, 2}},
    {"a longer name",
     2,
     {"1ST GRENADIER BN", 87, 12, 40, 3, 15, 2, 6},
     {"PANZERGRENADIER REGIMENT", "", "", "", "", "", "", ""},
     {"PANZERGRENADIER REGI", 87, 12, 40, 3, 15, 2, 6}},
    {"a name as long",
     3,
     {"RECON TROOP", 99, 5, 60, 12, 30, 0, 10},
     {"SKI PATROLS", "", "", "", "", "", "", ""},
     {"SKI PATROLS", 99, 5, 60, 12, 30, 0, 10}},
    {"one digit over two",
     4,
     {"FLAK BATTERY", 58, 24, 20, 3, 10, 7, 8},
     {"", "5", "7", "", "", "", "", "9"},
     {"FLAK BATTERY", 5, 7, 20, 3, 10, 7, 9}},
    {"Enter alone",
     5,
     {"MEDICAL COY", 30, 0, 25, 1, 3, 0, 1},
     {"", "", "", "", "", "", "", ""},
     {"MEDICAL COY", 30, 0, 25, 1, 3, 0, 1}},
};

// The save file the answers are given to (turn 4: ST is the strength byte).
inline saveimage::Image image(bool after) {
  saveimage::SaveFile file{.seed = 18, .title = "SAME ANSWERS", .emptyRosters = true, .units = {}};
  for (const Case &c : cases)
    file.units.push_back({saveimage::Side::axis, c.unit, after ? c.after : c.before});
  return saveimage::build(file);
}

// The whole session as piped lines: GAME.SV1, choice 5, every case, then 0 and 9.
inline std::string piped() {
  std::string input = "GAME.SV1\n5\n";
  for (const Case &c : cases) {
    input += std::to_string(c.unit) + "\n";
    for (const char *answer : c.typed)
      input += std::string(answer) + "\n";
  }
  return input + "0\n9\n";
}

// The bytes of an axis unit's record in a save file.
inline std::vector<std::uint8_t> record(const std::vector<std::uint8_t> &file, int unit) {
  auto at = file.begin() + static_cast<std::ptrdiff_t>(
                               saveimage::unitOffset(file.size(), saveimage::Side::axis, unit));
  return {at, at + static_cast<std::ptrdiff_t>(saveimage::recordSize)};
}

// The last line of the screen that is not empty, without its trailing spaces.
inline std::string lastLine(Terminal &terminal) {
  std::vector<std::string> lines = linesOf(terminal.screen());
  for (std::size_t i = lines.size(); i-- > 0;) {
    std::string line = trimmed(lines[i]);
    if (!line.empty())
      return line;
  }
  return {};
}

// The screen line (from 1) that starts with the text, the last such, or 0.
inline int rowOf(Terminal &terminal, const std::string &start) {
  std::vector<std::string> lines = linesOf(terminal.screen());
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i].rfind(start, 0) == 0)
      return static_cast<int>(i);
  }
  return 0;
}

// The same session typed into the editor on a terminal, from its file prompt to the menu after
// choice 0 (left there). Each field's answer is typed once the cursor stands at its first cell,
// on the unit's line. False, with the screen, when something did not come.
inline bool type(Terminal &terminal, std::string &failure) {
  auto fail = [&](const std::string &what) {
    failure = what + ":\n" + terminal.screen();
    return false;
  };
  if (!terminal.waitFor("OR PRESS ENTER TO QUIT"))
    return fail("no file prompt");
  terminal.line("GAME.SV1");
  if (!terminal.waitUntil([&] { return lastLine(terminal) == "  9-QUIT"; }))
    return fail("no menu");
  terminal.line("5");
  const std::string prompt = "ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT";
  for (const Case &c : cases) {
    if (!terminal.waitUntil([&] { return lastLine(terminal) == prompt; }))
      return fail(std::string("no unit prompt before ") + c.what);
    terminal.line(std::to_string(c.unit));
    std::string start = std::to_string(10000 + c.unit).substr(1) + " ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!terminal.waitUntil([&] {
            std::pair<int, int> at = terminal.cursor();
            return at.first == columns[i] && at.second == rowOf(terminal, start);
          }))
        return fail(std::string("no field at column ") + std::to_string(columns[i]) + " in " +
                    c.what);
      if (*c.typed[i] != '\0')
        terminal.type(c.typed[i]);
      terminal.keys({"Enter"});
    }
  }
  if (!terminal.waitUntil([&] { return lastLine(terminal) == prompt; }))
    return fail("no unit prompt at the end");
  terminal.line("0");
  if (!terminal.waitUntil([&] { return lastLine(terminal) == "  9-QUIT"; }))
    return fail("no menu at the end");
  return true;
}

} // namespace support::sameanswers
