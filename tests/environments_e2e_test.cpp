// The environments a user starts the editor in, crossed with the dialogues that matter: pipes,
// closed standard descriptors, a terminal for the output only, another program changing the save
// file between two answers, listing targets that are pipes or terminals, a full disk. For each,
// the screen, the exit code and the save file byte for byte. (A terminal at both ends, and the
// signals that end a run there, are in terminal_e2e_test.cpp.)
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace support;
using saveimage::Side;

// A title and a name that would drive a terminal if their bytes reached it: a new window title,
// a reset, a cleared screen.
constexpr std::string_view title = "ENVIRONMENTS  \x1b]2;OWNED\x07 \x1b"
                                   "c THE END";
constexpr std::string_view hostileName = "A\x1b[2JB";

saveimage::Image startImage(std::size_t size = 30000) {
  return saveimage::build({.size = size,
                           .seed = 41,
                           .title = title,
                           .prestige = 1200,
                           .emptyRosters = true,
                           .units = {{Side::axis, 1, {hostileName, 87, 12, 40, 3, 15, 2, 6, 87}}}});
}

std::string start() { return opened(title, 4, 1200); }

// A terminal that a test writes to or stops, its own program idle: READY, then nothing.
const std::vector<std::string> idleTerminal = {"sh", "-c", "echo READY; exec sleep 60"};

// The unit's line as the editor shows it.
const std::string unitLine = "0001 " + std::string(hostileName) +
                             std::string(20 - hostileName.size(), ' ') + " 87 12 40 03 15 02 06";

struct Dialogue {
  const char *name;
  std::string input;
  std::string screen;                           // on pipes
  std::function<void(saveimage::Image &)> made; // what it changes in the save file
  std::vector<std::string> arguments = {};      // the editor's
  std::string save = "GAME.SV1";                // where the save file lies
  std::string unread = banner() + prompt();     // the screen when no input can be read
  int unreadExitCode = 0;                       // and the exit code then
};

// A save file's name given on the command line, with a space and 70 characters, and the screen
// that opens it: the name stands after the prompt, as a typed one does.
const std::string spacedName =
    "My Games/WINTER CAMPAIGN, A SAVE WHOSE NAME HAS SEVENTY CHARACTERS.SV1";
std::string namedStart(std::string_view name) {
  return banner() + prompt() + line(name) + menu(title, 4, 1200);
}

const Dialogue dialogues[] = {
    {"prestige", "GAME.SV1\n1\n500\n9\n",
     start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") + menu(title, 4, 500),
     [](saveimage::Image &image) { image.prestige(500); }},
    {"unit", "GAME.SV1\n5\n1\nXY\n55\n\n\n\n\n\n\n0\n9\n",
     start() + line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT") +
         line("#### NAME                 ST AM EN SR EX KI TR") + line(unitLine) + line("") +
         line("UNIT CHANGED") + line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT") +
         menu(title, 4, 1200),
     [](saveimage::Image &image) {
       image.unit(Side::axis, 1, {"XY", 55, 12, 40, 3, 15, 2, 6, 87});
     }},
    {"listing", "GAME.SV1\n3\nN\n\n9\n",
     start() + line("WRITE TO A FILE Y OR N") +
         line("#### NAME                 ST AM EN SR EX KI TR") + line(unitLine) +
         line("PRESS ENTER TO CONTINUE") + menu(title, 4, 1200),
     [](saveimage::Image &) {}},
    {"listing to CON", "GAME.SV1\n3\nY\n\n\n9\n",
     start() + line("WRITE TO A FILE Y OR N") + line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
         line("#### NAME                 ST AM EN SR EX KI TR") +
         line("0001 A" + std::string("\0\x1b", 2) + "[2JB" + std::string(15, ' ') +
              "87 12 40 03 15 02 06") +
         line("PRESS ENTER TO CONTINUE") + menu(title, 4, 1200),
     [](saveimage::Image &) {}},
    {"prestige, the save file named on the command line",
     "1\n500\n9\n",
     namedStart(spacedName) + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") +
         menu(title, 4, 500),
     [](saveimage::Image &image) { image.prestige(500); },
     {"--no-backup", spacedName},
     spacedName,
     namedStart(spacedName)},
    {"prestige, the save file named after --",
     "1\n500\n9\n",
     namedStart("-GAME.SV1") + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") +
         menu(title, 4, 500),
     [](saveimage::Image &image) { image.prestige(500); },
     {"--", "-GAME.SV1"},
     "-GAME.SV1",
     namedStart("-GAME.SV1")},
    {"unit, a name leading to no file on the command line",
     "GAME.SV1\n5\n1\nXY\n55\n\n\n\n\n\n\n0\n9\n",
     banner() + prompt() + line("GAME.SV9") + line("CANNOT FIND FILE GAME.SV9 TRY AGAIN") +
         prompt() + menu(title, 4, 1200) + line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT") +
         line("#### NAME                 ST AM EN SR EX KI TR") + line(unitLine) + line("") +
         line("UNIT CHANGED") + line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT") +
         menu(title, 4, 1200),
     [](saveimage::Image &image) {
       image.unit(Side::axis, 1, {"XY", 55, 12, 40, 3, 15, 2, 6, 87});
     },
     {"GAME.SV9"},
     "GAME.SV1",
     banner() + prompt() + line("GAME.SV9") + line("CANNOT FIND FILE GAME.SV9 TRY AGAIN") +
         prompt(),
     255},
    {"listing, two names on the command line (a notice on standard error)",
     "GAME.SV1\n3\nN\n\n9\n",
     start() + line("WRITE TO A FILE Y OR N") +
         line("#### NAME                 ST AM EN SR EX KI TR") + line(unitLine) +
         line("PRESS ENTER TO CONTINUE") + menu(title, 4, 1200),
     [](saveimage::Image &) {},
     {"GAME.SV1", "GAME.SV2"}},
    {"prestige, an unknown option on the command line (a notice on standard error)",
     "GAME.SV1\n1\n500\n9\n",
     start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") + menu(title, 4, 500),
     [](saveimage::Image &image) { image.prestige(500); },
     {"-x", "GAME.SV1"}},
};

// How an environment is started, and what the user sees in it.
enum class Sees : std::uint8_t {
  screen,  // every byte as on pipes
  nothing, // standard output is closed: the text goes nowhere
  noInput, // standard input is closed: the run ends at the first prompt
  glyphs,  // a terminal: no byte of the save file acts on it
};

struct Environment {
  const char *name;
  Options options;
  Sees sees;
};

// A wrapper that runs the program in a mount namespace of its own where a tmpfs lies over /proc,
// after the setting-up the script asks for in it (with "$SAVE" the save file's path in the
// folder, which the test sets); empty where no mount namespace can be had (not root).
std::vector<std::string> overProc(const std::string &setUp = "") {
#ifdef TSEDIT_SANITIZED
  constexpr bool possible = false; // the sanitizers' runtime reads the system's /proc
#else
  static const bool possible =
      std::system("unshare --mount --propagation private true 2>/dev/null") == 0;
#endif
  if (!possible)
    return {};
  return {"unshare",
          "--mount",
          "--propagation",
          "private",
          "sh",
          "-c",
          "mount -t tmpfs proc-stand-in /proc && " + (setUp.empty() ? "" : setUp + " && ") +
              "exec \"$@\"",
          "sh"};
}

// Why overProc gave no wrapper.
constexpr std::string_view noProcOfOurOwn =
#ifdef TSEDIT_SANITIZED
    "the sanitizers' runtime needs the system's /proc";
#else
    "no mount namespace can be had here (not root)";
#endif

// The environments that can be had here; notRun says which cannot, and why.
std::vector<Environment> environments(std::string &notRun) {
  Options closedIn, closedOut, closedErr, terminalOut, lyingProc;
  closedIn.closed = {0};
  closedOut.closed = {1};
  closedErr.closed = {2};
  terminalOut.console = Console::outputTerminal;
  // A /proc of another's making, whose descriptors 0 and 1 lead to the save file: the editor's
  // own descriptors for its standard input and output must be the same files as those.
  // Every descriptor of it leads there: the one that the backup's copy would be named through too.
  lyingProc.wrapper = overProc("mkdir -p /proc/self/fd && n=0 && while [ $n -lt 256 ]; do "
                               "ln -s \"$PWD/$SAVE\" /proc/self/fd/$n; n=$((n+1)); done");
  std::vector<Environment> all = {
      {"pipes", {}, Sees::screen},
      {"standard input closed", closedIn, Sees::noInput},
      {"standard output closed", closedOut, Sees::nothing},
      {"standard error closed", closedErr, Sees::screen},
  };
  if (haveTmux())
    all.push_back({"a terminal for the output only", terminalOut, Sees::glyphs});
  else
    notRun += "a terminal for the output only: tmux is not installed; ";
  if (!lyingProc.wrapper.empty())
    all.push_back(
        {"a /proc whose every descriptor leads to the save file", lyingProc, Sees::screen});
  else
    notRun += "a /proc of another's making: " + std::string(noProcOfOurOwn) + "; ";
  return all;
}

