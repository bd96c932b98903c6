// Roster listings end to end: on the screen page by page, to a file, to the console device and to
// the printer, with their failures; the save file is only ever read.
#include "editor_test.h"
#include "support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace support;
using saveimage::Side;
using saveimage::Unit;

constexpr std::string_view title = "LISTING TESTS";
const std::string header = "#### NAME                 ST AM EN SR EX KI TR";
const std::string pause = line("PRESS ENTER TO CONTINUE");

// Only the last two digits are kept: 115 gives 15, and 7 gives 07.
std::string two(int value) {
  value %= 100;
  return std::string(1, char('0' + value / 10)) + char('0' + value % 10);
}

std::string four(int value) { return two(value / 100) + two(value); }

std::string padded(std::string_view name) {
  std::string text(name);
  // Cuts a longer name as well as filling a shorter one, so the columns stay under the header.
  text.resize(20, ' ');
  return text;
}

// Unit n as a listing line, for a unit made by unitNumbered (below) with the turn not 0.
std::string unitLine(int n, const Unit &u) {
  // The last value of Unit is left out, as it shows only at turn 0. DESTROYED is not handled, so
  // the strength must be one that lists as a number.
  return four(n) + " " + padded(u.name) + " " + two(u.st) + " " + two(u.am) + " " + two(u.en) +
         " " + two(u.sr) + " " + two(u.ex) + " " + two(u.ki) + " " + two(u.tr);
}

// Unit n made by unitNumbered has its name at n - 1, so n runs from 1 to 200.
std::string names[200];

// The strength stays between 1 and 90 (unit 89 gets 90, unit 90 gets 1), away from the 100 that
// lists as DESTROYED. The values after it rise by one from n, so two of them swapped would show.
Unit unitNumbered(int n) {
  names[n - 1] = "UNIT " + std::to_string(n);
  return Unit{names[n - 1],        std::uint8_t(n % 90 + 1), std::uint8_t(n),
              std::uint8_t(n + 1), std::uint8_t(n + 2),      std::uint8_t(n + 3),
              std::uint8_t(n + 4), std::uint8_t(n + 5),      0};
}

class Listing : public EditorTest {
protected:
  Workspace workspace;
  saveimage::Image image{30000};
  void SetUp() override { // again in a test: the image as it was at the start
    EditorTest::SetUp();
    image = saveimage::build({.seed = 3, .title = title, .emptyRosters = true});
  }
  // Fills axis units first..last; returns their listing lines.
  std::vector<std::string> fill(int first, int last, Side side = Side::axis) {
    std::vector<std::string> lines;
    for (int n = first; n <= last; ++n) {
      image.unit(side, n, unitNumbered(n));
      lines.push_back(unitLine(n, unitNumbered(n)));
    }
    return lines;
  }
  // Writes the image first, so changes made since the last call count. The answers must end with a
  // newline, because the 9 that leaves the menu is appended to them.
  Outcome list(std::string_view answers, const Options &options = {}) {
    workspace.put("GAME.SV1", image);
    Outcome outcome = run(workspace, "GAME.SV1\n" + std::string(answers) + "9\n", options);
    EXPECT_EQ(workspace.get("GAME.SV1"), image.bytes) << "a listing never writes the save file";
    return outcome;
  }
  // Turn 4 and prestige 500 are what the image has when build is given neither. A test that sets
  // another turn has to spell out both screens itself.
  std::string start() const { return opened(title, 4, 500); }
  std::string end() const { return menu(title, 4, 500); }
  std::string text(std::string_view name) const {
    Bytes bytes = workspace.get(name);
    return std::string(bytes.begin(), bytes.end());
  }
};

std::string screenPage(const std::vector<std::string> &lines, std::size_t from, std::size_t to) {
  std::string page = line(header);
  for (std::size_t i = from; i < to; ++i)
    page += line(lines[i]);
  return page;
}

