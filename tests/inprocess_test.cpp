// Whole sessions run inside the test process: the exit code comes back as a value, the process
// goes on, and a session leaves nothing open behind it, whichever way it ended.
#include "app.h"
#include "inprocess.h"
#include "support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace {

using support::banner;
using support::line;
using support::prompt;

TEST(InProcess, EverySessionHandsBackItsExitCodeAndLeavesNothingOpen) {
  support::Workspace workspace;
  const saveimage::Image image =
      saveimage::build({.seed = 5, .title = "IN PROCESS", .turn = 3, .prestige = 700});
  workspace.put("GAME.SV1", image);
  workspace.put("SHORT.SV1", support::Bytes(4133, 1)); // too short for the turn
  const std::string game = workspace.path("GAME.SV1");
  const std::string shortFile = workspace.path("SHORT.SV1");
  const std::string missing = workspace.path("MISSING");

  struct {
    std::string input;
    std::string expected;
    int exitCode;
  } const cases[] = {
      {"", banner() + prompt(), 0},
      {"\n", banner() + prompt(), 0},
      {missing + "\n\n", banner() + prompt() + support::notFound(missing) + prompt(), 255},
      {shortFile + "\n",
       banner() + prompt() + line("ERROR READING FILE " + shortFile) +
           line("FILE STATUS IS: +4610"),
       255},
      {game + "\n9\n", support::opened("IN PROCESS", 3, 700), 0},
      // Left at the menu by the end of the input: the file must not stay locked.
      {game + "\n", support::opened("IN PROCESS", 3, 700), 0},
      {game + "\n", support::opened("IN PROCESS", 3, 700), 0},
  };
  int descriptors = inprocess::openDescriptors();
  for (const auto &c : cases) {
    inprocess::Outcome outcome = inprocess::run(c.input);
    EXPECT_EQ(outcome.output, c.expected) << c.input;
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.input;
    EXPECT_EQ(inprocess::openDescriptors(), descriptors) << c.input;
  }
  EXPECT_EQ(workspace.get("GAME.SV1"), image.bytes);
}

// Whether this process has the file open.
bool isOpenHere(const std::string &path) {
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code gone; // the directory's own descriptor, closed by now
    if (std::filesystem::read_symlink(entry.path(), gone) == path)
      return true;
  }
  return false;
}

// A read that fails in a listing to a file ends the run with the listing open (a file error never
// closes it), its lines held, not yet written. The second entry closes it, so the calling program
// holds nothing of it, with every line held written; and it hands back the StatusWord of the
// failed read. The read fails at the first unit (the rosters are not in the file), or at the sixth
// (the file was cut short by another program while the editor waited at the menu: the positions
// are counted from the size the file had when it was opened).
TEST(InProcess, TheSecondEntryClosesTheListingARunLeftOpenAndHandsBackTheStatus) {
  support::Workspace workspace;
  const std::string game = workspace.path("GAME.SV1");
  const std::string listing = workspace.path("LIST.TXT");
  saveimage::Image noRosters(10000); // the header is there, the rosters are not
  noRosters.title("LEFT OPEN").turn(3).prestige(700);
  constexpr std::string_view names[] = {"FIRST", "SECOND", "THIRD", "FOURTH", "FIFTH", "SIXTH"};
  std::vector<saveimage::Placed> units;
  for (int n = 1; n <= 6; ++n)
    units.push_back({saveimage::Side::axis, n, {names[n - 1], 10, 11, 12, 13, 14, 15, 16, 10}});
  const saveimage::Image whole = saveimage::build({.seed = 6,
                                                   .title = "LEFT OPEN",
                                                   .turn = 3,
                                                   .prestige = 700,
                                                   .emptyRosters = true,
                                                   .units = units});
  // The listing of the whole file, to compare: its header and its first five units.
  workspace.put("GAME.SV1", whole);
  inprocess::run(game + "\n3\nY\n" + workspace.path("FULL.TXT") + "\n\n9\n");
  std::string full = workspace.text("FULL.TXT");
  std::size_t sixLines = 0;
  for (int i = 0; i < 6; ++i)
    sixLines = full.find("\r\n", sixLines) + 2;

  struct {
    const char *what;
    const saveimage::Image &image;
    std::uint64_t cutTo; // at the menu; 0: not cut
    std::string listed;
  } const cases[] = {
      {"no rosters", noRosters, 0, ""},
      {"cut in the sixth unit", whole,
       whole.bytes.size() - layout::axisDistance + 5 * layout::unitStride + 10,
       full.substr(0, sixLines)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    workspace.put("GAME.SV1", c.image);
    std::filesystem::remove(listing);
    int descriptors = inprocess::openDescriptors();
    bool openAfterRun = false;
    std::string writtenByRun = "?";
    bool openAfterCleanup = true;
    std::int32_t handedBack = -1;
    auto cut = [&] {
      if (c.cutTo != 0)
        std::filesystem::resize_file(game, c.cutTo);
    };
    inprocess::Outcome outcome =
        inprocess::run({{game + "\n", "  9-QUIT\r\n"}, {"3\nY\n" + listing + "\n", "", cut}},
                       [&](tsedit::Session &session) {
                         openAfterRun = isOpenHere(listing);
                         writtenByRun = workspace.text("LIST.TXT");
                         handedBack = session.cleanupEntry();
                         openAfterCleanup = isOpenHere(listing);
                       });
    EXPECT_EQ(outcome.output, support::opened("LEFT OPEN", 3, 700) +
                                  support::line("WRITE TO A FILE Y OR N") +
                                  support::line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                  support::line("ERROR READING FILE " + game) +
                                  support::line("FILE STATUS IS: +4610"));
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_TRUE(openAfterRun) << "the run did not leave the listing open";
    EXPECT_EQ(writtenByRun, "") << "the run wrote lines out";
    EXPECT_FALSE(openAfterCleanup) << "the second entry left the listing open";
    EXPECT_EQ(handedBack, 14592 + 18); // a read that reached the end of the file
    EXPECT_EQ(inprocess::openDescriptors(), descriptors);
    EXPECT_EQ(workspace.text("LIST.TXT"), c.listed);
  }
}

} // namespace
