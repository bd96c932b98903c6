// The program's flow end to end: the file prompt, the open, the menu and every way out.
#include "editor_test.h"
#include "support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace support;

constexpr std::string_view title = "OPERATION ASHTHE LONG WINTER OF THE NORTH";

saveimage::Image game() {
  return saveimage::build({.seed = 11, .title = title, .turn = 7, .prestige = 1000});
}

class Flow : public EditorTest {
protected:
  Workspace workspace;
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped())
      return;
    workspace.put("GAME.SV1", game());
  }
  std::string menu() const { return support::menu(title, 7, 1000); }
};

TEST_F(Flow, EnterAloneAtTheFirstPromptQuitsWithZero) {
  for (std::string_view answer : {"\n", "      \n", "\r\n"}) {
    Outcome outcome = run(workspace, answer);
    EXPECT_EQ(outcome.output, banner() + prompt());
    EXPECT_EQ(outcome.exitCode, 0);
  }
}

TEST_F(Flow, AMissingNameIsAskedForAgainAndQuittingThenFails) {
  Outcome outcome = run(workspace, "GAME.SV9\n\n");
  EXPECT_EQ(outcome.output, banner() + prompt() + notFound("GAME.SV9") + prompt());
  EXPECT_EQ(notFound("GAME.SV9").size(), 91u + 2);
  EXPECT_EQ(outcome.exitCode, 255);
}