TEST_F(Listing, AnEmptyRosterShowsOnlyTheClosingPause) {
  // The header comes with the first unit, so an empty roster prints none. The output file is still
  // created, with nothing in it.
  EXPECT_EQ(list("3\nN\n\n").output, start() + line("WRITE TO A FILE Y OR N") + pause + end());
  Outcome toFile = list("3\nY\nOUT.TXT\n\n");
  EXPECT_EQ(toFile.output, start() + line("WRITE TO A FILE Y OR N") +
                               line("ENTER OUTPUT FILE NAME. PRN = PRINTER") + pause + end());
  EXPECT_TRUE(workspace.exists("OUT.TXT"));
  EXPECT_EQ(text("OUT.TXT"), "");
}

TEST_F(Listing, TheScreenShowsPagesOfTwentyUnits) {
  for (int units : {20, 21}) {
    SetUp();
    std::vector<std::string> lines = fill(1, units);
    // Both counts take two Enters. Twenty units fill a page, which pauses, and the closing pause
    // follows without a second header; unit 21 starts a page with its own header.
    std::string expected =
        start() + line("WRITE TO A FILE Y OR N") + screenPage(lines, 0, 20) + pause;
    if (units == 21)
      expected += screenPage(lines, 20, 21);
    EXPECT_EQ(list("3\nN\n\n\n").output, expected + pause + end()) << units;
  }
}

TEST_F(Listing, EveryAnswerButYesListsOnTheScreen) {
  // Units 3 and 7 have empty entries around them, which are skipped without renumbering the rest.
  std::vector<std::string> lines = fill(3, 3);
  image.unit(Side::axis, 7, unitNumbered(7));
  lines.push_back(unitLine(7, unitNumbered(7)));
  std::string expected =
      start() + line("WRITE TO A FILE Y OR N") + screenPage(lines, 0, 2) + pause + end();
  for (std::string_view answer : {"N", "n", " ", "", "x"}) {
    EXPECT_EQ(list("3\n" + std::string(answer) + "\n\n").output, expected) << answer;
  }
}

TEST_F(Listing, DestroyedUnitsAndValuesOver99) {
  // Strength 100 lists as DESTROYED while 115 shows as 15. The 77 at the end plays no part,
  // because the turn is not 0.
  image.unit(Side::allies, 2, Unit{"GONE", 100, 1, 2, 3, 4, 5, 6, 77});
  image.unit(Side::allies, 5, Unit{"BIG", 115, 250, 199, 100, 101, 123, 255, 0});
  Outcome screen = list("4\n\n\n");
  EXPECT_EQ(screen.output, start() + line("WRITE TO A FILE Y OR N") + line(header) +
                               line("0002 GONE                 DESTROYED") +
                               line("0005 BIG                  15 50 99 00 01 23 55") + pause +
                               end());
  Outcome file = list("4\ny\nALLIES.TXT\n\n");
  EXPECT_EQ(text("ALLIES.TXT"), line(header) + line("0002 GONE                 DESTORYED") +
                                    line("0005 BIG                  15 50 99 00 01 23 55"));
}

TEST_F(Listing, TheTurnChoosesTheStrengthShown) {
  // At turn 0 the strength comes from the last value instead of the first: unit 1 shows 42 and not
  // 0, and unit 2 is destroyed by its 200 despite the 42 in front.
  image.turn(0);
  image.unit(Side::axis, 1, Unit{"A", 0, 0, 0, 0, 0, 0, 0, 42});
  image.unit(Side::axis, 2, Unit{"B", 42, 0, 0, 0, 0, 0, 0, 200});
  Outcome outcome = list("3\n\n\n");
  EXPECT_EQ(outcome.output, opened(title, 0, 500) + line("WRITE TO A FILE Y OR N") + line(header) +
                                line("0001 A                    42 00 00 00 00 00 00") +
                                line("0002 B                    DESTROYED") + pause +
                                menu(title, 0, 500));
}