// The save file and nothing else in the folder: a descriptor that the editor wrongly writes to
// would show up as a changed or longer save file.
TEST(Environments, EveryDialogueGivesTheSameScreenExitCodeAndSaveFile) {
  std::string notRun;
  for (const Environment &environment : environments(notRun)) {
    for (const Dialogue &dialogue : dialogues) {
      SCOPED_TRACE(std::string(environment.name) + ", " + dialogue.name);
      Workspace workspace;
      saveimage::Image image = startImage();
      if (std::size_t folder = dialogue.save.rfind('/'); folder != std::string::npos)
        workspace.folder(dialogue.save.substr(0, folder));
      workspace.put(dialogue.save, image);
      Options options = environment.options;
      options.env.push_back("SAVE=" + dialogue.save);
      if (!dialogue.arguments.empty()) {
        options.command = {editorPath()};
        options.command.insert(options.command.end(), dialogue.arguments.begin(),
                               dialogue.arguments.end());
      }
      // The first answer, then a pause, as a user types: the editor waits for input with the
      // file open or about to be (and sends what it shows then), where it would reach a
      // descriptor the file could hold.
      Process editor(workspace, options);
      std::size_t name = dialogue.input.find('\n') + 1;
      editor.send(dialogue.input.substr(0, name));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Outcome outcome = editor.finish(dialogue.input.substr(name));

      saveimage::Image expected = image;
      if (environment.sees != Sees::noInput)
        dialogue.made(expected);
      EXPECT_EQ(outcome.exitCode, environment.sees == Sees::noInput ? dialogue.unreadExitCode : 0);
      EXPECT_EQ(differences(expected.bytes, workspace.get(dialogue.save)), "");
      // A dialogue that writes leaves one backup of the file as found, unless told not to.
      bool backedUp = expected.bytes != image.bytes &&
                      std::find(dialogue.arguments.begin(), dialogue.arguments.end(),
                                "--no-backup") == dialogue.arguments.end();
      std::vector<std::string> backups = workspace.backupsOf(dialogue.save);
      EXPECT_EQ(backups.size(), backedUp ? 1U : 0U);
      for (const std::string &backup : backups)
        EXPECT_EQ(differences(image.bytes, workspace.get(backup)), "") << backup;
      switch (environment.sees) {
      case Sees::screen:
        EXPECT_EQ(outcome.output, dialogue.screen);
        break;
      case Sees::nothing:
        EXPECT_EQ(outcome.output, "");
        break;
      case Sees::noInput:
        EXPECT_EQ(outcome.output, dialogue.unread);
        break;
      case Sees::glyphs: {
        Terminal &terminal = *editor.terminal();
        std::string screen = terminal.screen();
        EXPECT_NE(terminal.format("#{pane_title}"), "OWNED");
        EXPECT_NE(screen.find("←]2;OWNED• ←c THE END"), std::string::npos) << screen;
        EXPECT_EQ(outcome.output.find("\x1b]2;"), std::string::npos);
        EXPECT_EQ(outcome.output.find("\x1b"
                                      "c"),
                  std::string::npos);
        if (!std::string_view(dialogue.name)
                 .starts_with("prestige")) { // the unit's line, cleared since
          EXPECT_EQ(outcome.output.find("A\x1b[2J"), std::string::npos);
          EXPECT_NE(outcome.output.find("0001 A←[2JB"), std::string::npos) << outcome.output;
        }
        break;
      }
      }
    }
  }
  if (!notRun.empty())
    GTEST_SKIP() << "not run: " << notRun;
}

// Another program changes the save file between two answers, in the ordinary ways: a backup kept
// by a link while a new copy takes the name, a rotation, a rename, a file grown or cut or rewritten
// longer in place; and in the ways of a game left running, which writes into the file in place:
// a value of the unit being entered, the whole file rewritten (another turn, prestige and units).
// Every item lies at a distance from the end, and the editor holds only what it read, so a write is
// made only while the name still leads to the file opened, unchanged since the editor knew it
// (else +4605), with the length it had (else +4610): otherwise nothing is written anywhere, and
// the run ends with the write failure.
TEST(Environments, AFileChangedBetweenTwoAnswersIsNeverWrittenWhereItIsGoneOrMoved) {
  saveimage::Image image = startImage();
  saveimage::Image other(30000, 'O');
  Bytes grown = image.bytes;
  grown.push_back('G');
  Bytes longer = image.bytes;
  longer.insert(longer.begin() + 100, 10, 'L');
  Bytes cutShort(image.bytes.begin(), image.bytes.begin() + 29000);
  Bytes cutBefore(image.bytes.begin(), image.bytes.begin() + 26250);
  std::size_t valueAt = layout::unitOffset(image.bytes.size(), Side::axis, 1) + 37; // its AM
  Bytes valueChanged = image.bytes;
  valueChanged[valueAt] = 99;
  saveimage::Image after500 = image;
  after500.prestige(500);
  Bytes valueChangedAfter500 = after500.bytes;
  valueChangedAfter500[valueAt] = 99;
  Bytes rewritten =
      saveimage::build({.size = image.bytes.size(),
                        .seed = 42,
                        .title = title,
                        .turn = 9,
                        .prestige = 3000,
                        .units = {{Side::axis, 1, {"THE GAME'S OWN", 5, 5, 5, 5, 5, 5, 5, 5}}}})
          .bytes;
  using Files = std::vector<std::pair<std::string, Bytes>>; // every file in the folder, after
  auto shell = [](const Workspace &w, const std::string &command) {
    ASSERT_EQ(std::system(("cd '" + w.dir() + "' && " + command).c_str()), 0) << command;
  };
  // The prestige changed, or axis unit 1 (its line shown, then the other program's change, then
  // its eight entries).
  enum class Dialogue : std::uint8_t { prestige, unit, secondWrite };
  struct {
    const char *what;
    std::function<void(const Workspace &)> change;
    std::string status;
    Files files;
    Dialogue dialogue = Dialogue::prestige;
  } const cases[] = {
      {"a backup kept by a link, a copy under the name",
       [&](const Workspace &w) {
         shell(w, "ln GAME.SV1 BACKUP && cp GAME.SV1 NEW && mv NEW GAME.SV1");
       },
       "+4605",
       {{"GAME.SV1", image.bytes}, {"BACKUP", image.bytes}, {"OTHER.SV1", other.bytes}}},
      {"renamed away and copied back",
       [&](const Workspace &w) { shell(w, "mv GAME.SV1 GAME.SV2 && cp GAME.SV2 GAME.SV1"); },
       "+4605",
       {{"GAME.SV1", image.bytes}, {"GAME.SV2", image.bytes}, {"OTHER.SV1", other.bytes}}},
      {"renamed away",
       [&](const Workspace &w) { shell(w, "mv GAME.SV1 GAME.SV2"); },
       "+4605",
       {{"GAME.SV2", image.bytes}, {"OTHER.SV1", other.bytes}}},
      {"removed",
       [](const Workspace &w) { std::filesystem::remove(w.path("GAME.SV1")); },
       "+4605",
       {{"OTHER.SV1", other.bytes}}},
      {"replaced",
       [](const Workspace &w) { std::filesystem::rename(w.path("OTHER.SV1"), w.path("GAME.SV1")); },
       "+4605",
       {{"GAME.SV1", other.bytes}}},
      {"grown by a byte",
       [&](const Workspace &w) { w.put("GAME.SV1", grown); },
       "+4610",
       {{"GAME.SV1", grown}, {"OTHER.SV1", other.bytes}}},
      {"rewritten in place ten bytes longer",
       [&](const Workspace &w) { w.put("GAME.SV1", longer); },
       "+4610",
       {{"GAME.SV1", longer}, {"OTHER.SV1", other.bytes}}},
      {"cut short, the prestige still in it",
       [](const Workspace &w) { std::filesystem::resize_file(w.path("GAME.SV1"), 29000); },
       "+4610",
       {{"GAME.SV1", cutShort}, {"OTHER.SV1", other.bytes}}},
      {"cut short before the prestige",
       [](const Workspace &w) { std::filesystem::resize_file(w.path("GAME.SV1"), 26250); },
       "+4610",
       {{"GAME.SV1", cutBefore}, {"OTHER.SV1", other.bytes}}},
      {"rewritten whole in place, the same length",
       [&](const Workspace &w) {
         ASSERT_TRUE(w.clockPast("GAME.SV1"));
         w.put("GAME.SV1", rewritten);
       },
       "+4605",
       {{"GAME.SV1", rewritten}, {"OTHER.SV1", other.bytes}}},
      {"a value of the unit being entered, written in place",
       [&](const Workspace &w) {
         ASSERT_TRUE(w.clockPast("GAME.SV1"));
         w.putAt("GAME.SV1", valueAt, {99});
       },
       "+4605",
       {{"GAME.SV1", valueChanged}, {"OTHER.SV1", other.bytes}},
       Dialogue::unit},
      {"a value written in place between the opening's first write and its second",
       [&](const Workspace &w) {
         ASSERT_TRUE(w.clockPast("GAME.SV1"));
         w.putAt("GAME.SV1", valueAt, {99});
       },
       "+4605",
       {{"GAME.SV1", valueChangedAfter500}, {"BACKUP", image.bytes}, {"OTHER.SV1", other.bytes}},
       Dialogue::secondWrite},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Workspace workspace;
    workspace.put("GAME.SV1", image);
    workspace.put("OTHER.SV1", other);
    auto change = [&] { c.change(workspace); };
    std::vector<Step> steps = {{"GAME.SV1\n1\n", "ENTER NEW AMOUNT"}, {"500\n9\n", "", change}};
    std::string shown = line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT");
    if (c.dialogue == Dialogue::unit) {
      steps = {{"GAME.SV1\n5\n1\n", unitLine}, {"XY\n55\n\n\n\n\n\n\n0\n9\n", "", change}};
      shown = line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT") +
              line("#### NAME                 ST AM EN SR EX KI TR") + line(unitLine);
    } else if (c.dialogue == Dialogue::secondWrite) {
      steps = {{"GAME.SV1\n1\n", "ENTER NEW AMOUNT"},
               {"500\n1\n", "ENTER NEW AMOUNT"},
               {"600\n9\n", "", change}};
      shown += menu(title, 4, 500) + line("CURRENT PRESTEGE:00500") + line("ENTER NEW AMOUNT");
    }
    Outcome outcome = run(workspace, steps);
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(outcome.output, start() + shown + line("ERROR WRITING FILE GAME.SV1") +
                                  line("FILE STATUS IS: " + c.status));
    std::size_t files = 0;
    std::vector<std::string> backups = workspace.backupsOf("GAME.SV1");
    for (const auto &entry : std::filesystem::directory_iterator(workspace.dir())) {
      std::string name = entry.path().filename().string();
      std::string listed = std::find(backups.begin(), backups.end(), name) != backups.end()
                               ? "BACKUP" // the first write's backup, under its stamp
                               : name;
      auto expected = std::find_if(c.files.begin(), c.files.end(),
                                   [&](const auto &file) { return file.first == listed; });
      ASSERT_NE(expected, c.files.end()) << "an unexpected file: " << name;
      EXPECT_EQ(differences(expected->second, workspace.get(name)), "") << name;
      ++files;
    }
    EXPECT_EQ(files, c.files.size());
  }
}

