// tsedit.exe under wine, run as a player runs it: what Windows has of its own. The device names in
// any case, names typed in UTF-8, Ctrl-C, printing through the Windows spooler, and a unit edit on
// wine's console in a terminal, each compared with what the Linux program does where it does the
// same. The end-to-end tables of the Linux program run against tsedit.exe beside these
// (wine.cmake).
#include "editor_test.h"
#include "same_answers.h"
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <linux/fs.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace support;
using saveimage::Side;

constexpr int statusOfCtrlC = 0xC000013A & 0xFF; // STATUS_CONTROL_C_EXIT, as wine hands it on
const std::string wineRun = TSEDIT_SOURCE "/cmake/wine-run.sh"; // starts a program under wine
// Runs a program on its console and shows the console's state before and after it, and how it
// ended.
const std::string consoleState = TSEDIT_WINDOWS_BUILD "/tests/windows/tsedit_console_state.exe";

saveimage::Image game() {
  return saveimage::build(
      {.seed = 13,
       .title = "OPERATION WINTER ON WINDOWS",
       .emptyRosters = true,
       .units = {{Side::axis, 1, {"1ST GRENADIER BN", 87, 12, 40, 3, 15, 2, 6, 50}},
                 {Side::axis, 2, {"BELL\x07", 20, 21, 22, 23, 24, 25, 26, 50}}}});
}

// The Linux program, for what tsedit.exe must do alike.
Options onLinux(Options options = {}) {
  options.command = {TSEDIT_LINUX_BINARY};
  return options;
}

// Every test here, as in the tables run with them, needs wine and the Windows program
// (EditorTest skips it without them).
class OnWindows : public EditorTest {
protected:
  Workspace workspace;
  void SetUp() override {
    EditorTest::SetUp();
    if (IsSkipped())
      return;
    workspace.put("GAME.SV1", game());
  }
};

// "CON" and "PRN" are Windows' own device names, which match in any case; on Linux "con" is a
// file like any other.
TEST_F(OnWindows, TheConsoleDeviceNameMatchesInAnyCase) {
  const std::string listing = "GAME.SV1\n3\nY\n";
  Outcome upper = run(workspace, listing + "CON\n\n9\n");
  EXPECT_EQ(upper.output, run(workspace, listing + "CON\n\n9\n", onLinux()).output);
  for (std::string_view name : {"con", "Con", "cON"}) {
    Outcome outcome = run(workspace, listing + std::string(name) + "\n\n9\n");
    EXPECT_EQ(outcome.output, upper.output) << name;
    EXPECT_EQ(outcome.exitCode, 0) << name;
    EXPECT_FALSE(workspace.exists(name)) << name;
  }
}

TEST_F(OnWindows, ATypedNameIsTheNameInUtf8) {
  const std::string name = "CAF\xc3\x89.SV1"; // CAFÉ.SV1
  workspace.put(name, game());
  Outcome outcome = run(workspace, name + "\n3\nY\nLISTE-\xc3\x89.TXT\n9\n");
  Outcome reference = run(workspace, name + "\n3\nY\nLISTE-\xc3\x89-2.TXT\n9\n", onLinux());
  EXPECT_EQ(outcome.output, reference.output);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(workspace.get("LISTE-\xc3\x89.TXT"), workspace.get("LISTE-\xc3\x89-2.TXT"));
  EXPECT_FALSE(workspace.get("LISTE-\xc3\x89.TXT").empty());
}