TEST_F(Listing, AFileGetsTheHeaderAgainAfterEvery100Units) {
  std::vector<std::string> lines = fill(1, 150);
  std::string expected = line(header);
  for (std::size_t i = 0; i < 150; ++i) {
    if (i == 100)
      expected += line(header);
    expected += line(lines[i]);
  }
  Outcome outcome = list("3\nY\nAXIS.TXT\n\n");
  EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                line("ENTER OUTPUT FILE NAME. PRN = PRINTER") + pause + end());
  EXPECT_EQ(text("AXIS.TXT"), expected);
  // The 152 expected lines of 46 characters come to about 7000, so leftovers of the 20000 would
  // show at the end.
  workspace.put("AXIS.TXT", Bytes(20000, 'x')); // a longer file is emptied first
  // The output name ends at the first space, so the same file is written again.
  list("3\nY\nAXIS.TXT trailing words\n\n");
  EXPECT_EQ(text("AXIS.TXT"), expected);
}

TEST_F(Listing, EnterAloneAtTheNameListsToTheConsole) {
  // More than twenty units, to show that the console device gets them without page pauses.
  std::vector<std::string> lines = fill(1, 25);
  image.unit(Side::axis, 2, Unit{"BELL\x07", 50, 1, 1, 1, 1, 1, 1, 0});
  lines[1] = unitLine(2, Unit{"BELL\x07", 50, 1, 1, 1, 1, 1, 1, 0});
  std::string console = line(header);
  for (const std::string &l : lines)
    console += line(l);
  std::size_t bell = console.find('\x07');
  console.insert(bell, 1, '\0'); // a control code goes out after a NUL
  for (std::string_view name : {"", "CON"}) {
    Outcome outcome = list("3\nY\n" + std::string(name) + "\n\n");
    EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                  line("ENTER OUTPUT FILE NAME. PRN = PRINTER") + console + pause +
                                  end())
        << name;
  }
  // A file gets the NUL before the control code too, so the same text is expected.
  list("3\nY\nBELL.TXT\n\n");
  EXPECT_EQ(text("BELL.TXT"), console);
}

// A stand-in spooler on the search path keeps what it is sent and the descriptors it was started
// with, and ends as it is told.
class Printer : public Listing {
protected:
  Options options;
  void SetUp() override {
    Listing::SetUp();
    if (IsSkipped())
      return;
    workspace.folder("bin");
    // The script leaves its records beside itself in bin. The parentheses open the output of ls in
    // a subshell, where $$ still names the script's shell, so that output is not among the
    // descriptors listed. Without a status file it exits with 0.
    workspace.program("bin/lp", "#!/bin/sh\n"
                                "here=$(dirname \"$0\")\n"
                                "echo \"$#\" > \"$here/arguments\"\n"
                                "(ls -l /proc/$$/fd) > \"$here/descriptors\"\n"
                                "cat > \"$here/printed\"\n"
                                "exit \"$(cat \"$here/status\" 2>/dev/null || echo 0)\"\n");
    options.path = workspace.path("bin") + ":/usr/bin:/bin";
  }
  // The spooler's descriptors and what each is open on, as ls -l shows them.
  std::map<int, std::string> spoolerDescriptors() const {
    std::map<int, std::string> open;
    std::istringstream lines(text("bin/descriptors"));
    for (std::string line; std::getline(lines, line);) {
      // The "total" line of ls has no arrow and is skipped. Elsewhere the number stands between
      // the last space and the arrow, so a line ending in "10 -> /dev/null" gives 10.
      std::size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos)
        continue;
      std::size_t number = line.rfind(' ', arrow - 1) + 1;
      open[std::stoi(line.substr(number, arrow - number))] = line.substr(arrow + 4);
    }
    return open;
  }
};

TEST_F(Printer, PrnSendsTheLinesToTheSpooler) {
  std::vector<std::string> lines = fill(1, 3);
  Outcome outcome = list("3\nY\nPRN\n\n", options);
  EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                line("ENTER OUTPUT FILE NAME. PRN = PRINTER") + pause + end());
  EXPECT_EQ(text("bin/printed"), line(header) + line(lines[0]) + line(lines[1]) + line(lines[2]));
  EXPECT_EQ(text("bin/arguments"), "0\n");
  EXPECT_EQ(outcome.exitCode, 0);
}

