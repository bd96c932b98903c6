// Whole sessions run inside the test process: the exit code comes back as a value, the process
// goes on, and a session leaves nothing open behind it, whichever way it ended.
#include "app.h"
#include "inprocess.h"
#include "support.h"

#include <filesystem>
#include <gtest/gtest.h>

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

// A read that fails in the middle of a listing to a file ends the run with the listing open (a file
// error never closes it). The second entry closes it, so the calling program holds nothing of it,
// and hands back the StatusWord of the failed read.
TEST(InProcess, TheSecondEntryClosesTheListingARunLeftOpenAndHandsBackTheStatus) {
  support::Workspace workspace;
  saveimage::Image image(10000); // the header is there, the rosters are not
  image.title("LEFT OPEN").turn(3).prestige(700);
  workspace.put("GAME.SV1", image);
  const std::string game = workspace.path("GAME.SV1");
  const std::string listing = workspace.path("LIST.TXT");

  int descriptors = inprocess::openDescriptors();
  bool openAfterRun = false;
  bool openAfterCleanup = true;
  std::int32_t handedBack = -1;
  inprocess::Outcome outcome =
      inprocess::run(game + "\n3\nY\n" + listing + "\n", [&](tsedit::Session &session) {
        openAfterRun = isOpenHere(listing);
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
  EXPECT_FALSE(openAfterCleanup) << "the second entry left the listing open";
  EXPECT_EQ(handedBack, 14592 + 18); // a read that reached the end of the file
  EXPECT_EQ(inprocess::openDescriptors(), descriptors);
  EXPECT_TRUE(workspace.exists("LIST.TXT"));
  EXPECT_EQ(workspace.text("LIST.TXT"), "");
}

} // namespace