// A name that a script gives in bytes that are not UTF-8 is read in code page 437, the game's own,
// as the script's unit names are: CAFÉ.SV1 written in code page 437 (É is 0x90) names CAFÉ.SV1,
// and written in code page 1252 (0xC9, a box corner in 437) names CAF╔.SV1, another file. A
// listing's name is read alike.
TEST_F(OnWindows, AScriptsNameIsUtf8OrElseCodePage437) {
  const saveimage::Image corner = saveimage::build({.seed = 14, .title = "A CORNER"});
  workspace.put("CAF\xc3\x89.SV1", game());     // CAFÉ.SV1
  workspace.put("CAF\xe2\x95\x94.SV1", corner); // CAF╔.SV1
  struct {
    const char *what;
    std::string name;
    const char *title;
  } const cases[] = {
      {"UTF-8", "CAF\xc3\x89.SV1", "OPERATION WINTER ON WINDOWS"},
      {"code page 437", "CAF\x90.SV1", "OPERATION WINTER ON WINDOWS"},
      {"code page 1252", "CAF\xc9.SV1", "A CORNER"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Outcome outcome = run(workspace, c.name + "\n9\n");
    EXPECT_EQ(outcome.output, opened(c.title, 4, 500));
    EXPECT_EQ(outcome.exitCode, 0);
  }
  EXPECT_EQ(run(workspace, "CAF\x90.SV1\n3\nY\nLISTE-\x90.TXT\n\n9\n").exitCode, 0);
  EXPECT_EQ(run(workspace, "CAF\xc3\x89.SV1\n3\nY\nLISTE.TXT\n\n9\n").exitCode, 0);
  EXPECT_EQ(workspace.get("LISTE-\xc3\x89.TXT"), workspace.get("LISTE.TXT"));
  EXPECT_FALSE(workspace.get("LISTE.TXT").empty());
}

// The answers to arguments are the Linux program's, byte for byte, standard error among them,
// but for the guide that the help points to: the README.txt of the zip. /? asks for help too,
// but after -- it is a name, as every argument is there.
TEST_F(OnWindows, ArgumentsAreAnsweredAsOnLinux) {
  struct {
    std::vector<std::string> arguments;
    std::vector<std::string> onLinux; // the Linux program's arguments with the same answer
  } const cases[] = {
      {{"--help"}, {"--help"}},
      {{"/?"}, {"--help"}},
      {{"--version"}, {"--version"}},
      {{"GAME.SV1", "/?"}, {"GAME.SV1", "--help"}},
      {{"-x", "GAME.SV1"}, {"-x", "GAME.SV1"}},
      {{"GAME.SV1", "GAME.SV2"}, {"GAME.SV1", "GAME.SV2"}},
      {{"--", "/?"}, {"--", "/?"}},
      {{"NOPE.SV1"}, {"NOPE.SV1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    Options windows;
    windows.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"}; // standard error in the output
    windows.command = {editorPath()};
    windows.command.insert(windows.command.end(), c.arguments.begin(), c.arguments.end());
    Options linuxProgram = windows;
    linuxProgram.command = {TSEDIT_LINUX_BINARY};
    linuxProgram.command.insert(linuxProgram.command.end(), c.onLinux.begin(), c.onLinux.end());
    Outcome outcome = run(workspace, "\n", windows);
    Outcome reference = run(workspace, "\n", linuxProgram);
    std::string expected = reference.output;
    const std::string manual = "See the manual: man tsedit, or man ./tsedit.1 from a release "
                               "tarball.";
    if (std::size_t page = expected.find(manual); page != std::string::npos)
      expected.replace(page, manual.size(), "See README.txt.");
    EXPECT_EQ(outcome.output, expected);
    EXPECT_EQ(outcome.exitCode, reference.exitCode);
  }
}

// Ctrl-C while the editor waits ends the run at once with the item unwritten, as the console's
// own handler ends a program. (Wine turns the signal into the console's Ctrl-C event.)
TEST_F(OnWindows, CtrlCEndsTheRunWithNothingWritten) {
  Bytes before = workspace.get("GAME.SV1");
  Process windows(workspace);
  windows.send("GAME.SV1\n5\n1\nPANZER\n");
  windows.waitFor("0001 1ST GRENADIER BN");
  ::kill(windows.pid(), SIGINT);
  // The event reaches the editor on a thread of its own: the input stays open until it has ended.
  EXPECT_THROW(windows.waitFor("UNIT CHANGED"), std::runtime_error);
  Outcome outcome = windows.finish();
  EXPECT_EQ(outcome.exitCode, statusOfCtrlC) << "signal " << outcome.signal;
  EXPECT_EQ(workspace.get("GAME.SV1"), before);
}

// A read-only file (attrib +r; on the host, no write bit) is refused alike as a listing and as a
// save file, each with its status and every byte kept, as the Linux program refuses a file that
// nobody may write. Wine run by root opens such a file for writing: the editor's own refusal is
// what is tried then, and the system's for any other user.
TEST_F(OnWindows, AReadOnlyFileIsRefusedAsAListingAsItIsAsASaveFile) {
  struct {
    const char *what;
    const char *readOnly; // the file made read-only
    const char *answers;
  } const cases[] = {
      {"a listing onto it", "KEPT.TXT", "GAME.SV1\n3\nY\nKEPT.TXT\n9\n"},
      {"the save file", "GAME.SV1", "GAME.SV1\n9\n"},
  };
  constexpr auto readOnly = std::filesystem::perms::owner_read |
                            std::filesystem::perms::group_read |
                            std::filesystem::perms::others_read;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Workspace windows;
    Workspace reference;
    for (const Workspace *place : {&windows, &reference}) {
      place->put("GAME.SV1", game());
      place->put("KEPT.TXT", std::string_view("A LISTING OF BEFORE\r\n"));
      std::filesystem::permissions(place->path(c.readOnly), readOnly);
    }
    Outcome outcome = run(windows, c.answers);
    Outcome expected = run(reference, c.answers, onLinux());
    EXPECT_EQ(outcome.output, expected.output);
    EXPECT_EQ(outcome.exitCode, expected.exitCode);
    EXPECT_NE(outcome.output.find("FILE STATUS IS: "), std::string::npos) << outcome.output;
    EXPECT_EQ(differences(game().bytes, windows.get("GAME.SV1")), "");
    EXPECT_EQ(windows.text("KEPT.TXT"), "A LISTING OF BEFORE\r\n");
  }
}

// A program of the host changes the save file between two answers: under wine the editor's share
// mode keeps out Windows programs only (nor would it keep out another wine server's, or another
// computer's on a share that Windows does not serve). The name must still lead to the file opened,
// at the size it had, unchanged since the editor knew it: if not, nothing is written, the run ends
// with a write failure, and every file is as the other program left it. A change in place is seen
// by the time of the last write, which the file system's clock moves on first.
TEST_F(OnWindows, AFileTheHostChangedBetweenTwoAnswersIsNotWritten) {
  const saveimage::Image image = game();
  const std::size_t prestigeAt = image.bytes.size() - layout::prestigeDistance;
  const std::size_t valueAt =
      saveimage::unitOffset(image.bytes.size(), Side::axis, 1) + saveimage::at::am;
  enum class Dialogue : std::uint8_t { prestige, unit };
  struct {
    const char *what;
    std::function<void(const Workspace &)> change;
    const char *status;
    Dialogue dialogue = Dialogue::prestige;
  } const cases[] = {
      {"renamed away",
       [](const Workspace &w) { std::filesystem::rename(w.path("GAME.SV1"), w.path("GAME.SV2")); },
       "+4605"},
      {"renamed away and copied back",
       [](const Workspace &w) {
         std::filesystem::rename(w.path("GAME.SV1"), w.path("GAME.SV2"));
         std::filesystem::copy_file(w.path("GAME.SV2"), w.path("GAME.SV1"));
       },
       "+4605"},
      {"replaced by a copy, a backup link kept",
       [](const Workspace &w) {
         std::filesystem::create_hard_link(w.path("GAME.SV1"), w.path("BACKUP"));
         std::filesystem::copy_file(w.path("GAME.SV1"), w.path("NEW"));
         std::filesystem::rename(w.path("NEW"), w.path("GAME.SV1"));
       },
       "+4605"},
      {"grown by a byte",
       [](const Workspace &w) {
         std::ofstream(w.path("GAME.SV1"), std::ios::binary | std::ios::app) << 'x';
       },
       "+4610"},
      {"cut short, the prestige still in it",
       [](const Workspace &w) { std::filesystem::resize_file(w.path("GAME.SV1"), 29000); },
       "+4610"},
      {"the prestige written in place, the same length",
       [&](const Workspace &w) {
         ASSERT_TRUE(w.clockPast("GAME.SV1"));
         w.putAt("GAME.SV1", prestigeAt, {0x39, 0x05});
       },
       "+4605"},
      {"a value of the unit being entered, written in place",
       [&](const Workspace &w) {
         ASSERT_TRUE(w.clockPast("GAME.SV1"));
         w.putAt("GAME.SV1", valueAt, {99});
       },
       "+4605", Dialogue::unit},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Workspace place;
    place.put("GAME.SV1", image);
    auto change = [&] { c.change(place); };
    std::vector<Step> steps = {{"GAME.SV1\n1\n", "ENTER NEW AMOUNT"}, {"700\n9\n", "", change}};
    std::string shown = line("CURRENT PRESTEGE:00500") + line("ENTER NEW AMOUNT");
    if (c.dialogue == Dialogue::unit) {
      const std::string unitLine = "0001 1ST GRENADIER BN     87 12 40 03 15 02 06";
      steps = {{"GAME.SV1\n5\n1\n", unitLine}, {"PANZER\n55\n\n\n\n\n\n\n0\n9\n", "", change}};
      shown = line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT") +
              line("#### NAME                 ST AM EN SR EX KI TR") + line(unitLine);
    }
    Outcome outcome = run(place, steps);
    Workspace reference; // the files as the change alone leaves them
    reference.put("GAME.SV1", image);
    c.change(reference);
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(outcome.output, opened("OPERATION WINTER ON WINDOWS", 4, 500) + shown +
                                  line("ERROR WRITING FILE GAME.SV1") +
                                  line(std::string("FILE STATUS IS: ") + c.status));
    for (const char *name : {"GAME.SV1", "GAME.SV2", "BACKUP"})
      EXPECT_EQ(differences(reference.get(name), place.get(name)), "") << name;
    EXPECT_EQ(place.backupsOf("GAME.SV1"), std::vector<std::string>{});
  }
}

// The editor's own write moves the time of the file's last write: it takes the new time once the
// write is on the disk, so that its next change is made; a program of the host that writes in
// place after it is seen at the next change, which is refused. Both changes on Linux alike.
TEST_F(OnWindows, AChangeOfTheHostAfterTheEditorsOwnWriteIsSeen) {
  const saveimage::Image image = game();
  const std::size_t valueAt =
      saveimage::unitOffset(image.bytes.size(), Side::axis, 2) + saveimage::at::am;
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed after the first write" : "left alone");
    Workspace windows;
    Workspace reference;
    for (const Workspace *w : {&windows, &reference})
      w->put("GAME.SV1", image);
    auto steps = [&](const Workspace &w) {
      auto change = [&w, changed, valueAt] {
        if (changed) {
          ASSERT_TRUE(w.clockPast("GAME.SV1"));
          w.putAt("GAME.SV1", valueAt, {77});
        }
      };
      return std::vector<Step>{{"GAME.SV1\n1\n", "ENTER NEW AMOUNT"},
                               {"700\n", "9-QUIT"},
                               {"2\n", "ENTER NEW TURN"},
                               {"9\n9\n", "", change}};
    };
    Outcome outcome = run(windows, steps(windows));
    Outcome expected = run(reference, steps(reference), onLinux());
    EXPECT_EQ(outcome.output, expected.output);
    EXPECT_EQ(outcome.exitCode, changed ? 255 : 0);
    EXPECT_EQ(expected.exitCode, outcome.exitCode);
    EXPECT_EQ(outcome.output.find("FILE STATUS IS: +4605") != std::string::npos, changed)
        << outcome.output;
    saveimage::Image after = game().prestige(700);
    if (changed)
      after.bytes[valueAt] = 77;
    else
      after.turn(9);
    EXPECT_EQ(differences(after.bytes, windows.get("GAME.SV1")), "");
    std::vector<std::string> backups = windows.backupsOf("GAME.SV1");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(differences(image.bytes, windows.get(backups[0])), "");
  }
}

// ---- Printing through the Windows spooler -------------------------------------------------

// A wine prefix of its own, whose default printer hands every job to `cat > printed` in the
// folder the editor runs in.
class WindowsSpooler : public OnWindows {
protected:
  static constexpr const char *prefix = TSEDIT_WINE_PREFIX "-printer";
  static constexpr const char *installer =
      TSEDIT_WINDOWS_BUILD "/tests/windows/tsedit_test_printer.exe";
  Options options;

  void SetUp() override {
    OnWindows::SetUp();
    if (IsSkipped())
      return;
    if (!std::filesystem::exists(installer))
      GTEST_SKIP() << "no " << installer << ": the Windows build's tests build it";
    Ran installed = capture({"env", std::string("WINEPREFIX=") + prefix, "WINEDEBUG=-all", "sh",
                             wineRun, installer, "|cat > printed"});
    ASSERT_EQ(installed.status, 0);
    options.env = {std::string("TSEDIT_WINE_PREFIX=") + prefix};
  }
  void TearDown() override {
    capture({"env", std::string("WINEPREFIX=") + prefix, "wineserver", "-k"});
  }
};

// What reaches the printer is what the Linux program writes to a listing file.
TEST_F(WindowsSpooler, PrnPrintsTheListingLinesAsTheyAreInAnyCase) {
  const std::string toFile = run(workspace, "GAME.SV1\n3\nY\nLIST.TXT\n9\n", onLinux()).output;
  for (std::string_view name : {"PRN", "prn"}) {
    std::filesystem::remove(workspace.path("printed"));
    Outcome outcome = run(workspace, "GAME.SV1\n3\nY\n" + std::string(name) + "\n9\n", options);
    EXPECT_EQ(outcome.output, toFile) << name;
    EXPECT_EQ(outcome.exitCode, 0) << name;
    EXPECT_EQ(workspace.get("printed"), workspace.get("LIST.TXT")) << name;
  }
  EXPECT_NE(workspace.get("printed").size(), 0u);
}

// ---- On wine's console --------------------------------------------------------------------

// The Windows program as Windows names it.
std::string windowsPath(std::string program) {
  std::replace(program.begin(), program.end(), '/', '\\');
  return "Z:" + program;
}

// A save file dropped onto tsedit.exe in Explorer: Windows starts the program with the file's
// whole path in double quotes, spaces and letters beyond ASCII inside, and the C runtime hands
// it on as one argument, which answers the first prompt.
TEST_F(OnWindows, ASaveFileDroppedOntoTheProgramIsOpened) {
  const std::string helper = TSEDIT_WINDOWS_BUILD "/tests/windows/tsedit_drop.exe";
  if (!std::filesystem::exists(helper))
    GTEST_SKIP() << "no " << helper << ": the Windows build's tests build it";
  const std::string save = "Zo\xc3\xab Smith/Saved Games/GAME.SV1"; // Zoë
  workspace.folder("Zo\xc3\xab Smith");
  workspace.folder("Zo\xc3\xab Smith/Saved Games");
  workspace.put(save, game());
  const std::string dropped = windowsPath(workspace.path(save));
  Options options;
  options.env = {"WINEPREFIX=" TSEDIT_WINE_PREFIX, "WINEDEBUG=-all"};
  options.command = {"sh", wineRun, helper, windowsPath(TSEDIT_WINDOWS_BUILD "/app/tsedit.exe"),
                     dropped};
  Outcome outcome = run(workspace, "1\n700\n9\n", options);
  const std::string title = "OPERATION WINTER ON WINDOWS";
  EXPECT_EQ(outcome.output, banner() + prompt() + line(dropped) + menu(title, 4, 500) +
                                line("CURRENT PRESTEGE:00500") + line("ENTER NEW AMOUNT") +
                                menu(title, 4, 700));
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(differences(game().prestige(700).bytes, workspace.get(save)), "");
}

// A name longer than Windows' classic limit of 260 characters (MAX_PATH) is opened, changed and
// backed up, as Windows does with \\?\ or with long paths enabled (the manifest asks for them;
// wine has no such limit): one of 250 characters, whose backup's name passes 260, and one of 380,
// as a relative name and in the form \\?\ with the whole path. Each is given on the command line
// (a typed name has 64 characters at most).
TEST_F(OnWindows, ALongNameIsOpenedAndItsBackupMade) {
  const std::string a(120, 'A');
  const std::string b(120, 'B');
  const std::string c(120, 'C');
  workspace.folder(a);
  workspace.folder(a + "/" + b);
  workspace.folder(a + "/" + b + "/" + c);
  const std::string deep = a + "/" + b + "/" + c + "/GAME.SV1";
  struct {
    const char *what;
    std::string save;     // in the workspace
    std::string argument; // the name given
  } const cases[] = {
      {"250 characters", a + "/" + b + "/GAME.SV1", a + "/" + b + "/GAME.SV1"},
      {"380 characters", deep, deep},
      {"the whole path after \\\\?\\", deep, "\\\\?\\" + windowsPath(workspace.path(deep))},
  };
  const std::string title = "OPERATION WINTER ON WINDOWS";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    workspace.put(c.save, game());
    Options options;
    options.command = {editorPath(), c.argument};
    Outcome outcome = run(workspace, "1\n700\n9\n", options);
    EXPECT_EQ(outcome.output, banner() + prompt() + line(c.argument) + menu(title, 4, 500) +
                                  line("CURRENT PRESTEGE:00500") + line("ENTER NEW AMOUNT") +
                                  menu(title, 4, 700));
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(differences(game().prestige(700).bytes, workspace.get(c.save)), "");
    std::vector<std::string> backups = workspace.backupsOf(c.save);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(differences(game().bytes, workspace.get(backups[0])), "");
    std::filesystem::remove(workspace.path(backups[0]));
  }
}