// The spooler starts with the listing on its input, /dev/null as its output and the editor's
// standard error, and nothing else of the editor's: not the save file, which it holds locked.
TEST_F(Printer, TheSpoolerGetsNoDescriptorOfTheEditorsOwn) {
  fill(1, 3);
  Outcome outcome = list("3\nY\nPRN\n\n", options);
  EXPECT_EQ(outcome.exitCode, 0);
  std::map<int, std::string> open = spoolerDescriptors();
  // Has to stop the test, because open[0] or open[1] on a missing number would add an empty entry
  // to the map.
  ASSERT_TRUE(open.count(0) == 1 && open.count(1) == 1) << text("bin/descriptors");
  EXPECT_EQ(open[0].substr(0, 5), "pipe:");
  EXPECT_EQ(open[1], "/dev/null");
  for (const auto &[fd, target] : open) {
    if (fd > 2) { // only the shell's own, on its script
      EXPECT_EQ(target, workspace.path("bin/lp")) << "descriptor " << fd << " of\n"
                                                  << text("bin/descriptors");
    }
  }
}

TEST_F(Printer, ASpoolerThatFailsFailsTheClose) {
  fill(1, 3);
  // The temporary stream closes at the end of the statement, so the 1 is in the file before the
  // script reads it as its exit code.
  std::ofstream(workspace.path("bin/status")) << "1\n";
  Outcome outcome = list("3\nY\nPRN\n\n", options);
  // The error takes the place of the closing pause, and the menu does not return. The status is a
  // 9 and then a character whose code is the number, here 24.
  EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                line("ERROR CLOSING FILE PRN") + line("FILE STATUS IS: 9\x18"));
  EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(Printer, NoSpoolerFailsTheOpen) {
  if (std::string why = whyAFailedStartLooksStarted(); !why.empty())
    GTEST_SKIP() << why;
  fill(1, 3);
  Options nowhere;
  nowhere.path = workspace.path("bin/none"); // a search path without lp
  Outcome outcome = list("3\nY\nPRN\n", nowhere);
  EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                line("ERROR OPENING FILE OUT PRN") + line("FILE STATUS IS: 9!"));
  EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(Listing, OpenFailuresAreReportedWithTheirNumbers) {
  fill(1, 2);
  std::filesystem::create_directory(workspace.path("DIR"));
  struct {
    std::string_view name;
    std::string status;
  } const cases[] = {
      {"GAME.SV1", "9A"},        // the save file this editor holds open: 65
      {"DIR", "9\x15"},          // a directory: 21
      {"NO-DIR/OUT.TXT", "9\t"}, // a missing directory: 9
  };
  for (const auto &c : cases) {
    // No Enter for a pause is needed, as the run ends at the error. For GAME.SV1, list() also
    // shows that the attempt left the save file's bytes alone.
    std::string input = "3\nY\n" + std::string(c.name) + "\n";
    Outcome outcome = list(input);
    EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                  line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                  line("ERROR OPENING FILE OUT " + std::string(c.name)) +
                                  line("FILE STATUS IS: " + c.status))
        << c.name;
    EXPECT_EQ(outcome.exitCode, 0) << c.name;
  }
}

TEST_F(Listing, AFullDiskIsReportedByTheWriteOrTheCloseThatMeetsIt) {
  // Writes to /dev/full fail as on a full disk. The header and 20 units are only 966 characters,
  // which stay buffered until the close.
  fill(1, 20);
  Outcome small = list("3\nY\n/dev/full\n");
  EXPECT_EQ(small.output, start() + line("WRITE TO A FILE Y OR N") +
                              line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                              line("ERROR CLOSING FILE /dev/full") + line("FILE STATUS IS: 9\x07"));
  EXPECT_EQ(small.exitCode, 0);
  // With both headers this makes 202 lines, about 9300 characters, so a write meets the error
  // before the close can.
  fill(1, 200); // more than one buffer of lines
  Outcome large = list("3\nY\n/dev/full\n");
  EXPECT_EQ(large.output, start() + line("WRITE TO A FILE Y OR N") +
                              line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                              line("ERROR WRITING FILE /dev/full") + line("FILE STATUS IS: 9\x07"));
}

} // namespace