// A lock that another program holds on a file until this goes: a POSIX record lock (lockf), a
// lock of its open file description (F_OFD_SETLK), over the whole file, or a lock of the whole
// file as flock(1) takes it (flock). This test process is the
// other program.
class HeldLock {
public:
  enum class Kind : std::uint8_t { lockf, openFile, flock };
  HeldLock(const std::string &path, Kind kind) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fd_ < 0)
      return;
    switch (kind) {
    case Kind::lockf:
      held_ = ::lockf(fd_, F_TLOCK, 0) == 0;
      break;
    case Kind::openFile:
      held_ = ::fcntl(fd_, F_OFD_SETLK, &whole) == 0;
      break;
    case Kind::flock: // as flock(1) holds a file
      held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
      break;
    }
  }
  ~HeldLock() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  HeldLock(const HeldLock &) = delete;
  HeldLock &operator=(const HeldLock &) = delete;
  bool held() const { return held_; }

private:
  int fd_;
  bool held_ = false;
};

// A file that another program holds with a lock of any kind is in use: a save file so held is not
// opened (+4657) and a listing file so held is not emptied (9A), each keeping every byte. A size
// limit on the files the editor may write (ulimit -f) is a disk that takes no more: below the
// item nothing is written, and inside it the part that went out is put back; either way +4599 and
// the file as it was, and the run is not ended by the signal the limit sends (SIGXFSZ).
TEST(Environments, AFileThatAnotherProgramHoldsOrLimitsIsNotWritten) {
  std::string prlimit = findProgram("prlimit");
  saveimage::Image image = startImage();
  Bytes listing(5000, 'K');
  std::size_t record = layout::unitOffset(image.bytes.size(), Side::axis, 1);
  struct {
    const char *what;
    std::string held; // the file locked ("" for none)
    HeldLock::Kind kind;
    std::size_t limit; // the largest file the editor may write (0: none)
    std::string input;
    std::string shown; // after the menu
    int exitCode;
  } const cases[] = {
      {"the save file held by lockf", "GAME.SV1", HeldLock::Kind::lockf, 0, "GAME.SV1\n",
       line("ERROR OPENING FILE GAME.SV1") + line("FILE STATUS IS: +4657"), 255},
      {"the save file held by an open file's lock", "GAME.SV1", HeldLock::Kind::openFile, 0,
       "GAME.SV1\n", line("ERROR OPENING FILE GAME.SV1") + line("FILE STATUS IS: +4657"), 255},
      {"the save file held as flock(1) holds it", "GAME.SV1", HeldLock::Kind::flock, 0,
       "GAME.SV1\n", line("ERROR OPENING FILE GAME.SV1") + line("FILE STATUS IS: +4657"), 255},
      {"a listing file held as flock(1) holds it", "LIST.TXT", HeldLock::Kind::flock, 0,
       "GAME.SV1\n3\nY\nLIST.TXT\n",
       line("WRITE TO A FILE Y OR N") + line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
           line("ERROR OPENING FILE OUT LIST.TXT") + line("FILE STATUS IS: 9A"),
       0},
      {"a listing file held by lockf", "LIST.TXT", HeldLock::Kind::lockf, 0,
       "GAME.SV1\n3\nY\nLIST.TXT\n",
       line("WRITE TO A FILE Y OR N") + line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
           line("ERROR OPENING FILE OUT LIST.TXT") + line("FILE STATUS IS: 9A"),
       0},
      {"a listing file held by an open file's lock", "LIST.TXT", HeldLock::Kind::openFile, 0,
       "GAME.SV1\n3\nY\nLIST.TXT\n",
       line("WRITE TO A FILE Y OR N") + line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
           line("ERROR OPENING FILE OUT LIST.TXT") + line("FILE STATUS IS: 9A"),
       0},
      {"a size limit below the prestige", "", HeldLock::Kind::lockf, 20000, "GAME.SV1\n1\n500\n",
       line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") +
           line("ERROR WRITING FILE GAME.SV1") + line("FILE STATUS IS: +4599"),
       255},
      {"a size limit inside a unit's record", "", HeldLock::Kind::lockf, record + 20,
       "GAME.SV1\n5\n1\nXY\n55\n\n\n\n\n\n\n",
       line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT") +
           line("#### NAME                 ST AM EN SR EX KI TR") + line(unitLine) +
           line("ERROR WRITING FILE GAME.SV1") + line("FILE STATUS IS: +4599"),
       255},
  };
  std::string notRun;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.limit != 0 && prlimit.empty()) {
      notRun += std::string(c.what) + ": no prlimit on the search path; ";
      continue;
    }
    Workspace workspace;
    workspace.put("GAME.SV1", image);
    workspace.put("LIST.TXT", listing);
    std::optional<HeldLock> lock;
    if (!c.held.empty()) {
      lock.emplace(workspace.path(c.held), c.kind);
      ASSERT_TRUE(lock->held());
    }
    Options options;
    if (c.limit != 0) { // the save file's write itself: no backup before it
      options.wrapper = {prlimit, "--fsize=" + std::to_string(c.limit), "--"};
      options.command = {editorPath(), "--no-backup"};
    }
    Outcome outcome = run(workspace, c.input, options);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.output, (c.held == "GAME.SV1" ? banner() + prompt() : start()) + c.shown);
    EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
    EXPECT_EQ(differences(listing, workspace.get("LIST.TXT")), "");
  }
  if (!notRun.empty())
    GTEST_SKIP() << "not run: " << notRun;
}

