// Changing units end to end on a plain console: one input line for each entry field.
#include "editor_test.h"
#include "support.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace support;
using saveimage::Side;
using saveimage::Unit;

constexpr std::string_view title = "EDITING TESTS";
const std::string header = line("#### NAME                 ST AM EN SR EX KI TR");
const std::string question = line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT");
const std::string changedUnit = line("") + line("UNIT CHANGED");
// A newline per entry, in the order name, ST, AM, EN, SR, EX, KI, TR. An empty answer keeps the
// stored value, so a string with fewer newlines would let the next unit number be taken as an
// entry.
const std::string unchanged = "\n\n\n\n\n\n\n\n"; // eight entries left as they are

// The fixture's image is both the starting save file and the yardstick. Edits to it before
// change() set up the run; edits after it describe the bytes expected. So changes() has to be
// compared before a test edits the image to match the result.
class Editing : public EditorTest {
protected:
  Workspace workspace;
  // The eight numbers are ST, AM, EN, SR, EX, KI, TR and a second strength byte, which the screen
  // shows in none of these tests. Distinct values make an entry that lands in the wrong byte
  // visible.
  saveimage::Image image = saveimage::build({
      .seed = 8,
      .title = title,
      .emptyRosters = true,
      .units = {{Side::axis, 1, {"FIRST", 11, 12, 13, 14, 15, 16, 17, 18}},
                {Side::axis, 12, {"TWELFTH", 21, 22, 23, 24, 25, 26, 27, 28}},
                {Side::axis, 200, {"LAST", 31, 32, 33, 34, 35, 36, 37, 38}},
                {Side::allies, 5, {"ALLIED FIFTH", 41, 42, 43, 44, 45, 46, 47, 48}},
                {Side::axis, 5, {"AXIS FIFTH", 51, 52, 53, 54, 55, 56, 57, 58}}},
  });
  // Runs choice 5 (or 6) with the answers, then 9; returns the output after the menu.
  Outcome change(std::string_view answers, char choice = '5') {
    workspace.put("GAME.SV1", image);
    // The answers must end by leaving the unit question, normally with 0; otherwise the closing 9
    // is read as a unit number or an entry and not as the menu's quit.
    Outcome outcome =
        run(workspace, "GAME.SV1\n" + std::string(1, choice) + "\n" + std::string(answers) + "9\n");
    // The turn is read from the image, so a test that changes it still gets the right opening
    // screen.
    std::string start = opened(title, image.bytes[30000 - layout::turnDistance], 500);
    EXPECT_EQ(outcome.output.substr(0, start.size()), start);
    outcome.output.erase(0, start.size());
    std::string end = menu(title, image.bytes[30000 - layout::turnDistance], 500);
    // The length check comes first because the subtraction is unsigned and would wrap on output
    // shorter than the menu. Output that does not end in the menu stays whole for the caller's
    // comparison.
    if (outcome.output.size() >= end.size() &&
        outcome.output.compare(outcome.output.size() - end.size(), end.size(), end) == 0) {
      outcome.output.erase(outcome.output.size() - end.size());
    }
    return outcome;
  }
  std::string changes() const { return differences(image.bytes, workspace.get("GAME.SV1")); }
  std::uint8_t *record(Side side, int n) { return image.record(side, n); }
};

TEST_F(Editing, NumbersWithoutValueLeaveWithoutAMessage) {
  for (std::string_view typed : {"0", "00", "0000", "", "abc", "0.5"}) {
    Outcome outcome = change(std::string(typed) + "\n");
    EXPECT_EQ(outcome.output, question) << typed;
    EXPECT_EQ(changes(), "") << typed;
  }
}

TEST_F(Editing, NumbersOutsideTheRosterAreRefused) {
  for (std::string_view typed : {"201", "999", "1000", "9999"}) {
    // A refused number brings the question back, so a second answer of 0 is needed to reach the
    // menu.
    Outcome outcome = change(std::string(typed) + "\n0\n");
    EXPECT_EQ(outcome.output, question + line("MUST BE BETWEEN 1 AND 200") + question) << typed;
  }
}

// 00012 is cut to 0001 and opens unit 1, not 12. Spaces around the digits and a minus sign do not
// count: -5 opens unit 5.
TEST_F(Editing, TheNumberIsTakenFromTheFirstFourCharacters) {
  struct {
    std::string_view typed;
    std::string shown;
  } const cases[] = {
      {"1", "0001 FIRST                11 12 13 14 15 16 17"},
      {"200", "0200 LAST                 31 32 33 34 35 36 37"},
      {"00012", "0001 FIRST                11 12 13 14 15 16 17"},
      {" 12 ", "0012 TWELFTH              21 22 23 24 25 26 27"},
      {"-5", "0005 AXIS FIFTH           51 52 53 54 55 56 57"},
  };
  for (const auto &c : cases) {
    Outcome outcome = change(std::string(c.typed) + "\n" + unchanged + "0\n");
    EXPECT_EQ(outcome.output, question + header + line(c.shown) + changedUnit + question)
        << c.typed;
    EXPECT_EQ(outcome.exitCode, 0);
  }
}

TEST_F(Editing, AnEmptySlotHasNoTroop) {
  Outcome outcome = change("2\n0\n");
  EXPECT_EQ(outcome.output, question + line("NO TROOP AT THAT NUMBER") + question);
  EXPECT_EQ(changes(), "");
}