// Makes the folder one that the editor may not write in: no write permission, and for root, who
// writes in any folder, immutable too. "" when it is so, else why not.
std::string readOnlyFolder(const std::string &dir) {
  std::filesystem::permissions(dir,
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  if (::geteuid() != 0)
    return "";
  int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  bool immutable = folder >= 0 && ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0);
  int error = errno;
  if (folder >= 0)
    ::close(folder);
  return immutable ? ""
                   : "root writes in any folder, and this one cannot be made immutable: " +
                         std::string(std::strerror(error));
}

// The same folder writable again.
void writableFolder(const std::string &dir) {
  int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  if (folder >= 0 && ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & FS_IMMUTABLE_FL) != 0) {
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
  }
  if (folder >= 0)
    ::close(folder);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

// A save file's backup is named after the save file's name as Windows takes it, beside it:
// GAME.SV1. and GAME.SV1 with spaces after it (given on the command line: a typed name ends at
// its first space) open GAME.SV1, and their backup is GAME.SV1's, not GAME.SV1..STAMP.BAK, while
// the messages show the name as it was given. Where the backup's names of the minute are taken,
// the next number is its; in a folder that the editor may not write in nothing is written, and the
// failure names the backup by the name it was to have. Every file of the folder is compared after
// the run.
TEST_F(OnWindows, ABackupIsNamedAfterTheSaveFileAsWindowsTakesItsName) {
  enum class Folder : std::uint8_t { writable, namesTaken, readOnly };
  struct {
    const char *what;
    std::string name;
    bool given; // on the command line, not typed
    Folder folder = Folder::writable;
  } const cases[] = {
      {"as it is", "GAME.SV1", false},
      {"a dot after it", "GAME.SV1.", false},
      {"dots after it", "GAME.SV1...", false},
      {"through a folder and back, a dot after it", "SAVES\\..\\GAME.SV1.", false},
      {"a space after it", "GAME.SV1 ", true},
      {"dots and spaces after it", "GAME.SV1. . ", true},
      {"a dot after it, the backup's names of the minute taken", "GAME.SV1.", false,
       Folder::namesTaken},
      {"a dot after it, in a folder that may not be written", "GAME.SV1.", false, Folder::readOnly},
  };
  const std::string title = "OPERATION WINTER ON WINDOWS";
  const std::string change = line("CURRENT PRESTEGE:00500") + line("ENTER NEW AMOUNT");
  std::string notRun;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Workspace place;
    place.put("GAME.SV1", game());
    place.folder("SAVES");
    std::map<std::string, Bytes> expected = place.files();
    std::string lastTaken;
    if (c.folder == Folder::namesTaken) {
      std::time_t now = std::time(nullptr);
      for (int second = 0; second < 60; ++second) {
        lastTaken = "GAME.SV1." + localStamp(now + second) + ".BAK";
        place.put(lastTaken, std::string_view(lastTaken));
        expected[lastTaken] = place.get(lastTaken);
      }
    }
    if (c.folder == Folder::readOnly) {
      std::string why = readOnlyFolder(place.dir());
      if (!why.empty()) {
        writableFolder(place.dir());
        notRun = why;
        continue;
      }
    }
    Options options;
    if (c.given)
      options.command = {editorPath(), c.name};
    std::string before = localStamp();
    Outcome outcome = run(place, c.given ? "1\n700\n9\n" : c.name + "\n1\n700\n9\n", options);
    std::string after = localStamp();
    if (c.folder == Folder::readOnly)
      writableFolder(place.dir());
    if (c.folder == Folder::namesTaken) {
      ASSERT_GT(lastTaken, "GAME.SV1." + after) << "the names taken ran out";
    }
    // A line on the console drops the spaces at its end, the given name's too.
    std::string start = c.given ? banner() + prompt() + line(trimmed(c.name)) + menu(title, 4, 500)
                                : opened(title, 4, 500);
    std::vector<std::string> made;
    for (const std::string &backup : place.backupsOf("GAME.SV1")) {
      if (expected.count(backup) == 0)
        made.push_back(backup);
    }
    if (c.folder == Folder::readOnly) {
      std::regex failed("ERROR WRITING FILE (.*)\\.(\\d{8}-\\d{6})\\.BAK\r\n");
      std::smatch named;
      if (!std::regex_search(outcome.output, named, failed)) {
        ADD_FAILURE() << "no backup named: " << outcome.output;
        continue;
      }
      EXPECT_EQ(named[1], "GAME.SV1");
      EXPECT_TRUE(named[2] >= before && named[2] <= after) << named[2];
      EXPECT_EQ(outcome.output, start + change +
                                    line(named[0].str().substr(0, named[0].length() - 2)) +
                                    line("FILE STATUS IS: +4613"));
      EXPECT_EQ(outcome.exitCode, 255);
      EXPECT_EQ(made, std::vector<std::string>{});
    } else {
      EXPECT_EQ(outcome.output, start + change + menu(title, 4, 700));
      EXPECT_EQ(outcome.exitCode, 0);
      if (made.size() != 1) {
        ADD_FAILURE() << made.size() << " backups made beside " << place.files().size() - 1
                      << " files";
        continue;
      }
      std::string number = c.folder == Folder::namesTaken ? "-2" : "";
      std::string stamp = made[0].substr(9, 15);
      EXPECT_TRUE(stamp >= before && stamp <= after) << made[0];
      EXPECT_EQ(made[0], "GAME.SV1." + stamp + number + ".BAK");
      expected[made[0]] = game().bytes;
      expected["GAME.SV1"] = game().prestige(700).bytes;
    }
    EXPECT_EQ(place.files(), expected);
  }
  if (!notRun.empty())
    GTEST_SKIP() << "the row of a folder that may not be written: " << notRun;
}

