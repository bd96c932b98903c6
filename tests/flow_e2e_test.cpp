// The program's flow end to end: the file prompt, the open, the menu and every way out.
#include "editor_test.h"
#include "support.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// A backup's name that is taken is never replaced: the next number is tried, one after another.
// The names of the next seconds are taken here, with and without numbers up to -3: the backup is
// -4 of its second, and every file taken keeps its bytes.
TEST_F(Flow, ABackupTakesTheFirstNumberOfItsSecondThatIsFree) {
  saveimage::Image found = game();
  std::vector<std::string> taken;
  std::time_t now = std::time(nullptr);
  for (int second = 0; second < 60; ++second) {
    std::string stamp = localStamp(now + second);
    for (const char *number : {"", "-2", "-3"}) {
      taken.push_back("GAME.SV1." + stamp + number + ".BAK");
      workspace.put(taken.back(), std::string_view(taken.back()));
    }
  }
  std::string before = localStamp();
  Outcome outcome = run(workspace, "GAME.SV1\n1\n500\n9\n");
  ASSERT_GT(taken.back(), "GAME.SV1." + localStamp()) << "the names taken ran out";
  EXPECT_EQ(outcome.exitCode, 0);
  for (const std::string &name : taken)
    EXPECT_EQ(workspace.text(name), name);
  std::vector<std::string> made;
  for (const std::string &backup : workspace.backupsOf("GAME.SV1")) {
    if (std::find(taken.begin(), taken.end(), backup) == taken.end())
      made.push_back(backup);
  }
  ASSERT_EQ(made.size(), 1U);
  EXPECT_TRUE(made[0].ends_with("-4.BAK")) << made[0];
  EXPECT_GE(made[0].substr(9, 15), before);
  EXPECT_EQ(differences(found.bytes, workspace.get(made[0])), "");
}

// ---- A save file named on the command line ------------------------------------------------

// The editor started with the arguments, its standard error in its output: a notice stands
// there, below the banner, where the terminal would show it.
Options given(const std::vector<std::string> &arguments) {
  Options options;
  options.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  options.command = {editorPath()};
  options.command.insert(options.command.end(), arguments.begin(), arguments.end());
  return options;
}

// The first prompt answered by the name given: it stands where a typed name stands once typed.
std::string named(std::string_view name) { return banner() + prompt() + line(name); }

// The last line of the notice of arguments that were not used, on standard error.
const std::string noneUsed = "tsedit: none of the arguments was used (see tsedit --help)\n";

// Every file and folder in the workspace, by its path there, with its bytes (none for a folder).
std::map<std::string, Bytes> filesIn(const Workspace &workspace) {
  std::map<std::string, Bytes> files;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(workspace.dir())) {
    std::u8string path = entry.path().lexically_relative(workspace.dir()).generic_u8string();
    std::string name(path.begin(), path.end());
    files[name] = entry.is_directory() ? Bytes() : workspace.get(name);
  }
  return files;
}