// A file system of the test's own in a folder of the workspace, unmounted at the end.
class SmallFileSystem {
public:
  // size: its bytes; inodes, its files (0: as many as the size holds).
  SmallFileSystem(const Workspace &workspace, const std::string &folder, const char *size,
                  int inodes = 0)
      : at_(workspace.path(folder)) {
    workspace.folder(folder);
    std::string options = std::string("size=") + size;
    if (inodes != 0)
      options += ",nr_inodes=" + std::to_string(inodes);
    mounted_ = ::mount("tsedit-test", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    why_ =
        mounted_ ? "" : std::string("no file system can be mounted here: ") + std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_)
      ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem &) = delete;
  SmallFileSystem &operator=(const SmallFileSystem &) = delete;
  const std::string &whyNot() const { return why_; } // "" when mounted

private:
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};

// Which file a name leads to is told by its device and its number there together: a file of
// another file system with the same number, the same length and the same time of change, put over
// the name (a bind mount), is another file, and nothing is written into either.
TEST(Environments, AFileOfAnotherFileSystemUnderTheNameIsAnotherFile) {
  Workspace workspace;
  SmallFileSystem first(workspace, "first", "1m");
  SmallFileSystem second(workspace, "second", "1m");
  if (!first.whyNot().empty() || !second.whyNot().empty())
    GTEST_SKIP() << (first.whyNot().empty() ? second.whyNot() : first.whyNot());
  saveimage::Image image = startImage();
  saveimage::Image other(30000, 'O');
  workspace.put("first/GAME.SV1", image); // each the first file of its file system: one number
  workspace.put("second/OTHER.SV1", other);
  struct stat mine {
  }, its{};
  ASSERT_EQ(::stat(workspace.path("first/GAME.SV1").c_str(), &mine), 0);
  ASSERT_EQ(::stat(workspace.path("second/OTHER.SV1").c_str(), &its), 0);
  if (mine.st_ino != its.st_ino)
    GTEST_SKIP() << "the two file systems number their files differently here";
  std::string put = "touch -r '" + workspace.path("first/GAME.SV1") + "' '" +
                    workspace.path("second/OTHER.SV1") + "' && mount --bind '" +
                    workspace.path("second/OTHER.SV1") + "' '" + workspace.path("first/GAME.SV1") +
                    "'";
  Outcome outcome =
      run(workspace, {{"first/GAME.SV1\n1\n", "ENTER NEW AMOUNT"},
                      {"500\n9\n", "", [&] { ASSERT_EQ(std::system(put.c_str()), 0); }}});
  ::umount2(workspace.path("first/GAME.SV1").c_str(), MNT_DETACH);
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(outcome.output, start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") +
                                line("ERROR WRITING FILE first/GAME.SV1") +
                                line("FILE STATUS IS: +4605"));
  EXPECT_EQ(differences(image.bytes, workspace.get("first/GAME.SV1")), "");
  EXPECT_EQ(differences(other.bytes, workspace.get("second/OTHER.SV1")), "");
}

// A save file's name of the length given, a folder's name and a slash before it.
std::string saveNamed(std::size_t length) {
  std::string name = "saves/" + std::string(length - 4, 'S') + ".SV1";
  return name;
}

// The screen of a prestige change on the save file given on the command line, up to the write.
std::string prestigeOfGiven(const std::string &name) {
  return banner() + prompt() + line(name) + menu(title, 4, 1200) + line("CURRENT PRESTEGE:01200") +
         line("ENTER NEW AMOUNT");
}

// Where the backup cannot be made, nothing is written into the save file: the change fails as a
// write does, the report names the backup and gives the status of its failure, and no part of a
// copy is left. A folder the editor may not write in; a disk too full for the copy, or with no
// file left to make; a save file whose own name leaves no room for a backup's 20 characters more
// (a name's part has 255 at most).
TEST(Environments, WhereTheBackupCannotBeMadeNothingIsWritten) {
  saveimage::Image image = startImage();
  struct {
    const char *what;
    std::string save; // its path in the workspace, in the folder saves
    const char *size; // of a small file system mounted on saves ("" for none)
    int inodes;
    bool folderReadOnly; // a folder that the editor's user may not write in
    std::string status;
  } const cases[] = {
      {"a folder it may not write in", "saves/GAME.SV1", "", 0, true, "+4613"},
      {"a disk too full for the copy", "saves/GAME.SV1", "48k", 0, false, "+4599"},
      {"a disk with no file left to make", "saves/GAME.SV1", "1m", 2, false, "+4599"},
      {"a save file's name of 236 characters", saveNamed(236), "", 0, false, "+4596"},
      {"a save file's name of 255 characters", saveNamed(255), "", 0, false, "+4596"},
  };
  std::string notRun;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Workspace workspace;
    workspace.folder("saves");
    std::optional<SmallFileSystem> small;
    if (*c.size != '\0') {
      small.emplace(workspace, "saves", c.size, c.inodes);
      if (!small->whyNot().empty()) {
        notRun += std::string(c.what) + ": " + small->whyNot() + "; ";
        continue;
      }
    }
    workspace.put(c.save, image);
    Options options;
    options.command = {editorPath(), c.save};
    if (c.folderReadOnly && ::geteuid() == 0) { // root writes in any folder: as nobody, in root's
      ASSERT_EQ(::chmod(workspace.path(c.save).c_str(), 0666), 0);
      options.asNobody = true;
      if (std::string why = whyNobodyCannotRun(workspace, options); !why.empty()) {
        notRun += std::string(c.what) + ": " + why + "; ";
        continue;
      }
    } else if (c.folderReadOnly) {
      ASSERT_EQ(::chmod(workspace.path("saves").c_str(), 0555), 0);
    }
    Outcome outcome = run(workspace, "1\n500\n9\n", options);
    ASSERT_EQ(::chmod(workspace.path("saves").c_str(), 0755), 0);
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(withoutStamps(outcome.output),
              prestigeOfGiven(c.save) +
                  line("ERROR WRITING FILE " + c.save + ".YYYYMMDD-HHMMSS.BAK") +
                  line("FILE STATUS IS: " + c.status));
    std::string name = c.save.substr(std::string("saves/").size());
    EXPECT_EQ(workspace.files("saves"), (std::map<std::string, Bytes>{{name, image.bytes}}));
  }
  if (!notRun.empty())
    GTEST_SKIP() << "not run: " << notRun;
}