// The arguments are read in UTF-16, as Windows keeps them, and split as the C runtime splits the
// command line: a name beyond ASCII is the file of that name, even where the ANSI code page is not
// UTF-8 (Windows 10 before 1903), whose best fit would make the omega an O, another file here. An
// argument that is not valid UTF-16 (half of a surrogate pair alone) names no file: not the one
// whose name holds U+FFFD, into which a conversion with replacement would turn it. The names are
// given as their UTF-16 units (tsedit_drop -u), whatever the locale wine runs in.
TEST_F(OnWindows, ArgumentsAreReadAsTheSystemKeepsThem) {
  const std::string helper = TSEDIT_WINDOWS_BUILD "/tests/windows/tsedit_drop.exe";
  if (!std::filesystem::exists(helper))
    GTEST_SKIP() << "no " << helper << ": the Windows build's tests build it";
  const saveimage::Image omega = saveimage::build({.seed = 15, .title = "OMEGA"});
  const saveimage::Image replaced = saveimage::build({.seed = 16, .title = "REPLACED"});
  workspace.put("\xce\xa9MEGA SAVE.SV1", omega); // ΩMEGA SAVE.SV1
  workspace.put("OMEGA SAVE.SV1", game());
  workspace.put("Zo\xef\xbf\xbd.SV1", replaced); // Zo and U+FFFD
  const std::string notFound =
      line("Zo*.SV1") + line("CANNOT FIND FILE Zo*.SV1 TRY AGAIN") + prompt();
  struct {
    const char *what;
    std::string units; // the argument's UTF-16 units
    std::string answers;
    std::string shown; // after the prompt
    int exitCode;
  } const cases[] = {
      {"an omega and a space", "3A9,4D,45,47,41,20,53,41,56,45,2E,53,56,31", "9\n",
       line("\xce\xa9MEGA SAVE.SV1") + menu("OMEGA", 4, 500), 0},
      {"half of a pair alone", "5A,6F,D800,2E,53,56,31", "\n", notFound, 255},
      {"the second half alone", "5A,6F,DC00,2E,53,56,31", "\n", notFound, 255},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Options options;
    options.env = {"WINEPREFIX=" TSEDIT_WINE_PREFIX, "WINEDEBUG=-all"};
    options.command = {"sh", wineRun, helper, windowsPath(TSEDIT_WINDOWS_BUILD "/app/tsedit.exe"),
                       "-u", c.units};
    Outcome outcome = run(workspace, c.answers, options);
    EXPECT_EQ(outcome.output, banner() + prompt() + c.shown);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
  }
  EXPECT_EQ(differences(omega.bytes, workspace.get("\xce\xa9MEGA SAVE.SV1")), "");
  EXPECT_EQ(differences(game().bytes, workspace.get("OMEGA SAVE.SV1")), "");
  EXPECT_EQ(differences(replaced.bytes, workspace.get("Zo\xef\xbf\xbd.SV1")), "");
}