TEST_F(Editing, ADestroyedUnitIsShownButNotOffered) {
  // These are all the multiples of 100 that a byte can hold. Strength counts by its last two
  // digits, so 100 and 200 are as destroyed as 0, even with 50 in the other strength byte.
  for (std::uint8_t source : {0, 100, 200}) {
    image.unit(Side::axis, 3, Unit{"WRECK", source, 1, 2, 3, 4, 5, 6, 50});
    Outcome outcome = change("3\n0\n");
    EXPECT_EQ(outcome.output,
              question + header + line("0003 WRECK                DESTROYED") + question)
        << int(source);
    EXPECT_EQ(changes(), "");
  }
}

TEST_F(Editing, UnchangedEntriesStillWriteTheRecordInItsStoredForm) {
  std::uint8_t *unit = record(Side::axis, 12);
  constexpr std::uint8_t name[] = {'A', 'B', 'C', 0, 'X', 'Y', 'Z'};
  // Seven bytes cover TWELFTH exactly. The NUL inside ends the name on screen after ABC, while XYZ
  // stays in the record until it is written.
  std::copy_n(name, 7, unit + saveimage::at::name);
  unit[saveimage::at::ki] = 123;
  unit[saveimage::at::st] = 115;
  Outcome outcome = change("12\n" + unchanged + "0\n");
  EXPECT_EQ(outcome.output, question + header +
                                line("0012 ABC                  15 22 23 24 25 23 27") +
                                changedUnit + question);
  std::uint64_t at = saveimage::unitOffset(30000, Side::axis, 12);
  std::string expected;
  // The fifth character, X, is name[4] and is reported at at + 5, hence the i - 1.
  for (int i = 5; i <= 7; ++i) // "XYZ" becomes NULs
    expected += std::to_string(at + i) + ": " + std::to_string(name[i - 1]) + " -> 0\n";
  expected += std::to_string(at + 32) + ": 115 -> 15\n";
  expected += std::to_string(at + 47) + ": 123 -> 23\n";
  EXPECT_EQ(changes(), expected);
}

// 123 is stored as 23 and " 7 " as 7. Both x and the empty line keep the old values, 54 and 55,
// whereas a typed 0 is a real value and sets TR to 0.
TEST_F(Editing, EveryEntryLandsInItsOwnByte) {
  // name, ST, AM, EN, SR, EX, KI, TR
  Outcome outcome = change("5\nPANZER LEHR\n99\n1\n123\nx\n\n 7 \n0\n0\n");
  EXPECT_EQ(outcome.output, question + header +
                                line("0005 AXIS FIFTH           51 52 53 54 55 56 57") +
                                changedUnit + question);
  image.unit(Side::axis, 5, Unit{"PANZER LEHR", 99, 1, 23, 54, 55, 7, 0, 58});
  EXPECT_EQ(workspace.get("GAME.SV1"), image.bytes);
}

TEST_F(Editing, TheTurnChoosesWhichStrengthByteTheEntryChanges) {
  for (std::uint8_t turn : {0, 4}) {
    SetUp();
    image.turn(turn);
    change("1\n\n42\n\n\n\n\n\n\n0\n");
    std::uint64_t at = saveimage::unitOffset(30000, Side::axis, 1);
    // On turn 0 the entry replaces the second strength byte (18); on turn 4 it replaces the first
    // (11). The other one keeps its value.
    std::string expected = turn == 0 ? std::to_string(at + 46) + ": 18 -> 42\n"
                                     : std::to_string(at + 32) + ": 11 -> 42\n";
    EXPECT_EQ(changes(), expected) << int(turn);
  }
}

TEST_F(Editing, ANameOfSpacesEmptiesTheSlot) {
  // Spaces differ from an empty line, which would keep the name. Asking for 12 again in the same
  // run shows that the slot counts as empty at once.
  Outcome outcome = change("12\n" + std::string(20, ' ') + "\n\n\n\n\n\n\n\n12\n0\n");
  EXPECT_EQ(outcome.output,
            question + header + line("0012 TWELFTH              21 22 23 24 25 26 27") +
                changedUnit + question + line("NO TROOP AT THAT NUMBER") + question);
  std::uint8_t *unit = record(Side::axis, 12);
  // A leading space marks the slot empty; the other 19 name bytes become NULs and the unit's
  // values stay in the record.
  unit[saveimage::at::name] = ' ';
  std::memset(unit + saveimage::at::name + 1, 0, 19);
  EXPECT_EQ(workspace.get("GAME.SV1"), image.bytes);
}

TEST_F(Editing, TheAlliedRosterIsChangedByChoiceSixAndTheNeighbourKeepsItsBytes) {
  Outcome outcome = change("5\nRENAMED\n\n\n\n\n\n\n\n0\n", '6');
  EXPECT_EQ(outcome.output, question + header +
                                line("0005 ALLIED FIFTH         41 42 43 44 45 46 47") +
                                changedUnit + question);
  std::uint8_t *unit = record(Side::allies, 5);
  // copy_n returns the position after the seventh letter, so the fill clears the remaining 13 of
  // the 20 name bytes. Without it the old FIFTH would follow RENAMED.
  std::fill_n(std::copy_n("RENAMED", 7, unit + saveimage::at::name), 13, 0);
  EXPECT_EQ(workspace.get("GAME.SV1"), image.bytes); // axis unit 5 and unit 6 untouched
}

TEST_F(Editing, InputThatEndsDuringTheEntriesWritesNothing) {
  workspace.put("GAME.SV1", image);
  // This calls run() directly because change() would add a 9, which would be taken as the AM
  // entry. The input stops after name and ST, and neither is written, since the record goes out
  // only after all eight entries.
  Outcome outcome = run(workspace, "GAME.SV1\n5\n1\nNEW NAME\n42\n");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(changes(), "");
}

} // namespace