// Where the backup can be made only with some trouble, it is made and the change written: a
// folder that the editor may write in but not read (mode 0300), whose entries cannot be synced;
// a process with too few descriptors left for the copy and the folder, whose limit may be raised;
// a save file whose name leaves room for the backup's 20 characters and no more.
TEST(Environments, WhereTheBackupCanBeMadeTheChangeIsWrittenAfterIt) {
  saveimage::Image image = startImage();
  saveimage::Image changed = image;
  changed.prestige(500);
  std::string prlimit = findProgram("prlimit");
  struct {
    const char *what;
    std::string save;
    mode_t folderMode;
    bool fewDescriptors;
  } const cases[] = {
      {"a folder of mode 0300", "saves/GAME.SV1", 0300, false},
      {"a limit of 6 descriptors, to be raised", "saves/GAME.SV1", 0755, true},
      {"a save file's name of 235 characters", saveNamed(235), 0755, false},
  };
  std::string notRun;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Workspace workspace;
    workspace.folder("saves");
    workspace.put(c.save, image);
    Options options;
    options.command = {editorPath(), c.save};
    if (c.fewDescriptors && prlimit.empty()) {
      notRun += std::string(c.what) + ": no prlimit on the search path; ";
      continue;
    }
    if (c.fewDescriptors)
      options.wrapper = {prlimit, "--nofile=6:1024", "--"};
    if (c.folderMode != 0755 && ::geteuid() == 0) { // root reads any folder: as nobody
      options.asNobody = true;
      if (std::string why = whyNobodyCannotRun(workspace, options); !why.empty()) {
        notRun += std::string(c.what) + ": " + why + "; ";
        continue;
      }
      ASSERT_EQ(::chown(workspace.path("saves").c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(workspace.path(c.save).c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(workspace.path("saves").c_str(), c.folderMode), 0);
    Outcome outcome = run(workspace, "1\n500\n9\n", options);
    ASSERT_EQ(::chmod(workspace.path("saves").c_str(), 0755), 0);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, prestigeOfGiven(c.save) + menu(title, 4, 500));
    std::vector<std::string> backups = workspace.backupsOf(c.save);
    ASSERT_EQ(backups.size(), 1U);
    std::string name = c.save.substr(std::string("saves/").size());
    EXPECT_EQ(
        workspace.files("saves"),
        (std::map<std::string, Bytes>{{name, changed.bytes}, {backups[0].substr(6), image.bytes}}));
  }
  if (!notRun.empty())
    GTEST_SKIP() << "not run: " << notRun;
}

// A file's owner, group and permission bits.
struct Access {
  unsigned owner;
  unsigned group;
  mode_t mode;
  bool operator==(const Access &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Access &access) {
  return out << access.owner << ":" << access.group << " " << std::oct << access.mode << std::dec;
}
Access accessOf(const std::string &path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

// A backup gives nobody access that the save file did not give: it is the save file's owner's and
// group's where the editor runs as root, else its user's, with the save file's group where the
// user may give it; its group's bits are the save file's where the group is the save file's, and
// no more than what the save file gives both its group and the others where it is another; it
// never has a set-ID bit.
TEST(Environments, ABackupGivesNobodyAccessThatTheSaveFileDidNot) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "the files of other users are made by root";
  saveimage::Image image = startImage();
  saveimage::Image changed = image;
  changed.prestige(500);
  struct {
    const char *what;
    std::optional<User> user; // the editor's, when not root
    Access save;
    Access backup;
  } const cases[] = {
      {"a set-ID save file of another user's, changed by root",
       std::nullopt,
       {65534, 65534, 06755},
       {65534, 65534, 0755}},
      {"a user's own 0600 save file, changed by root",
       std::nullopt,
       {65534, 65534, 0600},
       {65534, 65534, 0600}},
      {"a user's save file of a group of theirs that is not their first",
       User{40401, 40410, {40410, 40411}},
       {40402, 40411, 0660},
       {40401, 40411, 0660}},
      {"a user's save file of a group not theirs",
       User{40401, 40410, {40410}},
       {40402, 40411, 0646},
       {40401, 40410, 0646}},
      {"a user's save file of a group not theirs that may do less than the others",
       User{40401, 40410, {40410}},
       {40402, 40411, 0606},
       {40401, 40410, 0606}},
  };
  std::string notRun;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Workspace workspace;
    workspace.folder("saves");
    workspace.put("saves/GAME.SV1", image);
    std::string save = workspace.path("saves/GAME.SV1");
    ASSERT_EQ(::chown(save.c_str(), c.save.owner, c.save.group), 0);
    ASSERT_EQ(::chmod(save.c_str(), c.save.mode), 0);
    Options options;
    options.command = {editorPath(), "saves/GAME.SV1"};
    options.asUser = c.user;
    if (c.user) {
      ASSERT_EQ(::chown(workspace.path("saves").c_str(), c.user->uid, c.user->gid), 0);
      if (std::string why = whyNobodyCannotRun(workspace, options); !why.empty()) {
        notRun += std::string(c.what) + ": " + why + "; ";
        continue;
      }
    }
    Outcome outcome = run(workspace, "1\n500\n9\n", options);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, prestigeOfGiven("saves/GAME.SV1") + menu(title, 4, 500));
    std::vector<std::string> backups = workspace.backupsOf("saves/GAME.SV1");
    ASSERT_EQ(backups.size(), 1U);
    EXPECT_EQ(workspace.files("saves"),
              (std::map<std::string, Bytes>{{"GAME.SV1", changed.bytes},
                                            {backups[0].substr(6), image.bytes}}));
    EXPECT_EQ(accessOf(workspace.path(backups[0])), c.backup);
    EXPECT_EQ(accessOf(save).mode & 0777, c.save.mode & 0777);
  }
  if (!notRun.empty())
    GTEST_SKIP() << "not run: " << notRun;
}

// A save file with holes has a backup with the same holes: the copy costs what the file's data
// costs, not its length. Its bytes are the save file's as found, its length too where the file
// ends in a hole, and so are its permission bits.
TEST(Environments, ABackupKeepsTheHolesAndTheModeOfTheSaveFile) {
  Workspace workspace;
  constexpr std::size_t size = std::size_t{64} << 20; // 64 MiB, its data at the start and the end
  saveimage::Image image = startImage();
  std::string path = workspace.path("GAME.SV1");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.bytes.data()), 100);
  }
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size - 30000)), 0);
  constexpr std::size_t endHole = 3700; // the file ends in a hole, past the prestige
  {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
    out.write(reinterpret_cast<const char *>(image.bytes.data()),
              static_cast<std::streamsize>(image.bytes.size() - endHole));
  }
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  Bytes found = workspace.get("GAME.SV1");
  Outcome outcome = run(workspace, "GAME.SV1\n1\n500\n9\n");
  EXPECT_EQ(outcome.exitCode, 0);
  std::vector<std::string> backups = workspace.backupsOf("GAME.SV1");
  ASSERT_EQ(backups.size(), 1U);
  EXPECT_TRUE(workspace.get(backups[0]) == found) << "the backup is not the file as found";
  struct stat save {
  }, backup{};
  ASSERT_EQ(::stat(path.c_str(), &save), 0);
  ASSERT_EQ(::stat(workspace.path(backups[0]).c_str(), &backup), 0);
  EXPECT_EQ(backup.st_mode & 07777, 0640U);
  EXPECT_LE(backup.st_blocks, save.st_blocks) << "the holes were written out";
  EXPECT_LT(backup.st_blocks * 512, static_cast<blkcnt_t>(1) << 20);
}

// A save-file name typed past its field is not cut to the name of another file: it leads to no
// file. A name of exactly 64 characters is used whole.
TEST(Environments, ASaveFileNameLongerThanItsFieldLeadsToNoFile) {
  Workspace workspace;
  saveimage::Image image = startImage();
  std::string longest(60, 'S');
  longest += ".SV1"; // 64 characters
  workspace.put(longest, image);
  Outcome typedPast = run(workspace, longest + ".BAK\n\n");
  std::string field = longest; // the first 64 characters of what was typed
  EXPECT_EQ(typedPast.exitCode, 255);
  EXPECT_EQ(typedPast.output,
            banner() + prompt() + line("CANNOT FIND FILE " + field + " TRY AGAIN") + prompt());
  EXPECT_EQ(differences(image.bytes, workspace.get(longest)), "");
  Outcome whole = run(workspace, longest + "\n9\n");
  EXPECT_EQ(whole.exitCode, 0);
  EXPECT_EQ(whole.output, start());
}

// A listing file that is a pipe is refused at once, whether or not something reads it, with the
// status of a pipe: nothing can hold the editor (and the locked save file) waiting. The session
// goes on to its end.
TEST(Environments, AListingIntoAPipeIsRefusedWithoutWaiting) {
  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "with a reader" : "without a reader");
    Workspace workspace;
    saveimage::Image image = startImage();
    workspace.put("GAME.SV1", image);
    workspace.fifo("PIPE");
    int readEnd = reader ? ::open(workspace.path("PIPE").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    Outcome outcome = run(workspace, "GAME.SV1\n3\nY\nPIPE\n");
    if (readEnd >= 0)
      ::close(readEnd);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                  line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                  line("ERROR OPENING FILE OUT PIPE") +
                                  line("FILE STATUS IS: 9\x15"));
    EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
  }
}