// On wine's console in a tmux window of 80 columns and 25 lines, started through cmd as from a
// Command Prompt. (Started straight from a Unix terminal, tsedit.exe is alone on its console, as
// after a double click, and waits for Enter at its end.)
Options onTerminal(Options options = {}) {
  options.console = Console::terminal;
  options.env = {"WINEPREFIX=" TSEDIT_WINE_PREFIX, "WINEDEBUG=-all"};
  options.command = {"sh", wineRun, "cmd", "/c",
                     windowsPath(TSEDIT_WINDOWS_BUILD "/app/tsedit.exe")};
  return options;
}

// The screen's lines from the first that holds the text on.
std::vector<std::string> linesFrom(const std::string &screen, const std::string &text) {
  std::vector<std::string> lines = linesOf(screen);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) {
      std::vector<std::string> from(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
      for (std::string &line : from)
        line.erase(line.find_last_not_of(' ') + 1);
      return from;
    }
  }
  return {};
}

// Wine's console takes the terminal's keys one by one, once it has set the terminal's modes: no
// line editing, no echo. A line typed before then reaches it with a line feed for Enter, which it
// does not take as Enter; so a test types only when the modes are set, as well as the prompt shown.
bool waitForWinesConsole(Terminal &window) {
  return window.waitUntil([&] {
    std::vector<std::string> modes = terminalModes(window.tty());
    auto has = [&](std::string_view mode) {
      return std::find(modes.begin(), modes.end(), mode) != modes.end();
    };
    return has("-icanon") && has("-echo");
  });
}