// A name given is the answer to the first prompt, taken whole: spaces are part of it and it may
// be longer than a typed name's 64 characters; every message shows it whole. From there the
// dialogue is the typed one's, and later prompts are answered at the console. Two names, or an
// option that the editor does not know, are not used at all: a notice says so below the banner.
// Before --, an argument that begins with - is an option; after it, a name. Nothing but the save
// file is ever written, and only where the dialogue writes.
TEST_F(Flow, ASaveFileNamedOnTheCommandLineAnswersTheFirstPrompt) {
  const std::string spaced = "My Games/GAME.SV1";
  const std::string seventy = "SAVE-OF-THE-LONG-CAMPAIGN-" + std::string(40, 'X') + ".SV1";
  const std::string missing =
      "NO SUCH FOLDER, WITH ITS NAME GIVEN WHOLE AND LONGER THAN A FIELD/GAME.SV1";
  const std::string folder = "A FOLDER OF SAVES NAMED AT LENGTH, LONGER THAN A TYPED NAME CAN BE";
  const std::string shortFile = "Short Saves/TOO SHORT.SV1";
  ASSERT_EQ(seventy.size(), 70U);
  ASSERT_GT(folder.size(), 64U);
  workspace.folder("My Games");
  workspace.put(spaced, saveimage::build({.seed = 12, .title = "MY GAMES", .turn = 3}));
  workspace.put(seventy, saveimage::build({.seed = 13, .title = "SEVENTY", .turn = 70}));
  workspace.put("--help", saveimage::build({.seed = 14, .title = "NAMED --HELP", .turn = 2}));
  workspace.folder(folder);
  workspace.folder("Short Saves");
  workspace.put(shortFile, Bytes(10, 'S'));
  const std::string unknown = "tsedit: unknown option '-x'\n" + noneUsed;
  const std::string many = "tsedit: more than one save file named\n" + noneUsed;
  struct {
    const char *what;
    std::vector<std::string> arguments;
    std::string input;
    std::string output;
    int exitCode;
    int prestige = 1000; // GAME.SV1's after the run
  } const cases[] = {
      {"a name", {"GAME.SV1"}, "9\n", named("GAME.SV1") + menu(), 0},
      {"a name with a space",
       {spaced},
       "9\n",
       named(spaced) + support::menu("MY GAMES", 3, 500),
       0},
      {"a name of 70 characters",
       {seventy},
       "9\n",
       named(seventy) + support::menu("SEVENTY", 70, 500),
       0},
      {"a name leading to no file, then Enter",
       {"NOPE/GAME.SV1"},
       "\n",
       named("NOPE/GAME.SV1") + line("CANNOT FIND FILE NOPE/GAME.SV1 TRY AGAIN") + prompt(),
       255},
      {"a long name with spaces leading to no file, then a name typed",
       {missing},
       "GAME.SV1\n9\n",
       named(missing) + line("CANNOT FIND FILE " + missing + " TRY AGAIN") + prompt() + menu(),
       0},
      {"an empty name",
       {""},
       "\n",
       named("") + line("CANNOT FIND FILE  TRY AGAIN") + prompt(),
       255},
      {"choice 0 asks for the next name at the prompt",
       {spaced},
       "0\nGAME.SV1\n0\n\n",
       named(spaced) + support::menu("MY GAMES", 3, 500) + opened(title, 7, 1000) + banner() +
           prompt(),
       0},
      {"a folder, its name whole in the report",
       {folder},
       "",
       named(folder) + line("ERROR OPENING FILE " + folder) + line("FILE STATUS IS: +4613"),
       255},
      {"a file too short, its name whole in the report",
       {shortFile},
       "",
       named(shortFile) + line("ERROR READING FILE " + shortFile) + line("FILE STATUS IS: +4610"),
       255},
      {"two names", {"GAME.SV1", spaced}, "\n", banner() + many + prompt(), 0},
      {"an unknown option", {"-x", "GAME.SV1"}, "\n", banner() + unknown + prompt(), 0},
      {"an unknown option after the name, and a known one",
       {"GAME.SV1", "--no-backup", "-x"},
       "GAME.SV1\n9\n",
       banner() + unknown + prompt() + menu(),
       0},
      {"-- ends the options",
       {"--", "--help"},
       "9\n",
       named("--help") + support::menu("NAMED --HELP", 2, 500),
       0},
      {"two names after --", {"--", "--help", "GAME.SV1"}, "\n", banner() + many + prompt(), 0},
      {"--no-backup with a name",
       {"--no-backup", "GAME.SV1"},
       "1\n500\n9\n",
       named("GAME.SV1") + menu() + line("CURRENT PRESTEGE:01000") + line("ENTER NEW AMOUNT") +
           support::menu(title, 7, 500),
       0,
       500},
  };
  const std::map<std::string, Bytes> before = filesIn(workspace);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome outcome = run(workspace, c.input, given(c.arguments));
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    std::map<std::string, Bytes> expected = before;
    expected["GAME.SV1"] = game().prestige(static_cast<std::uint16_t>(c.prestige)).bytes;
    std::map<std::string, Bytes> after = filesIn(workspace);
    EXPECT_EQ(differences(expected["GAME.SV1"], after["GAME.SV1"]), "");
    EXPECT_TRUE(after == expected) << "another file was made or changed";
    workspace.put("GAME.SV1", game());
  }
}

// Arguments that are not used are none of them used, --no-backup neither: the first change of
// the opening makes its backup as it does without arguments.
TEST_F(Flow, ArgumentsNotUsedLeaveTheBackupOn) {
  struct {
    const char *what;
    std::vector<std::string> arguments;
    std::string notice;
  } const cases[] = {
      {"two names",
       {"--no-backup", "GAME.SV1", "GAME.SV2"},
       "tsedit: more than one save file named\n" + noneUsed},
      {"an unknown option",
       {"GAME.SV1", "--no-backup", "-x"},
       "tsedit: unknown option '-x'\n" + noneUsed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Workspace own;
    own.put("GAME.SV1", game());
    Outcome outcome = run(own, "GAME.SV1\n1\n500\n9\n", given(c.arguments));
    EXPECT_EQ(outcome.output, banner() + c.notice + prompt() + menu() +
                                  line("CURRENT PRESTEGE:01000") + line("ENTER NEW AMOUNT") +
                                  support::menu(title, 7, 500));
    EXPECT_EQ(outcome.exitCode, 0);
    std::vector<std::string> backups = own.backupsOf("GAME.SV1");
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(differences(game().bytes, own.get(backups[0])), "");
  }
}

} // namespace