// A print spooler that takes the listing and then never ends: the editor waits for it, but a
// signal that ends a run at a prompt ends it there too, by that signal, with everything shown.
TEST(Environments, ASpoolerThatNeverEndsCannotHoldTheEditor) {
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  workspace.program("lp", "#!/bin/sh\ncat >/dev/null\necho $$ >SPOOLING\nexec sleep 600\n");
  Options options;
  options.path = workspace.dir() + ":/usr/bin:/bin";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(workspace.path("SPOOLING"));
    Process editor(workspace, options);
    editor.send("GAME.SV1\n3\nY\nPRN\n");
    for (int waited = 0; waited < 2000 && workspace.text("SPOOLING").empty(); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string spooler = workspace.text("SPOOLING");
    ASSERT_FALSE(spooler.empty()) << "the stand-in spooler did not start";
    ::kill(editor.pid(), signal);
    Outcome outcome = editor.finish();
    ::kill(std::stoi(spooler), SIGKILL);
    EXPECT_EQ(outcome.signal, signal);
    EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                  line("ENTER OUTPUT FILE NAME. PRN = PRINTER"));
    EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
  }
}

// The spooler starts with the signals as the editor found them: one that was ignored then (nohup
// ignores the hang-up) is still ignored, so a hang-up does not kill the print job; every other
// has its default action, SIGPIPE too, which the editor ignores for itself; none is blocked.
TEST(Environments, TheSpoolerStartsWithTheSignalsTheEditorFound) {
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  // The stand-in reads its own status with the shell's builtins: a command that it started would
  // see the shell in the middle of its fork, with its signals blocked for the while.
  workspace.program("lp",
                    "#!/bin/sh\nwhile read -r line; do case $line in Sig[IB]*) echo \"$line\";; "
                    "esac; done </proc/$$/status >SIGNALS\nexec cat >JOB\n");
  Options options;
  options.path = workspace.dir() + ":/usr/bin:/bin";
  for (bool nohup : {true, false}) {
    SCOPED_TRACE(nohup ? "the hang-up ignored" : "nothing ignored");
    options.command = {"sh", "-c", nohup ? "trap '' HUP; exec \"$0\"" : "exec \"$0\"",
                       editorPath()};
    Outcome outcome = run(workspace, "GAME.SV1\n3\nY\nPRN\n\n9\n", options);
    EXPECT_EQ(outcome.exitCode, 0);
    // The masks of the signals 1 to 31 (the C library keeps two of its own above them ignored in
    // every program it starts).
    std::istringstream seen(workspace.text("SIGNALS"));
    std::string name, blocked, ignored;
    seen >> name >> blocked >> name >> ignored;
    EXPECT_EQ(std::stoull(blocked, nullptr, 16) & 0x7fffffffU, 0U);
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffU, nohup ? 1U << (SIGHUP - 1) : 0U);
    EXPECT_NE(workspace.text("JOB").find("0001 A"), std::string::npos);
  }
}

// A listing file that is a terminal gets the lines as the screen shows them, whichever end of the
// console is a terminal: here the console is a pair of pipes, and the listing goes to a terminal.
TEST(Environments, AListingFileThatIsATerminalGetsGlyphs) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  Terminal terminal(80, 25, workspace.dir(), idleTerminal);
  ASSERT_TRUE(terminal.started() && terminal.waitFor("READY")) << terminal.screen();
  std::string tty = terminal.tty();
  Outcome outcome = run(workspace, "GAME.SV1\n3\nY\n" + tty + "\n\n9\n");
  EXPECT_EQ(outcome.exitCode, 0);
  ASSERT_TRUE(terminal.waitFor("0001 A←[2JB")) << terminal.screen();
  std::string screen = terminal.screen();
  EXPECT_NE(screen.find("READY"), std::string::npos) << screen; // nothing cleared it
  EXPECT_NE(screen.find("#### NAME                 ST AM EN SR EX KI TR"), std::string::npos);
  EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
}

// A listing name longer than its field would name another file than the one typed: it is
// refused, and no file is made; a name of exactly 64 characters is taken whole, and so is one
// that ends at a space inside the field, whatever comes after the space and the field's end.
TEST(Environments, AListingNameLongerThanItsFieldMakesNoFile) {
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  std::string longest(64, 'L');
  struct {
    std::string typed;
    std::string made; // "" for none
  } const cases[] = {
      {longest + "X", ""},
      {longest, longest},
      {longest + " TRAILING WORDS", longest},
      {"SHORT " + std::string(70, 'W'), "SHORT"}, // the field cut in the middle of a later word
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    Outcome outcome = run(workspace, "GAME.SV1\n3\nY\n" + c.typed + "\n\n9\n");
    EXPECT_EQ(outcome.exitCode, 0);
    std::size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(workspace.dir())) {
      std::string name = entry.path().filename().string();
      if (name != "GAME.SV1") {
        EXPECT_EQ(name, c.made);
        ++files;
      }
    }
    EXPECT_EQ(files, c.made.empty() ? 0U : 1U);
    if (c.made.empty()) {
      EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                    line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                    line("ERROR OPENING FILE OUT " + longest) +
                                    line("FILE STATUS IS: 9\x04"));
    } else {
      std::filesystem::remove(workspace.path(c.made));
    }
  }
}

