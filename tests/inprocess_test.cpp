// Whole sessions run inside the test process: the exit code comes back as a value, the process
// goes on, and a session leaves nothing open behind it, whichever way it ended.
#include "inprocess.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

using support::banner;
using support::line;
using support::prompt;

TEST(InProcess, EverySessionHandsBackItsExitCodeAndLeavesNothingOpen) {
  support::Workspace workspace;
  saveimage::Image image(30000);
  saveimage::scramble(image.bytes, 5);
  image.title("IN PROCESS").turn(3).prestige(700);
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

} // namespace