TEST_F(Flow, AMissingNameThenAnExistingOneOpensIt) {
  Outcome outcome = run(workspace, "NOPE/GAME.SV1\nGAME.SV1\n9\n");
  EXPECT_EQ(outcome.output, banner() + prompt() + notFound("NOPE/GAME.SV1") + prompt() + menu());
  EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(Flow, EveryOtherMenuAnswerRedrawsTheMenuAndChangesNothing) {
  Bytes before = workspace.get("GAME.SV1");
  Outcome outcome = run(workspace, "GAME.SV1\n7\n8\nx\n 1\n\n9\n");
  EXPECT_EQ(outcome.output, opened(title, 7, 1000) + menu() + menu() + menu() + menu() + menu());
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(workspace.get("GAME.SV1"), before);
}

TEST_F(Flow, OnlyTheFirstCharacterOfTheChoiceCounts) {
  Outcome outcome = run(workspace, "GAME.SV1\n12\n5\n9quit\n");
  EXPECT_EQ(outcome.output, opened(title, 7, 1000) + line("CURRENT PRESTEGE:01000") +
                                line("ENTER NEW AMOUNT") + support::menu(title, 7, 5));
  EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(Flow, NewFileShowsTheBannerAgainAndEnterThenQuitsWithZero) {
  Outcome outcome = run(workspace, "GAME.SV1\n0\nGAME.SV1\n0\n\n");
  EXPECT_EQ(outcome.output, opened(title, 7, 1000) + opened(title, 7, 1000) + banner() + prompt());
  EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(Flow, TheNextFilesHeaderIsShownAfterNewFile) {
  saveimage::Image other(5000);
  other.title("SECOND FILE").turn(123).prestige(65535);
  workspace.put("GAME.SV2", other);
  Outcome outcome = run(workspace, "GAME.SV1\n0\nGAME.SV2\n9\n");
  EXPECT_EQ(outcome.output, opened(title, 7, 1000) + opened("SECOND FILE", 23, 65535));
  EXPECT_EQ(outcome.exitCode, 0);
}

TEST_F(Flow, TheEndOfInputEndsTheRunWithTheLastStatus) {
  struct {
    std::string_view input;
    std::string expected;
    int exitCode;
  } const cases[] = {
      {"", banner() + prompt(), 0},
      {"GAME.SV1\n", opened(title, 7, 1000), 0},
      {"GAME.SV1", opened(title, 7, 1000), 0}, // a last line without its line feed
      {"MISSING\n", banner() + prompt() + notFound("MISSING") + prompt(), 255},
      {"GAME.SV1\n1\n",
       opened(title, 7, 1000) + line("CURRENT PRESTEGE:01000") + line("ENTER NEW AMOUNT"), 0},
  };
  Bytes before = workspace.get("GAME.SV1");
  for (const auto &c : cases) {
    Outcome outcome = run(workspace, c.input);
    EXPECT_EQ(outcome.output, c.expected) << c.input;
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.input;
  }
  EXPECT_EQ(workspace.get("GAME.SV1"), before);
}

TEST_F(Flow, AReadOnlySaveFileCannotBeOpened) {
  ASSERT_EQ(::chmod(workspace.path("GAME.SV1").c_str(), 0444), 0);
  Options options;
  options.asNobody = ::geteuid() == 0; // root may write a file of any mode
  if (std::string why = options.asNobody ? whyNobodyCannotRun(workspace) : ""; !why.empty())
    GTEST_SKIP() << why;
  Bytes before = workspace.get("GAME.SV1");
  Outcome outcome = run(workspace, "GAME.SV1\n", options);
  EXPECT_EQ(outcome.output, banner() + prompt() + line("ERROR OPENING FILE GAME.SV1") +
                                line("FILE STATUS IS: +4613"));
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(workspace.get("GAME.SV1"), before);
}

TEST_F(Flow, AFileHeldByAnotherEditorCannotBeOpened) {
  Process first(workspace);
  first.send("GAME.SV1\n");
  first.waitFor("  9-QUIT\r\n");
  Outcome second = run(workspace, "GAME.SV1\n");
  EXPECT_EQ(second.output, banner() + prompt() + line("ERROR OPENING FILE GAME.SV1") +
                               line("FILE STATUS IS: +4657"));
  EXPECT_EQ(second.exitCode, 255);
  Outcome firstEnd = first.finish("9\n");
  EXPECT_EQ(firstEnd.exitCode, 0);
}

TEST_F(Flow, ADirectoryNamedAsTheSaveFileCannotBeOpened) {
  std::filesystem::create_directory(workspace.path("SAVES"));
  Outcome outcome = run(workspace, "SAVES\n");
  EXPECT_EQ(outcome.output,
            banner() + prompt() + line("ERROR OPENING FILE SAVES") + line("FILE STATUS IS: +4613"));
  EXPECT_EQ(outcome.exitCode, 255);
}

// Before the first change of each opening, a copy of the save file as that opening found it is
// made beside it: GAME.SV1.YYYYMMDD-HHMMSS.BAK in local time, -2, -3 and so on where that name is
// taken. An opening that writes nothing makes none; a later run adds its own backup and leaves the
// earlier ones as they were.
TEST_F(Flow, EveryOpeningThatWritesLeavesOneBackupOfTheFileAsItFoundIt) {
  saveimage::Image found = game();
  saveimage::Image changed = game();
  changed.prestige(500).turn(5);
  std::string before = localStamp();
  // Three openings: the first changes the prestige and the turn, the second nothing, the third
  // the prestige again.
  Outcome outcome = run(workspace, "GAME.SV1\n1\n500\n2\n5\n0\nGAME.SV1\n0\nGAME.SV1\n1\n600\n9\n");
  std::string after = localStamp();
  EXPECT_EQ(outcome.exitCode, 0);
  std::vector<std::string> backups = workspace.backupsOf("GAME.SV1");
  ASSERT_EQ(backups.size(), 2U);
  EXPECT_EQ(differences(found.bytes, workspace.get(backups[0])), "");
  EXPECT_EQ(differences(changed.bytes, workspace.get(backups[1])), "");
  for (const std::string &backup : backups) {
    std::string stamp = backup.substr(std::string("GAME.SV1.").size(), 15);
    EXPECT_TRUE(stamp >= before && stamp <= after)
        << backup << " made between " << before << " and " << after;
  }
  changed.prestige(600);
  EXPECT_EQ(differences(changed.bytes, workspace.get("GAME.SV1")), "");

  Outcome nothing = run(workspace, "GAME.SV1\n9\n"); // nothing written
  EXPECT_EQ(nothing.exitCode, 0);
  EXPECT_EQ(workspace.backupsOf("GAME.SV1"), backups);
  Outcome again = run(workspace, "GAME.SV1\n1\n700\n9\n");
  EXPECT_EQ(again.exitCode, 0);
  std::vector<std::string> now = workspace.backupsOf("GAME.SV1");
  ASSERT_EQ(now.size(), 3U);
  EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + 2), backups);
  EXPECT_EQ(differences(found.bytes, workspace.get(now[0])), "");
  EXPECT_EQ(differences(changed.bytes, workspace.get(now[2])), "");
}

} // namespace