// What /proc shows of a process: the fields of its stat line after its name (state, parent, group,
// session, terminal, the terminal's foreground group, ...); empty once it is gone.
std::vector<std::string> statFields(const std::string &path) {
  std::ifstream file(path + "/stat");
  std::string line;
  std::getline(file, line);
  std::vector<std::string> fields;
  std::istringstream after(line.substr(std::min(line.size(), line.rfind(')') + 1)));
  for (std::string field; after >> field;)
    fields.push_back(field);
  return fields;
}

// The processes of a process group, each with its threads.
using Threads = std::map<int, std::set<int>>;
Threads threadsOfGroup(int group) {
  Threads threads;
  for (const auto &process : std::filesystem::directory_iterator("/proc")) {
    int pid = std::atoi(process.path().filename().c_str());
    std::vector<std::string> fields = statFields(process.path());
    if (pid <= 0 || fields.size() < 3 || std::atoi(fields[2].c_str()) != group)
      continue;
    std::error_code gone;
    for (const auto &task : std::filesystem::directory_iterator(process.path() / "task", gone))
      threads[pid].insert(std::atoi(task.path().filename().c_str()));
  }
  return threads;
}

std::string taskPath(int pid, int tid) {
  return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
}

// Whether a SIGINT shows in one of a thread's masks, as /proc has them ("SigPnd:", "ShdPnd:"...).
bool interruptIn(int pid, int tid, std::initializer_list<std::string_view> masks) {
  return (signalsShown(taskPath(pid, tid), masks) & signalBit(SIGINT)) != 0;
}

// A SIGINT in a thread's hand: pending for it or for its process, or blocked, as wine blocks it
// while its handler makes the thread that answers the console's control event.
bool holdsInterrupt(int pid, int tid) {
  return interruptIn(pid, tid, {"SigPnd:", "ShdPnd:", "SigBlk:"});
}