// A small file system of the test's own, full to the last block. A unit record that straddles two
// blocks, the second of them never written (a hole), cannot be written half: the room is reserved
// first, the change fails whole with the disk-full status, and the record keeps every byte.
TEST(Environments, AFullDiskNeverLeavesHalfARecord) {
  Workspace workspace;
  std::string mountPoint = workspace.path("small");
  workspace.folder("small");
  if (::mount("tsedit-test", mountPoint.c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  // Unit 1 of the axis begins 36 bytes before a block boundary.
  constexpr std::size_t block = 4096;
  constexpr std::size_t size = 24006 + block - 36 + 4 * block;
  saveimage::Image image = startImage(size);
  image.unit(Side::axis, 1, {"STRADDLING", 87, 12, 40, 3, 15, 2, 6, 87});
  std::size_t hole = layout::unitOffset(size, Side::axis, 1) + 36;
  ASSERT_EQ(hole % block, 0U);
  std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(hole), block, 0);
  {
    std::string path = mountPoint + "/GAME.SV1";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (std::size_t at = 0; at < size; at += block) {
      if (at == hole)
        continue;
      std::size_t count = std::min(block, size - at);
      ASSERT_EQ(::pwrite(fd, image.bytes.data() + at, count, static_cast<off_t>(at)),
                static_cast<ssize_t>(count));
    }
    ::close(fd);
    // Fill what is left.
    int filler = ::open((mountPoint + "/FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
    std::vector<char> zeros(512, 0);
    while (::write(filler, zeros.data(), zeros.size()) > 0) {
    }
    ::close(filler);
  }
  Options noBackup; // the save file's write itself
  noBackup.command = {editorPath(), "--no-backup"};
  Outcome outcome = run(workspace, "small/GAME.SV1\n5\n1\nCHANGED\n\n\n\n\n\n\n\n0\n9\n", noBackup);
  EXPECT_EQ(outcome.exitCode, 255);
  // The values that lie in the hole read as 0.
  std::string record = "0001 STRADDLING           87 00 00 00 00 00 06";
  EXPECT_NE(outcome.output.find(line(record) + line("ERROR WRITING FILE small/GAME.SV1") +
                                line("FILE STATUS IS: +4599")),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(differences(image.bytes, workspace.get("small/GAME.SV1")), "");
}

// A file's whole text (files of /proc too, which tell no size).
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a shell command writes to its standard output.
std::string commandOutput(const std::string &command) {
  std::string out;
  if (FILE *pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char chunk[256];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
      out.append(chunk, got);
    ::pclose(pipe);
  }
  return out;
}

std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

// A program of the system folders (losetup, mkfs.ext4) for a shell command: by the path it was
// found at, since a user's search path lacks those folders; by its name alone (which then fails)
// where it is nowhere.
std::string systemProgram(std::string_view name) {
  std::string found = findProgram(name, systemFolders);
  return found.empty() ? std::string(name) : "'" + found + "'";
}

// The system call that a process sleeps in, from /proc (its number; -1 when it runs, or cannot be
// told).
long sleepingIn(int pid) {
  std::istringstream call(slurp("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  call >> number;
  return call ? number : -1;
}

// An output that takes nothing: a terminal stopped as with Ctrl-S that a listing goes to, a
// standard output that nobody reads (a pipe, left non-blocking by whoever started the editor or
// not; a socket; a pipe of another user, which the editor cannot open anew), a stopped terminal
// as standard output that the editor cannot open anew (no /proc). The editor waits for it asleep
// in ppoll, never in the write itself (a write to a socket that does not wait, a write to a pipe
// of no more than ppoll said it has room for), without a write refused again and again; and a
// signal that ends a run ends it there, by that signal, before anybody reads the output.
TEST(Environments, AnOutputThatTakesNothingHoldsNoSignalAndSpendsNothing) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  // Far more output than a pipe or a socket holds: menus redrawn for answers typed ahead, gathered
  // into writes of the whole output buffer, more than a pipe takes at once.
  std::string redraws;
  for (int i = 0; i < 2000; ++i)
    redraws += "x\n";
  Options nonBlocking, socket, anotherUsers, terminalWithoutProc;
  nonBlocking.nonBlockingOutput = true;
  socket.socketOutput = true;
  anotherUsers.asNobody = true;      // the pipes are this process's, of mode 0600
  anotherUsers.onePageOutput = true; // a write of more than ppoll's room would wait in the write
  terminalWithoutProc.console = support::Console::outputTerminal;
  terminalWithoutProc.wrapper = overProc();
  struct {
    const char *what;
    Options options;
    bool listingToTerminal; // else the menus fill the standard output
  } const cases[] = {
      {"a stopped terminal as the listing", {}, true},
      {"a full standard output", {}, false},
      {"a full standard output left non-blocking", nonBlocking, false},
      {"a socket that nobody reads as standard output", socket, false},
      {"a pipe of another user that nobody reads as standard output", anotherUsers, false},
      {"a stopped terminal as standard output, no /proc", terminalWithoutProc, false},
  };
  std::string notRun;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.options.console == support::Console::outputTerminal && c.options.wrapper.empty()) {
      notRun += std::string(c.what) + ": " + std::string(noProcOfOurOwn) + "; ";
      continue;
    }
    Workspace workspace;
    saveimage::Image image = startImage();
    workspace.put("GAME.SV1", image);
    if (c.options.asNobody) {
      if (std::string why = whyNobodyCannotRun(workspace, c.options); !why.empty()) {
        notRun += std::string(c.what) + ": " + why + "; ";
        continue;
      }
      std::filesystem::permissions(workspace.path("GAME.SV1"), std::filesystem::perms::all);
    }
    Terminal terminal(80, 25, workspace.dir(), idleTerminal);
    ASSERT_TRUE(terminal.started() && terminal.waitFor("READY")) << terminal.screen();
    Process editor(workspace, c.options);
    std::optional<StoppedOutput> stopped;
    if (c.options.console == support::Console::outputTerminal) {
      editor.send("GAME.SV1\n");
      editor.waitFor("  9-QUIT\r\r\n"); // the terminal ends each line with its own return
      stopped.emplace(editor.terminal()->tty());
    } else {
      stopped.emplace(terminal.tty());
    }
    ASSERT_TRUE(stopped->stopped());
    if (c.listingToTerminal) {
      editor.send("GAME.SV1\n3\nY\n" + terminal.tty() + "\n");
    } else if (c.options.console == support::Console::outputTerminal) {
      editor.send(redraws);
    } else {
      // Read up to the first menu, which comes in a write of the whole output buffer, and no
      // further: from there on nobody reads.
      editor.send("GAME.SV1\n" + redraws);
      editor.waitFor("  9-QUIT\r\n");
    }
    EXPECT_TRUE(waitsWithoutSpinning(editor.pid()));
    EXPECT_EQ(sleepingIn(editor.pid()), SYS_ppoll)
        << "write " << SYS_write << ", sendto " << SYS_sendto;
    ::kill(editor.pid(), SIGTERM);
    EXPECT_TRUE(editor.endsWithoutReading(20)) << "still running, its output unread";
    stopped.reset();
    Outcome outcome = editor.finish();
    EXPECT_EQ(outcome.signal, SIGTERM) << "exit code " << outcome.exitCode;
    if (c.listingToTerminal) {
      EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                    line("ENTER OUTPUT FILE NAME. PRN = PRINTER"));
    } else if (c.options.console != support::Console::outputTerminal) {
      EXPECT_EQ(outcome.output.rfind(start(), 0), 0U);
    }
    EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
  }
  if (!notRun.empty())
    GTEST_SKIP() << "not run: " << notRun;
}

// What the program writes as a command does (the notice of arguments not used, the report of
// tsedit --changes and its refusal), onto a standard output or error that takes nothing (a full
// pipe that nobody reads): the editor waits for it asleep in ppoll as for any output, without
// spinning, and one SIGTERM ends the run there, by that signal, with nothing shown after what
// came before it (the banner, for the notice).
TEST(Environments, WhatIsWrittenAsACommandOntoAFullPipeEndsAtOneSignal) {
  struct {
    const char *what;
    const char *into; // the descriptor that the full pipe stands for
    std::vector<std::string> arguments;
    std::string shown; // on the other descriptor, the one the test reads
  } const writers[] = {
      {"the notice of a session, on standard error", "2", {"--bogus"}, banner()},
      {"the report of --changes, on standard output",
       "1",
       {"--changes", "OLD.SV1", "GAME.SV1"},
       ""},
      {"the refusal of --changes, on standard error", "2", {"--changes", "GAME.SV1"}, ""},
  };
  std::string notRun;
  if (overProc().empty())
    notRun = "a full pipe that cannot be opened anew (no /proc): " + std::string(noProcOfOurOwn);
  for (const auto &writer : writers) {
    const std::string intoPipe = std::string("exec ") + writer.into + ">\"$PWD/FULL\"";
    struct {
      const char *what;
      std::vector<std::string> wrapper;
    } const cases[] = {
        {"a full pipe", {"sh", "-c", intoPipe + " && exec \"$@\"", "sh"}},
        {"a full pipe that cannot be opened anew (no /proc)", overProc(intoPipe)},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(writer.what) + ", " + c.what);
      if (c.wrapper.empty())
        continue; // in notRun
      Workspace workspace;
      workspace.put("GAME.SV1", startImage());
      workspace.put("OLD.SV1", startImage().prestige(1));
      ASSERT_EQ(::mkfifo(workspace.path("FULL").c_str(), 0600), 0);
      // Both ends held here, the pipe filled, and never read.
      int pipe = ::open(workspace.path("FULL").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(pipe, 0);
      const std::string block(4096, 'E');
      while (::write(pipe, block.data(), block.size()) > 0) {
      }
      while (::write(pipe, block.data(), 1) > 0) {
      }
      Options options;
      options.wrapper = c.wrapper;
      options.command = {editorPath()};
      options.command.insert(options.command.end(), writer.arguments.begin(),
                             writer.arguments.end());
      Process editor(workspace, options);
      if (!writer.shown.empty())
        editor.waitFor(writer.shown);
      EXPECT_TRUE(waitsWithoutSpinning(editor.pid()));
      EXPECT_EQ(sleepingIn(editor.pid()), SYS_ppoll)
          << "write " << SYS_write << ", sendto " << SYS_sendto;
      ::kill(editor.pid(), SIGTERM);
      EXPECT_TRUE(editor.endsWithoutReading(20)) << "still running after one SIGTERM";
      Outcome outcome = editor.finish();
      ::close(pipe);
      EXPECT_EQ(outcome.signal, SIGTERM) << "exit code " << outcome.exitCode;
      EXPECT_EQ(outcome.output, writer.shown);
    }
  }
  if (!notRun.empty())
    GTEST_SKIP() << "not run: " << notRun;
}

// A terminal that another program reads too, as standard input: the editor hears that input has
// come, and the other reader takes it first. The editor then waits again, and a signal that
// comes meanwhile ends the run there, by that signal.
TEST(Environments, AnInputThatAnotherReaderTakesHoldsNoSignal) {
#ifndef ANOTHER_READER
  GTEST_SKIP() << "the other reader is preloaded, which the sanitizers' runtime rules out";
#else
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  Options options;
  options.console = support::Console::terminal;
  options.env = {std::string("LD_PRELOAD=") + ANOTHER_READER};
  Process editor(workspace, options);
  Terminal &terminal = *editor.terminal();
  ASSERT_TRUE(terminal.waitFor("OR PRESS ENTER TO QUIT")) << terminal.screen();
  std::uint64_t read = editor.bytesRead();
  terminal.line("GAME.SV1"); // taken by the other reader
  EXPECT_TRUE(waitsWithoutSpinning(editor.pid()));
  EXPECT_EQ(editor.bytesRead(), read) << "the editor read what the other reader took";
  ::kill(editor.pid(), SIGTERM);
  EXPECT_TRUE(editor.endsWithoutReading(20)) << "still running: " << terminal.screen();
  Outcome outcome = editor.finish();
  EXPECT_EQ(outcome.signal, SIGTERM) << "exit code " << outcome.exitCode;
  EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
#endif
}

// A run that ends while its console takes nothing (a file error reported on a terminal stopped
// as with Ctrl-S) waits for the terminal asleep, and a signal still ends it there, by that signal.
TEST(Environments, ARunEndingOnAStoppedTerminalStillEndsAtASignal) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  Options options;
  options.console = support::Console::outputTerminal;
  Process editor(workspace, options);
  editor.send("GAME.SV1\n");
  editor.waitFor("  9-QUIT\r\r\n"); // the terminal ends each line with its own return
  StoppedOutput stopped(editor.terminal()->tty());
  ASSERT_TRUE(stopped.stopped());
  std::filesystem::resize_file(workspace.path("GAME.SV1"), 1000);
  std::uint64_t read = editor.bytesRead();
  editor.send("3\nN\n"); // the listing's first read fails: the run ends with the report
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       editor.bytesRead() < read + 4 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::yield();
  EXPECT_GE(editor.bytesRead(), read + 4) << "the editor never read the answers";
  EXPECT_TRUE(waitsWithoutSpinning(editor.pid()));
  ::kill(editor.pid(), SIGTERM);
  Outcome outcome = editor.finish();
  EXPECT_EQ(outcome.signal, SIGTERM) << "exit code " << outcome.exitCode;
  Bytes left(image.bytes.begin(), image.bytes.begin() + 1000);
  EXPECT_EQ(differences(left, workspace.get("GAME.SV1")), "");
}

// A file system that turns read-only while the save file is open on it (an ext4 image of the
// test's own on a loop device, mounted to remount itself read-only on an error, and an error
// raised by hand): the change is not written, and the status says that the medium is
// write-protected (+4622), the file as it was.
TEST(Environments, AFileSystemTurnedReadOnlyMeanwhileIsWriteProtected) {
  Workspace workspace;
  saveimage::Image image = startImage();
  std::string imageFile = workspace.path("EXT4.IMG");
  workspace.put("EXT4.IMG", Bytes());
  ASSERT_EQ(::truncate(imageFile.c_str(), 8 << 20), 0);
  if (commandOutput(systemProgram("mkfs.ext4") + " -q -F " + imageFile + " && echo made") !=
      "made\n")
    GTEST_SKIP() << "no mkfs.ext4 here (e2fsprogs)";
  std::string device =
      firstLine(commandOutput(systemProgram("losetup") + " -f --show " + imageFile));
  struct Detach {
    std::string device;
    std::string mounted;
    ~Detach() {
      if (!mounted.empty())
        ::umount2(mounted.c_str(), MNT_DETACH);
      if (!device.empty())
        commandOutput(systemProgram("losetup") + " -d " + device);
    }
  } detach{device, ""};
  if (device.empty())
    GTEST_SKIP() << "no loop device can be attached here";
  workspace.folder("ro");
  std::string mountPoint = workspace.path("ro");
  if (::mount(device.c_str(), mountPoint.c_str(), "ext4", 0, "errors=remount-ro") != 0)
    GTEST_SKIP() << "the ext4 image cannot be mounted here: " << std::strerror(errno);
  detach.mounted = mountPoint;
  workspace.put("ro/GAME.SV1", image);
  std::string trigger =
      "/sys/fs/ext4/" + device.substr(device.rfind('/') + 1) + "/trigger_fs_error";
  if (!std::filesystem::exists(trigger))
    GTEST_SKIP() << "this kernel cannot raise a file system error by hand (" << trigger << ")";
  auto raiseError = [&] {
    std::ofstream(trigger) << "tsedit test\n";
    std::ofstream probe(mountPoint + "/PROBE");
    ASSERT_FALSE(probe.good()) << "the file system did not turn read-only";
  };
  Options noBackup; // the save file's write itself
  noBackup.command = {editorPath(), "--no-backup"};
  Outcome outcome =
      run(workspace, {{"ro/GAME.SV1\n1\n", "ENTER NEW AMOUNT"}, {"500\n9\n", "", raiseError}},
          noBackup);
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(outcome.output, start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") +
                                line("ERROR WRITING FILE ro/GAME.SV1") +
                                line("FILE STATUS IS: +4622"));
  EXPECT_EQ(differences(image.bytes, workspace.get("ro/GAME.SV1")), "");
}

// A listing onto a disk (a block device) would overwrite its first bytes, a partition table: it
// is refused as a pipe is. The disk here is the test's own loop device over a scratch file.
TEST(Environments, AListingOntoADiskIsRefused) {
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  workspace.put("SCRATCH", Bytes(65536, 'D'));
  std::string device = firstLine(
      commandOutput(systemProgram("losetup") + " -f --show " + workspace.path("SCRATCH")));
  struct Detach {
    std::string device;
    ~Detach() {
      if (!device.empty())
        commandOutput(systemProgram("losetup") + " -d " + device);
    }
  } detach{device};
  if (device.empty())
    GTEST_SKIP() << "no loop device can be attached here";
  Outcome outcome = run(workspace, "GAME.SV1\n3\nY\n" + device + "\n");
  EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                line("ERROR OPENING FILE OUT " + device) +
                                line("FILE STATUS IS: 9\x15"));
  EXPECT_EQ(differences(Bytes(65536, 'D'), workspace.get("SCRATCH")), "");
  EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
}