// Ctrl-C typed on wine's console, the editor answering it last. Wine leaves the terminal's isig
// on, so the key is the kernel's SIGINT to the terminal's foreground process group: to wine's
// start.exe (the window's program, which runs the one it was given and ends when that ends), its
// console host and desktop, and the programs on the console. Each makes a thread of its own to
// answer it. Where start.exe's program ends while start.exe's thread is still being made, that
// thread's link to the wine server fails: "wine client error:..." on the screen, and start.exe
// ends with 1 or is killed by the wine server. So the editor is stopped first, and continued once
// every other process of the group has answered the key: none holds a SIGINT, and none has a
// thread that it did not have before. The editor must not be the window's own program (started
// alone on its console): tmux continues a window's program that stops.
void typeCtrlCForTheEditorLast(Process &editor) {
  Terminal &window = *editor.terminal();
  std::vector<std::string> program = statFields("/proc/" + std::to_string(editor.pid()));
  ASSERT_GE(program.size(), 6u);
  int group = std::atoi(program[5].c_str()); // the terminal's foreground process group
  int editorPid = 0;
  for (const auto &[pid, threads] : threadsOfGroup(group)) {
    std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
    std::string name;
    std::getline(command, name, '\0');
    if (name.ends_with("\\tsedit.exe"))
      editorPid = pid;
  }
  ASSERT_GT(editorPid, 0) << "no tsedit.exe in the terminal's process group " << group;
  ASSERT_EQ(::kill(editorPid, SIGSTOP), 0);
  struct Continued {
    int pid;
    ~Continued() { ::kill(pid, SIGCONT); } // however the wait ends
  } const continued{editorPid};
  auto stopped = [&] {
    Threads threads = threadsOfGroup(group);
    return std::all_of(threads[editorPid].begin(), threads[editorPid].end(), [&](int tid) {
      std::vector<std::string> fields = statFields(taskPath(editorPid, tid));
      return fields.empty() || fields[0] == "T";
    });
  };
  ASSERT_TRUE(window.waitUntil(stopped));
  Threads before = threadsOfGroup(group);
  window.keys({"C-c"});
  auto othersAnswered = [&] {
    Threads now = threadsOfGroup(group);
    if (now[editorPid].empty() || !interruptIn(editorPid, *now[editorPid].begin(), {"ShdPnd:"}))
      return false; // the key has not come yet: the kernel sends it to the whole group at once
    for (const auto &[pid, threads] : now) {
      for (int tid : threads) {
        if (pid != editorPid && (before[pid].count(tid) == 0 || holdsInterrupt(pid, tid)))
          return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(window.waitUntil(othersAnswered)) << window.screen();
}

// One unit edit as a player types it, up to its last entry; then Ctrl-C, or Enter and the end.
// Returns the screen as the edit ended, or as Ctrl-C ended the run.
std::string editUnit(Process &editor, bool interrupt, bool onWinesConsole) {
  Terminal &window = *editor.terminal();
  EXPECT_TRUE(window.waitFor("OR PRESS ENTER TO QUIT")) << window.screen();
  if (onWinesConsole) {
    EXPECT_TRUE(waitForWinesConsole(window)) << window.screen();
  }
  window.line("GAME.SV1");
  EXPECT_TRUE(window.waitFor("9-QUIT")) << window.screen();
  window.line("5");
  EXPECT_TRUE(window.waitFor("0=EXIT")) << window.screen();
  window.line("1");
  // The name's field is up once the cursor stands at its first cell (wine shows the highlight as
  // swapped colours, not as reverse video).
  EXPECT_TRUE(window.waitUntil([&] { return window.cursor().first == 6; })) << window.screen();
  window.type("PANZER \xc3\x89"); // a typed glyph is stored as its byte: É is 144
  window.keys({"BSpace", "Left", "Right"});
  window.type("\xc3\x89LITE BATTERY");
  window.keys({"Enter", "9", "Enter"});                     // the name; ST
  window.type("34");                                        // AM
  window.keys({"Enter", "Enter"});                          // EN kept
  window.type("7");                                         // SR
  window.keys({"Enter", "1", "BSpace", "8", "8", "Enter"}); // EX
  EXPECT_TRUE(window.waitFor("07 88")) << window.screen();  // at the last entry
  if (interrupt) {
    if (onWinesConsole)
      typeCtrlCForTheEditorLast(editor);
    else
      window.keys({"C-c"});
    editor.finish();
    return window.screen();
  }
  window.keys({"Enter", "6", "5", "Enter"}); // KI kept; TR
  EXPECT_TRUE(window.waitFor("UNIT CHANGED")) << window.screen();
  std::string shown = window.screen();
  window.line("0");
  EXPECT_TRUE(window.waitUntil([&] {
    std::string now = window.screen();
    return now.find("9-QUIT") != std::string::npos && now.find("UNIT CHANGED") == std::string::npos;
  })) << window.screen();
  window.line("9");
  editor.finish();
  return shown;
}

TEST_F(OnWindows, AUnitEditOnWinesConsoleIsTheLinuxProgramsEdit) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Workspace reference;
  reference.put("GAME.SV1", game());
  Process linuxEditor(reference, onLinux(onTerminal()));
  Process windowsEditor(workspace, onTerminal());
  std::string linuxScreen = editUnit(linuxEditor, false, false);
  std::string windowsScreen = editUnit(windowsEditor, false, true);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(differences(reference.get("GAME.SV1"), workspace.get("GAME.SV1")), "");
  EXPECT_NE(differences(game().bytes, workspace.get("GAME.SV1")), "");
  Bytes saved = workspace.get("GAME.SV1");
  EXPECT_EQ(saved[saveimage::unitOffset(saved.size(), Side::axis, 1) + saveimage::at::name + 7],
            144);
  std::vector<std::string> shown = linesFrom(windowsScreen, "#### NAME");
  ASSERT_GE(shown.size(), 2u) << windowsScreen;
  EXPECT_EQ(shown[1], "0001 PANZER \xc3\x89LITE BATTERY 09 34 40 07 88 02 65");
  std::vector<std::string> linuxShown = linesFrom(linuxScreen, "#### NAME");
  shown.resize(std::min(shown.size(), linuxShown.size()));
  linuxShown.resize(shown.size());
  EXPECT_EQ(shown, linuxShown);
}

// The run ends with the entry drawn as it came, as on Linux, and nothing written. Started by a
// program that stays on the console through Ctrl-C and shows how the editor ended, as a Command
// Prompt of Windows stays: wine's cmd ends at once at Ctrl-C, and its window with it, before the
// editor has ended.
TEST_F(OnWindows, CtrlCOnWinesConsoleLeavesTheUnitUnwritten) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  if (!std::filesystem::exists(consoleState))
    GTEST_SKIP() << "no " << consoleState << ": the Windows build's tests build it";
  Bytes before = workspace.get("GAME.SV1");
  Workspace reference;
  reference.put("GAME.SV1", game());
  Process linuxEditor(reference, onLinux(onTerminal()));
  Options options = onTerminal();
  options.command = {"sh", wineRun, consoleState,
                     windowsPath(TSEDIT_WINDOWS_BUILD "/app/tsedit.exe")};
  Process windowsEditor(workspace, options);
  std::vector<std::string> linuxShown = linesFrom(editUnit(linuxEditor, true, false), "#### NAME");
  std::string screen = editUnit(windowsEditor, true, true);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(differences(before, workspace.get("GAME.SV1")), "");
  std::vector<std::string> shown = linesFrom(screen, "#### NAME");
  ASSERT_GE(shown.size(), 2u) << screen;
  ASSERT_GE(linuxShown.size(), 2u);
  EXPECT_EQ(shown[1], linuxShown[1]);
  EXPECT_EQ(shown[1].substr(shown[1].size() - 2), "06"); // the entry that Ctrl-C ended, as it came
  EXPECT_NE(screen.find("ENDED " + std::to_string(statusOfCtrlC)), std::string::npos) << screen;
}

// Ctrl-C at a prompt, in the console's own line editing, ends the run as Ctrl-C, never as the end
// of the input (which would end it with 0).
TEST_F(OnWindows, CtrlCAtAPromptOnWinesConsoleEndsTheRunAsCtrlC) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Bytes before = workspace.get("GAME.SV1");
  // Started alone on its console, so that Ctrl-C reaches the editor only and its exit code is the
  // run's; a run ended by Ctrl-C asks for no Enter before it ends.
  Options options = onTerminal();
  options.command = {"sh", wineRun, windowsPath(TSEDIT_WINDOWS_BUILD "/app/tsedit.exe")};
  Process editor(workspace, options);
  Terminal &window = *editor.terminal();
  ASSERT_TRUE(window.waitFor("OR PRESS ENTER TO QUIT")) << window.screen();
  ASSERT_TRUE(waitForWinesConsole(window)) << window.screen();
  window.line("GAME.SV1");
  ASSERT_TRUE(window.waitFor("9-QUIT")) << window.screen();
  window.keys({"C-c"});
  Outcome outcome = editor.finish();
  EXPECT_EQ(outcome.exitCode, statusOfCtrlC) << window.screen();
  EXPECT_EQ(differences(before, workspace.get("GAME.SV1")), "");
}

// On every way out the console's modes and code pages are as they were: a program that the same
// console runs before and after the editor reads them, and shows the editor's exit code.
TEST_F(OnWindows, TheConsoleIsPutBackOnEveryWayOut) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  if (!std::filesystem::exists(consoleState))
    GTEST_SKIP() << "no " << consoleState << ": the Windows build's tests build it";
  Options options = onTerminal();
  options.command = {"sh", wineRun, consoleState,
                     windowsPath(TSEDIT_WINDOWS_BUILD "/app/tsedit.exe")};
  workspace.folder("SAVES");
  struct {
    const char *way;
    int exitCode;
  } const ways[] = {{"the last field and quitting", 0},
                    {"Ctrl-C during the entries", statusOfCtrlC},
                    {"a file error", 255}};
  for (const auto &way : ways) {
    SCOPED_TRACE(way.way);
    workspace.put("GAME.SV1", game());
    Process editor(workspace, options);
    if (way.exitCode == 255) {
      ASSERT_TRUE(editor.terminal()->waitFor("OR PRESS ENTER TO QUIT"));
      ASSERT_TRUE(waitForWinesConsole(*editor.terminal()));
      editor.terminal()->line("SAVES");
      editor.finish();
    } else {
      editUnit(editor, way.exitCode != 0, true);
      ASSERT_FALSE(HasFailure());
    }
    std::string screen = editor.terminal()->screen();
    std::vector<std::string> before = linesFrom(screen, "BEFORE modes");
    std::vector<std::string> after = linesFrom(screen, "AFTER modes");
    ASSERT_FALSE(before.empty() || after.empty()) << screen;
    EXPECT_EQ(after[0].substr(6), before[0].substr(7));
    EXPECT_NE(screen.find("ENDED " + std::to_string(way.exitCode)), std::string::npos) << screen;
  }
}