// Files that nobody may write are read-only to the editor, also when it runs as root: such a
// save file is not opened (+4613, which any other user gets from the system itself), and such a
// listing file is not emptied. Only root shows the editor's own refusal.
TEST(Environments, FilesThatNobodyMayWriteAreNotWritten) {
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  constexpr auto readOnly = std::filesystem::perms::owner_read |
                            std::filesystem::perms::group_read |
                            std::filesystem::perms::others_read;
  workspace.put("KEPT.TXT", std::string_view("KEEP ME\r\n"));
  std::filesystem::permissions(workspace.path("KEPT.TXT"), readOnly);
  Outcome listing = run(workspace, "GAME.SV1\n3\nY\nKEPT.TXT\n");
  EXPECT_EQ(listing.output, start() + line("WRITE TO A FILE Y OR N") +
                                line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                line("ERROR OPENING FILE OUT KEPT.TXT") +
                                line("FILE STATUS IS: 9\x15"));
  EXPECT_EQ(workspace.text("KEPT.TXT"), "KEEP ME\r\n");

  std::filesystem::permissions(workspace.path("GAME.SV1"), readOnly);
  Outcome save = run(workspace, "GAME.SV1\n");
  EXPECT_EQ(save.exitCode, 255);
  EXPECT_EQ(save.output, banner() + prompt() + line("ERROR OPENING FILE GAME.SV1") +
                             line("FILE STATUS IS: +4613"));
  EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
  if (::geteuid() != 0)
    GTEST_SKIP() << "not root: the system refuses these files to any other user itself, so the "
                    "editor's own refusal is not tried";
}

// With no descriptor left, the open raises the limit to 256 and tries once more; where the hard
// limit is below 256 it cannot, and the open fails with "too many files".
TEST(Environments, TheOpenFileLimitIsRaisedTo256) {
#ifdef TSEDIT_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own before the editor starts";
#endif
  std::string prlimit = findProgram("prlimit");
  if (prlimit.empty())
    GTEST_SKIP() << "no prlimit on the search path";
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  for (int hard : {256, 255}) {
    SCOPED_TRACE(hard);
    Options options;
    options.wrapper = {prlimit, "--nofile=4:" + std::to_string(hard), "--"};
    Process editor(workspace, options);
    editor.send("GAME.SV1\n");
    if (hard == 256) {
      editor.waitFor("  9-QUIT\r\n");
      std::string limits = slurp("/proc/" + std::to_string(editor.pid()) + "/limits");
      EXPECT_NE(limits.find("Max open files            256                  256"),
                std::string::npos)
          << limits;
    }
    Outcome outcome = editor.finish("9\n");
    if (hard == 256) {
      EXPECT_EQ(outcome.exitCode, 0);
    } else {
      EXPECT_EQ(outcome.exitCode, 255);
      EXPECT_EQ(outcome.output, banner() + prompt() + line("ERROR OPENING FILE GAME.SV1") +
                                    line("FILE STATUS IS: +4606"));
    }
  }
}

} // namespace