// Alone on its console, as after a double click in Explorer, the program asks for Enter before it
// ends, so that its window stays until its last message is read: after a run, and after the answer
// to /?, --help and --version. Enter or Ctrl-C ends the wait, and the process ends with the run's
// exit code (the console's own for Ctrl-C would be another). Started from a shell it ends at once.
TEST_F(OnWindows, AloneOnItsConsoleItWaitsForEnterBeforeItEnds) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  workspace.folder("SAVES");
  auto alone = [](std::vector<std::string> arguments) {
    Options options;
    options.console = Console::terminal;
    options.command = {editorPath()};
    options.command.insert(options.command.end(), arguments.begin(), arguments.end());
    return options;
  };
  struct {
    const char *how;
    Options options;
    const char *shown; // before the pause
    bool atThePrompt;  // Enter answers the prompt: the run ends
    bool waits;
    const char *key; // that ends the wait
    int exitCode;
  } const cases[] = {
      {"alone", alone({}), "OR PRESS ENTER TO QUIT", true, true, "Enter", 0},
      {"from cmd", onTerminal(), "OR PRESS ENTER TO QUIT", true, false, "", 0},
      {"alone, a run that failed, Ctrl-C at the pause", alone({"SAVES"}), "FILE STATUS IS: +4613",
       false, true, "C-c", 255},
      {"alone, /?", alone({"/?"}), "See README.txt.", false, true, "Enter", 0},
      {"alone, --help, Ctrl-C at the pause", alone({"--help"}), "See README.txt.", false, true,
       "C-c", 0},
      {"alone, --version", alone({"--version"}), "There is NO WARRANTY", false, true, "Enter", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.how);
    Process editor(workspace, c.options);
    Terminal &window = *editor.terminal();
    ASSERT_TRUE(window.waitFor(c.shown)) << window.screen();
    ASSERT_TRUE(waitForWinesConsole(window)) << window.screen();
    if (c.atThePrompt)
      window.keys({"Enter"});
    if (c.waits) {
      ASSERT_TRUE(window.waitFor("PRESS ENTER TO CLOSE THIS WINDOW")) << window.screen();
      window.keys({c.key});
    }
    Outcome outcome = editor.finish();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << window.screen();
    EXPECT_EQ(window.screen().find("PRESS ENTER TO CLOSE") != std::string::npos, c.waits)
        << window.screen();
  }
}

// A listing typed on the console to the name, up to the pause after it: the screen then.
std::string listingShown(Process &editor, const std::string &name, bool onWinesConsole) {
  Terminal &window = *editor.terminal();
  EXPECT_TRUE(window.waitFor("OR PRESS ENTER TO QUIT")) << window.screen();
  if (onWinesConsole) {
    EXPECT_TRUE(waitForWinesConsole(window)) << window.screen();
  }
  window.line("GAME.SV1");
  EXPECT_TRUE(window.waitFor("9-QUIT")) << window.screen();
  window.line("3");
  EXPECT_TRUE(window.waitFor("WRITE TO A FILE Y OR N")) << window.screen();
  window.line("Y");
  EXPECT_TRUE(window.waitFor("ENTER OUTPUT FILE NAME")) << window.screen();
  window.line(name);
  EXPECT_TRUE(window.waitFor("PRESS ENTER TO CONTINUE")) << window.screen();
  std::string shown = window.screen();
  window.keys({"Enter"});
  window.line("9");
  editor.finish();
  return shown;
}

// The console named as a listing file gets the lines as glyphs, as a terminal named so on Linux
// does (/dev/tty): opened for reading as well as writing, it is known by its modes. CON by a path
// (\\.\CON), which Windows opens for reading or for writing but not both, is opened for writing
// and written as a device is: the listing's bytes, the unit's name with the bell without its glyph.
TEST_F(OnWindows, AListingToTheConsoleByNameGetsGlyphs) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Workspace reference;
  reference.put("GAME.SV1", game());
  Process linuxEditor(reference, onLinux(onTerminal()));
  std::vector<std::string> expected =
      linesFrom(listingShown(linuxEditor, "/dev/tty", false), "#### NAME");
  ASSERT_GE(expected.size(), 3u);
  EXPECT_NE(expected[2].find("BELL\xe2\x80\xa2"), std::string::npos) << expected[2]; // 7 as •
  struct {
    const char *name;
    bool glyphs;
  } const cases[] = {
      {"CONOUT$", true}, {"conout$", true}, {"\\\\.\\CONOUT$", true}, {"\\\\.\\CON", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Process editor(workspace, onTerminal());
    std::string screen = listingShown(editor, c.name, true);
    EXPECT_EQ(screen.find("ERROR OPENING FILE OUT"), std::string::npos) << screen;
    std::vector<std::string> shown = linesFrom(screen, "#### NAME");
    ASSERT_GE(shown.size(), 3u) << screen;
    EXPECT_EQ(shown[1], expected[1]);
    EXPECT_EQ(shown[2] == expected[2], c.glyphs) << shown[2];
  }
  EXPECT_EQ(differences(game().bytes, workspace.get("GAME.SV1")), "");
}

// The answers typed on wine's console store what the same answers piped store.
TEST_F(OnWindows, WinesConsoleStoresWhatPipedLinesStore) {
  namespace same = support::sameanswers;
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Workspace piped;
  piped.put("GAME.SV1", same::image(false));
  workspace.put("GAME.SV1", same::image(false));
  EXPECT_EQ(run(piped, same::piped()).exitCode, 0);
  {
    Process editor(workspace, onTerminal());
    ASSERT_TRUE(waitForWinesConsole(*editor.terminal())) << editor.terminal()->screen();
    std::string failure;
    ASSERT_TRUE(same::type(*editor.terminal(), failure)) << failure;
    editor.terminal()->line("9");
    EXPECT_EQ(editor.finish().exitCode, 0);
  }
  const Bytes expected = same::image(true).bytes;
  for (const same::Case &c : same::cases) {
    EXPECT_EQ(same::record(piped.get("GAME.SV1"), c.unit), same::record(expected, c.unit))
        << "piped: " << c.what;
    EXPECT_EQ(same::record(workspace.get("GAME.SV1"), c.unit), same::record(expected, c.unit))
        << "typed: " << c.what;
  }
  EXPECT_EQ(differences(expected, workspace.get("GAME.SV1")), "");
}

} // namespace
