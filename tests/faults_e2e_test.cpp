// Faults from outside the editor, end to end: a save file that another program cuts short while
// it is open, the open save file named again under another name as a listing, and the limit of
// open files reached. For each: what the user sees, the exit code, the save file byte for byte.
// And the order of a change's steps under strace: on the disk before the next screen shows it.
//
// Covered elsewhere: a save file held by another editor (+4657) and a read-only save file (+4613)
// in flow_e2e_test.cpp; a listing to a full disk, to a directory, into a missing directory and
// onto the open save file by its own name in listing_e2e_test.cpp.
#include "support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace support;

constexpr std::string_view title = "FAULTS FROM OUTSIDE";

class Faults : public ::testing::Test {
protected:
  Workspace workspace;
  saveimage::Image image = saveimage::build(
      {.seed = 17,
       .title = title,
       .turn = 5,
       .prestige = 1200,
       .units = {{saveimage::Side::axis, 1, {"PANZER 1", 60, 1, 2, 3, 4, 5, 6, 60}}}});
  void SetUp() override { workspace.put("GAME.SV1", image); }
  std::string start() const { return opened(title, 5, 1200); }
  std::string readError() const {
    return line("ERROR READING FILE GAME.SV1") + line("FILE STATUS IS: +4610");
  }
};

// The next read lies beyond the new end: it fails, the run ends, and nothing is written back;
// the file keeps exactly what the other program left.
TEST_F(Faults, ASaveFileCutShortWhileOpenFailsTheNextReadAndIsNotWritten) {
  struct {
    const char *what;
    std::size_t cutTo;
    std::string answers;
    std::string shown; // between the menu and the report
  } const cases[] = {
      {"a listing on the screen", 1000, "3\nN\n", line("WRITE TO A FILE Y OR N")},
      {"a unit change", 1000, "5\n1\nNEW NAME\n", line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT")},
      {"a unit cut in the middle", 30000 - layout::axisDistance + 10, "5\n1\nNEW NAME\n",
       line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT")},
      {"an emptied file", 0, "6\n200\n", line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT")},
  };
  for (const auto &c : cases) {
    workspace.put("GAME.SV1", image);
    Process editor(workspace);
    editor.send("GAME.SV1\n");
    editor.waitFor("  9-QUIT\r\n");
    std::filesystem::resize_file(workspace.path("GAME.SV1"), c.cutTo);
    Outcome outcome = editor.finish(c.answers + "9\n");
    EXPECT_EQ(outcome.output, start() + c.shown + readError()) << c.what;
    EXPECT_EQ(outcome.exitCode, 255) << c.what;
    Bytes left(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(c.cutTo));
    EXPECT_EQ(differences(left, workspace.get("GAME.SV1")), "") << c.what;
  }
}

// The lock belongs to the file, not to its name: the open save file named another way is refused
// as a listing and keeps every byte.
TEST_F(Faults, TheOpenSaveFileUnderAnotherNameIsNotEmptiedByAListing) {
  ASSERT_EQ(::link(workspace.path("GAME.SV1").c_str(), workspace.path("LINK.SV1").c_str()), 0);
  for (const std::string &name :
       {std::string("./GAME.SV1"), std::string("LINK.SV1"), workspace.path("GAME.SV1")}) {
    Outcome outcome = run(workspace, "GAME.SV1\n3\nY\n" + name + "\n");
    EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                  line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                  line("ERROR OPENING FILE OUT " + name) +
                                  line("FILE STATUS IS: 9A"))
        << name;
    EXPECT_EQ(outcome.exitCode, 0) << name;
    EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "") << name;
  }
}

// The lowest descriptor that the process has free: the next one it would open.
int lowestFreeDescriptor(int pid) {
  std::vector<int> open;
  for (const auto &entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    open.push_back(std::stoi(entry.path().filename().string()));
  int free = 0;
  while (std::find(open.begin(), open.end(), free) != open.end())
    ++free;
  return free;
}

// An editor started while this lives runs without the leak checker of a sanitized build, which
// needs descriptors of its own when the editor exits and fails the run when it finds none.
class WithoutLeakChecker {
public:
  WithoutLeakChecker() {
    const char *now = std::getenv("ASAN_OPTIONS");
    if (now != nullptr)
      saved_ = now;
    ::setenv("ASAN_OPTIONS", (saved_.value_or("") + ":detect_leaks=0").c_str(), 1);
  }
  ~WithoutLeakChecker() {
    if (saved_)
      ::setenv("ASAN_OPTIONS", saved_->c_str(), 1);
    else
      ::unsetenv("ASAN_OPTIONS");
  }
  WithoutLeakChecker(const WithoutLeakChecker &) = delete;
  WithoutLeakChecker &operator=(const WithoutLeakChecker &) = delete;

private:
  std::optional<std::string> saved_;
};

// An editor at its first question, without the leak checker.
std::unique_ptr<Process> startEditor(const Workspace &workspace, std::string_view input,
                                     std::string_view question) {
  WithoutLeakChecker noLeakChecker;
  auto editor = std::make_unique<Process>(workspace);
  editor->send(input);
  editor->waitFor(question);
  return editor;
}

// Leaves the running editor no descriptor to open: its limit becomes its lowest free descriptor,
// with `hard` as the most it may raise it to. The limit is lowered once the editor waits for
// input, since the program loader needs descriptors of its own before the editor starts.
void useUpDescriptors(const Process &editor, rlim_t hard) {
  auto lowest = static_cast<rlim_t>(lowestFreeDescriptor(editor.pid()));
  ASSERT_GE(lowest, 3u);
  rlimit limit{lowest, std::max(hard, lowest)};
  ASSERT_EQ(::prlimit(editor.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
}

TEST_F(Faults, NoDescriptorLeftFailsTheOpenUnlessTheLimitCanBeRaisedTo256) {
  {
    auto editor = startEditor(workspace, "", "OR PRESS ENTER TO QUIT\r\n");
    useUpDescriptors(*editor, 0);
    Outcome outcome = editor->finish("GAME.SV1\n9\n");
    EXPECT_EQ(outcome.output, banner() + prompt() + line("ERROR OPENING FILE GAME.SV1") +
                                  line("FILE STATUS IS: +4606"));
    EXPECT_EQ(outcome.exitCode, 255);
  }
  {
    auto editor = startEditor(workspace, "", "OR PRESS ENTER TO QUIT\r\n");
    useUpDescriptors(*editor, 256);
    Outcome outcome = editor->finish("GAME.SV1\n1\n77\n9\n");
    EXPECT_EQ(outcome.output, start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") +
                                  menu(title, 5, 77));
    EXPECT_EQ(outcome.exitCode, 0);
  }
  saveimage::Image changed = image;
  changed.prestige(77);
  EXPECT_EQ(differences(changed.bytes, workspace.get("GAME.SV1")), "");
}

TEST_F(Faults, NoDescriptorLeftFailsTheListingUnlessTheLimitCanBeRaised) {
  const std::string asked =
      line("WRITE TO A FILE Y OR N") + line("ENTER OUTPUT FILE NAME. PRN = PRINTER");
  {
    auto editor = startEditor(workspace, "GAME.SV1\n", "  9-QUIT\r\n");
    useUpDescriptors(*editor, 0);
    Outcome outcome = editor->finish("3\nY\nLIST.TXT\n");
    EXPECT_EQ(outcome.output, start() + asked + line("ERROR OPENING FILE OUT LIST.TXT") +
                                  line("FILE STATUS IS: 9\x0e"));
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_FALSE(workspace.exists("LIST.TXT"));
  }
  {
    auto editor = startEditor(workspace, "GAME.SV1\n", "  9-QUIT\r\n");
    useUpDescriptors(*editor, 256);
    Outcome outcome = editor->finish("3\nY\nLIST.TXT\n\n9\n");
    EXPECT_EQ(outcome.output,
              start() + asked + line("PRESS ENTER TO CONTINUE") + menu(title, 5, 1200));
    EXPECT_EQ(outcome.exitCode, 0);
    Bytes listing = workspace.get("LIST.TXT");
    EXPECT_EQ(std::string(listing.begin(), listing.end()).substr(0, 48),
              "#### NAME                 ST AM EN SR EX KI TR\r\n");
  }
  EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
}

// The folder of a process in /proc.
std::string procOf(int pid) { return "/proc/" + std::to_string(pid); }

// The signals that the process holds back.
std::uint64_t heldSignals(int pid) { return signalsShown(procOf(pid), {"SigBlk:"}); }

// The process's state letter, from /proc: S sleeping, T stopped, ...
char stateOf(int pid) {
  std::ifstream stat(procOf(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t end = all.rfind(") ");
  return end == std::string::npos ? '?' : all[end + 2];
}

template <typename Ready> bool within(std::chrono::seconds limit, Ready ready) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; !ready();) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

#ifdef WRITE_FAULTS
// The signals sent to the process, or to its thread, and not yet delivered.
std::uint64_t pendingSignals(int pid) { return signalsShown(procOf(pid), {"SigPnd:", "ShdPnd:"}); }

// An editor given the answers and held busy where it answers no signal, slowed by the preload
// library with the fault words given, which makes the file BUSY there and goes on once the test
// makes the file GO: "slow" holds it in the first sync or close of the save file, "copying" in
// the copy of its backup. It is there when this returns, unless it never got there (no BUSY).
std::unique_ptr<Process> heldBusy(const Workspace &workspace, std::string_view faults,
                                  std::string_view answers, Options options = {}) {
  options.env.push_back(std::string("LD_PRELOAD=") + WRITE_FAULTS);
  options.env.push_back("TSEDIT_WRITE_FAULT=" + std::string(faults));
  auto editor = std::make_unique<Process>(workspace, options);
  editor->send(answers);
  within(std::chrono::seconds(20), [&] { return workspace.exists("BUSY"); });
  return editor;
}
#endif

// The editor never holds the signals back while it waits: at the menu, waiting for the answer,
// none of SIGHUP, SIGINT, SIGTERM and SIGTSTP is held back, and none again after a suspension
// (SIGTSTP, then SIGCONT); and a signal that comes while it works, through a hundred listings to a
// file typed ahead, ends the run there, by that signal.
TEST_F(Faults, TheSignalsAreNeverHeldBackAndEndTheRunWhereverTheyCome) {
  constexpr std::uint64_t ending =
      signalBit(SIGHUP) | signalBit(SIGINT) | signalBit(SIGTERM) | signalBit(SIGTSTP);
  Options options;
  options.job = true; // a job of its own, which SIGTSTP stops
  Process editor(workspace, options);
  editor.send("GAME.SV1\n");
  editor.waitFor("  9-QUIT\r\n");
  auto waitsLettingThemIn = [&](const char *when) {
    EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return stateOf(editor.pid()) == 'S'; }))
        << when;
    EXPECT_EQ(heldSignals(editor.pid()) & ending, 0U) << when;
  };
  waitsLettingThemIn("at the menu");
  ::kill(editor.pid(), SIGTSTP);
  ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return stateOf(editor.pid()) == 'T'; }))
      << "the editor did not stop";
  ::kill(editor.pid(), SIGCONT);
  waitsLettingThemIn("after the suspension");

  std::string listings;
  for (int i = 0; i < 100; ++i)
    listings += "3\nY\nLIST.TXT\n\n";
  editor.send(listings);
  editor.waitFor("WRITE TO A FILE Y OR N\r\n"); // at work
  ::kill(editor.pid(), SIGTERM);
  Outcome outcome = editor.finish();
  EXPECT_EQ(outcome.signal, SIGTERM);
  EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
}

// A signal that comes while the editor is busy (a slow sync of a change, a slow close at choice
// 0) ends the run by that signal, even when the next answer is already there to be taken: the
// answer may have been typed after the signal. What the editor did before it stays done.
TEST_F(Faults, ASignalWhileTheEditorIsBusyEndsTheRunBeforeTheNextAnswer) {
#ifndef WRITE_FAULTS
  GTEST_SKIP() << "the slow disk is preloaded, which the sanitizers' runtime rules out";
#else
  struct {
    const char *what;
    std::string answers; // after the name, all typed ahead
    std::string shown;   // after the menu
    std::function<void(saveimage::Image &)> made;
  } const cases[] = {
      {"choice 9 after a slow sync", "1\n500\n9\n",
       line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") + menu(title, 5, 500),
       [](saveimage::Image &changed) { changed.prestige(500); }},
      {"Enter alone after choice 0 and a slow close", "0\n\n", banner() + prompt(),
       [](saveimage::Image &) {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    workspace.put("GAME.SV1", image);
    std::unique_ptr<Process> editor = heldBusy(workspace, "slow", "GAME.SV1\n" + c.answers);
    ASSERT_TRUE(workspace.exists("BUSY"));
    ::kill(editor->pid(), SIGTERM);
    workspace.put("GO", std::string_view(""));
    Outcome outcome = editor->finish();
    EXPECT_EQ(outcome.signal, SIGTERM) << "exit code " << outcome.exitCode;
    EXPECT_EQ(outcome.output, start() + c.shown);
    saveimage::Image expected = image;
    c.made(expected);
    EXPECT_EQ(differences(expected.bytes, workspace.get("GAME.SV1")), "");
    std::filesystem::remove(workspace.path("BUSY"));
  }
#endif
}

// Every position is counted from the size of the file opened, also when another program changed
// the file between the look at the name that accepted it and its open (the open held back here
// by a preload library): 98 bytes appended meanwhile move every item, and the header read and
// the prestige written are the grown file's.
TEST_F(Faults, PositionsAreCountedFromTheFileOpened) {
#ifndef WRITE_FAULTS
  GTEST_SKIP() << "the late open is preloaded, which the sanitizers' runtime rules out";
#else
  saveimage::Image grown = saveimage::build({.size = image.bytes.size() + 98,
                                             .seed = 18,
                                             .title = "GROWN MEANWHILE",
                                             .turn = 8,
                                             .prestige = 2400});
  Options options;
  options.env = {std::string("LD_PRELOAD=") + WRITE_FAULTS, "TSEDIT_WRITE_FAULT=late"};
  Process editor(workspace, options);
  editor.send("GAME.SV1\n");
  ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return workspace.exists("BUSY"); }));
  workspace.put("GAME.SV1", grown); // in place: the same file, now longer
  workspace.put("GO", std::string_view(""));
  Outcome outcome = editor.finish("1\n500\n9\n");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, opened("GROWN MEANWHILE", 8, 2400) + line("CURRENT PRESTEGE:02400") +
                                line("ENTER NEW AMOUNT") + menu("GROWN MEANWHILE", 8, 500));
  saveimage::Image changed = grown;
  changed.prestige(500);
  std::filesystem::remove(workspace.path("BUSY"));
  EXPECT_EQ(differences(changed.bytes, workspace.get("GAME.SV1")), "");
#endif
}

#ifdef WRITE_FAULTS // the tests of the backup's ways and faults, which the preload library gives
// The files expected: the save file with its bytes, and one backup (if any) with the bytes found.
std::map<std::string, Bytes> expectedFiles(const Workspace &workspace, const Bytes &save,
                                           const Bytes *backup) {
  std::map<std::string, Bytes> files{{"GAME.SV1", save}};
  std::vector<std::string> backups = workspace.backupsOf("GAME.SV1");
  if (backup != nullptr)
    files[backups.empty() ? "GAME.SV1.<no backup>.BAK" : backups.front()] = *backup;
  return files;
}

// The ways a backup's copy is made, as the preload library gives them: with no name (this
// system's own), under a name of the run's own where the file system makes no file without a
// name, and straight under the backup's name where it can give no name without replacing. Each
// with the fault word that holds its copy back.
struct BackupWay {
  const char *what;
  std::string faults;
  const char *slowCopy;
};
const BackupWay backupWays[] = {
    {"with no name", "", "copying"},
    {"under a name of its own", "named", "copying"},
    {"under the backup's name", "direct", "recopying"},
};

// The way's fault words, and more.
std::string faultsOf(const BackupWay &way, const char *more) {
  return way.faults + (way.faults.empty() ? "" : ",") + more;
}

#endif

// The save file changed by another program or a signal while its backup is copied (the copy held
// back by the preload library), on every way of making it, the save file large enough for several
// steps of the copy. A change during the copy, or while the editor is stopped in it, is found by
// the write's checks once the copy is whole: the copy is removed, nothing is written, and the
// write's own refusal is shown. A signal that ends the run leaves nothing of the copy, also one
// that comes while the editor is stopped. Continued after a stop, the copy goes on: one backup,
// the file as found, and the change written.
TEST_F(Faults, ABackupThatTheFileOutranOrASignalStoppedLeavesNoPartOfItsCopy) {
#ifndef WRITE_FAULTS
  GTEST_SKIP() << "the slow copy is preloaded, which the sanitizers' runtime rules out";
#else
  saveimage::Image large = saveimage::build(
      {.size = std::size_t{3} << 20, .seed = 17, .title = title, .turn = 5, .prestige = 1200});
  Bytes changed = large.bytes;
  changed[100] ^= 0xff;
  saveimage::Image written = large;
  written.prestige(500);
  auto change = [&] {
    ASSERT_TRUE(workspace.clockPast("GAME.SV1"));
    workspace.putAt("GAME.SV1", 100, Bytes{changed[100]});
  };
  enum class Then : std::uint8_t {
    changed,
    ended,
    stoppedThenEnded,
    continued,
    changedWhileStopped
  };
  struct {
    const char *what;
    Then then;
  } const events[] = {
      {"the file changed during the copy", Then::changed},
      {"SIGTERM during the copy", Then::ended},
      {"SIGTSTP during the copy, then SIGTERM while stopped", Then::stoppedThenEnded},
      {"SIGTSTP during the copy, then SIGCONT", Then::continued},
      {"SIGTSTP during the copy, the file changed while stopped, then SIGCONT",
       Then::changedWhileStopped},
  };
  std::string shown = start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT");
  for (const BackupWay &way : backupWays) {
    for (const auto &event : events) {
      SCOPED_TRACE(std::string(way.what) + ", " + event.what);
      workspace.clear();
      workspace.put("GAME.SV1", large);
      Options options;
      options.job = true; // a job of its own, which SIGTSTP stops
      std::unique_ptr<Process> editor =
          heldBusy(workspace, faultsOf(way, way.slowCopy), "GAME.SV1\n1\n500\n9\n", options);
      ASSERT_TRUE(workspace.exists("BUSY"));
      std::filesystem::remove(workspace.path("BUSY"));
      if (event.then == Then::changed)
        change();
      else
        ::kill(editor->pid(), event.then == Then::ended ? SIGTERM : SIGTSTP);
      workspace.put("GO", std::string_view(""));
      if (event.then != Then::changed && event.then != Then::ended) {
        ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return stateOf(editor->pid()) == 'T'; }))
            << "the editor did not stop";
        if (event.then == Then::stoppedThenEnded)
          ::kill(editor->pid(), SIGTERM);
        if (event.then == Then::changedWhileStopped)
          change();
        ::kill(editor->pid(), SIGCONT);
      }
      Outcome outcome = editor->finish();
      std::map<std::string, Bytes> left = workspace.files();
      left.erase("GO"); // the marker, when the run ended before the copy went on and took it
      switch (event.then) {
      case Then::changed:
      case Then::changedWhileStopped:
        EXPECT_EQ(outcome.exitCode, 255);
        EXPECT_EQ(outcome.output,
                  shown + line("ERROR WRITING FILE GAME.SV1") + line("FILE STATUS IS: +4605"));
        EXPECT_EQ(left, expectedFiles(workspace, changed, nullptr));
        break;
      case Then::ended:
      case Then::stoppedThenEnded:
        EXPECT_EQ(outcome.signal, SIGTERM) << "exit code " << outcome.exitCode;
        EXPECT_EQ(outcome.output, shown);
        EXPECT_EQ(left, expectedFiles(workspace, large.bytes, nullptr));
        break;
      case Then::continued:
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.output, shown + menu(title, 5, 500));
        EXPECT_EQ(left, expectedFiles(workspace, written.bytes, &large.bytes));
        break;
      }
    }
  }
#endif
}

// Every way of making the backup, and the faults around its name: the change is written after a
// backup of the file as found, or refused under the name of what failed. A failure of the backup
// (its copy's sync, its folder's sync) is shown under the backup's name, and the save file is as
// it was; a save file replaced right after its backup is named (by the preload library, inside
// the call that names it) is refused under its own name, its backup kept and the new file not
// written.
TEST_F(Faults, EveryWayOfMakingTheBackupEndsWithTheChangeOrTheRightRefusal) {
#ifndef WRITE_FAULTS
  GTEST_SKIP() << "the file systems' ways are preloaded, which the sanitizers' runtime rules out";
#else
  saveimage::Image swap = saveimage::build({.seed = 19, .title = "SWAPPED IN", .prestige = 300});
  saveimage::Image written = image;
  written.prestige(500);
  enum class Ends : std::uint8_t { written, backupRefused, backupLeft, swapped };
  struct {
    const char *faults;
    Ends ends;
    std::string status;
  } const cases[] = {
      {"", Ends::written, ""},
      {"named", Ends::written, ""},
      {"direct", Ends::written, ""},
      {"named,oldkernel", Ends::written, ""},
      {"copysync", Ends::backupRefused, "+4616"},
      {"named,copysync", Ends::backupRefused, "+4616"},
      {"direct,copysync", Ends::backupRefused, "+4616"},
      {"foldersync", Ends::backupLeft, "+4616"},
      {"direct,foldersync", Ends::backupLeft, "+4616"},
      {"swapped", Ends::swapped, "+4605"},
      {"named,swapped", Ends::swapped, "+4605"},
      {"named,oldkernel,swapped", Ends::swapped, "+4605"},
  };
  std::string shown = start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.faults);
    workspace.clear();
    workspace.put("GAME.SV1", image);
    if (c.ends == Ends::swapped)
      workspace.put("SWAP", swap);
    Options options;
    options.env = {std::string("LD_PRELOAD=") + WRITE_FAULTS,
                   std::string("TSEDIT_WRITE_FAULT=") + c.faults};
    Outcome outcome = run(workspace, "GAME.SV1\n1\n500\n9\n", options);
    std::vector<std::string> backups = workspace.backupsOf("GAME.SV1");
    switch (c.ends) {
    case Ends::written:
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.output, shown + menu(title, 5, 500));
      EXPECT_EQ(workspace.files(), expectedFiles(workspace, written.bytes, &image.bytes));
      break;
    case Ends::backupRefused:
    case Ends::backupLeft: {
      EXPECT_EQ(outcome.exitCode, 255);
      const std::string refused = shown + line("ERROR WRITING FILE GAME.SV1.YYYYMMDD-HHMMSS.BAK") +
                                  line("FILE STATUS IS: " + c.status);
      EXPECT_EQ(withoutStamps(outcome.output), refused);
      // A stamp is as long as the text in its place: the name has no number.
      EXPECT_EQ(outcome.output.size(), refused.size()) << outcome.output;
      if (c.ends == Ends::backupLeft) {
        ASSERT_EQ(backups.size(), 1U);
        EXPECT_NE(outcome.output.find(line("ERROR WRITING FILE " + backups.front())),
                  std::string::npos)
            << "the backup left is not the one named: " << backups.front();
        EXPECT_EQ(workspace.files(), expectedFiles(workspace, image.bytes, &image.bytes));
      } else {
        EXPECT_EQ(workspace.files(), expectedFiles(workspace, image.bytes, nullptr));
      }
      break;
    }
    case Ends::swapped:
      EXPECT_EQ(outcome.exitCode, 255);
      EXPECT_EQ(outcome.output,
                shown + line("ERROR WRITING FILE GAME.SV1") + line("FILE STATUS IS: " + c.status));
      EXPECT_EQ(workspace.files(), expectedFiles(workspace, swap.bytes, &image.bytes));
      break;
    }
  }
#endif
}

// A run killed during its backup's copy (SIGKILL, which nothing can catch) in a pid namespace of
// its own, where it is process 1, then a second run in a new one, process 1 again, as in a
// container: without unnamed files the first leaves its copy's empty file, whose name the
// second does not take (it takes NAME.1-2.part), and the second's change is written after its own
// backup; with them, nothing is left at all.
TEST_F(Faults, ARunKilledDuringItsCopyLeavesNothingThatStopsTheNext) {
#ifndef WRITE_FAULTS
  GTEST_SKIP() << "the slow copy is preloaded, which the sanitizers' runtime rules out";
#else
  if (std::system("unshare --pid --fork --mount-proc true 2>/dev/null") != 0)
    GTEST_SKIP() << "no pid namespace can be had here (not root)";
  saveimage::Image written = image;
  written.prestige(500);
  for (const BackupWay &way : {backupWays[0], backupWays[1]}) {
    SCOPED_TRACE(way.what);
    workspace.clear();
    workspace.put("GAME.SV1", image);
    Options options;
    options.wrapper = {"unshare", "--pid", "--fork", "--mount-proc"};
    {
      std::unique_ptr<Process> killed =
          heldBusy(workspace, faultsOf(way, "copying"), "GAME.SV1\n1\n500\n9\n", options);
      ASSERT_TRUE(workspace.exists("BUSY"));
      int editor = childOf(killed->pid());
      ASSERT_GT(editor, 0);
      ASSERT_EQ(::kill(editor, SIGKILL), 0);
      killed->finish();
    }
    std::filesystem::remove(workspace.path("BUSY"));
    std::map<std::string, Bytes> left = workspace.files();
    std::map<std::string, Bytes> expected{{"GAME.SV1", image.bytes}};
    if (!way.faults.empty())
      expected["GAME.SV1.1.part"] = {};
    EXPECT_EQ(left, expected);
    options.env = {std::string("LD_PRELOAD=") + WRITE_FAULTS,
                   "TSEDIT_WRITE_FAULT=" + faultsOf(way, "")};
    Outcome second = run(workspace, "GAME.SV1\n1\n500\n9\n", options);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.output, start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") +
                                 menu(title, 5, 500));
    expected = expectedFiles(workspace, written.bytes, &image.bytes);
    if (!way.faults.empty())
      expected["GAME.SV1.1.part"] = {};
    EXPECT_EQ(workspace.files(), expected);
  }
#endif
}

// Signals that come one after another while the editor is busy where it answers none (a slow sync
// of a change: a preload library) are all kept until it answers them: a resize never hides
// another signal; of a suspension and a continue the later counts; a signal that ends the run
// outranks both, whichever came first, and of two such signals the first ends it. Each is sent
// once the one before it has been delivered (it no longer shows as pending), so that all of them
// are recorded before the editor can answer the first, in the order sent. The editor then either
// stops (continued, it goes on), goes on, or ends by the signal; in every case it has shown just
// what it shows when nothing comes, and the change is made. On pipes the editor is a job of its
// own; on a terminal an interactive shell starts it, brings it back with fg and tells how it ended.
TEST_F(Faults, SignalsThatComeWhileTheEditorIsBusyAreAllAnswered) {
#ifndef WRITE_FAULTS
  GTEST_SKIP() << "the slow disk is preloaded, which the sanitizers' runtime rules out";
#else
  constexpr int goesOn = 0;
  constexpr int stops = -1;
  struct {
    const char *what;
    std::vector<int> signals;
    int then; // stops, goesOn, or the signal that ends the run
  } const cases[] = {
      {"TSTP then WINCH", {SIGTSTP, SIGWINCH}, stops},
      {"WINCH then TSTP", {SIGWINCH, SIGTSTP}, stops},
      {"TSTP then CONT", {SIGTSTP, SIGCONT}, goesOn},
      {"TSTP, CONT, TSTP", {SIGTSTP, SIGCONT, SIGTSTP}, stops},
      {"CONT then TSTP", {SIGCONT, SIGTSTP}, stops},
      {"WINCH alone", {SIGWINCH}, goesOn},
      {"TSTP then TERM", {SIGTSTP, SIGTERM}, SIGTERM},
      {"TERM then TSTP", {SIGTERM, SIGTSTP}, SIGTERM},
      {"TERM then WINCH", {SIGTERM, SIGWINCH}, SIGTERM},
      {"TERM then CONT", {SIGTERM, SIGCONT}, SIGTERM},
      {"INT then TERM", {SIGINT, SIGTERM}, SIGINT},
      {"HUP then INT", {SIGHUP, SIGINT}, SIGHUP},
  };
  const std::string shown =
      start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") + menu(title, 5, 500);
  saveimage::Image changed = image;
  changed.prestige(500);

  // Each signal once the one before it has been delivered; then the busy call goes on.
  auto send = [&](int pid, const std::vector<int> &signals) {
    for (int signal : signals) {
      ::kill(pid, signal);
      ASSERT_TRUE(within(std::chrono::seconds(20),
                         [&] { return (pendingSignals(pid) & signalBit(signal)) == 0; }))
          << "signal " << signal << " was never delivered";
    }
    workspace.put("GO", std::string_view(""));
  };

  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("on pipes: ") + c.what);
    workspace.put("GAME.SV1", image);
    Options options;
    options.job = true; // a job of its own, which SIGTSTP stops
    std::unique_ptr<Process> editor = heldBusy(workspace, "slow", "GAME.SV1\n1\n500\n9\n", options);
    ASSERT_TRUE(workspace.exists("BUSY"));
    send(editor->pid(), c.signals);
    if (c.then == stops) {
      EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return stateOf(editor->pid()) == 'T'; }))
          << "the editor did not stop";
      ::kill(editor->pid(), SIGCONT);
    }
    Outcome outcome = editor->finish();
    EXPECT_EQ(outcome.signal, std::max(c.then, 0)) << "exit code " << outcome.exitCode;
    EXPECT_EQ(outcome.exitCode, c.then > 0 ? -1 : 0);
    EXPECT_EQ(outcome.output, shown);
    EXPECT_EQ(differences(changed.bytes, workspace.get("GAME.SV1")), "");
    std::filesystem::remove(workspace.path("BUSY"));
  }

  if (!haveTmux())
    GTEST_SKIP() << "not run on a terminal: tmux is not installed";
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("on a terminal: ") + c.what);
    workspace.put("GAME.SV1", image);
    Terminal shell(
        80, 25, workspace.dir(),
        {"env", "LC_ALL=C", "PS1=$ ", "HISTFILE=/dev/null", "bash", "--norc", "--noprofile", "-i"});
    ASSERT_TRUE(shell.started() && shell.waitFor("$")) << shell.screen();
    shell.line(std::string("LD_PRELOAD=") + WRITE_FAULTS + " TSEDIT_WRITE_FAULT=slow " +
               editorPath());
    ASSERT_TRUE(shell.waitFor("OR PRESS ENTER TO QUIT")) << shell.screen();
    int pid = childOf(std::stoi(shell.format("#{pane_pid}")));
    ASSERT_GT(pid, 0);
    shell.line("GAME.SV1");
    ASSERT_TRUE(shell.waitFor("9-QUIT")) << shell.screen();
    shell.line("1");
    ASSERT_TRUE(shell.waitFor("ENTER NEW AMOUNT")) << shell.screen();
    shell.line("500");
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return workspace.exists("BUSY"); }));
    send(pid, c.signals);
    if (c.then == stops) {
      EXPECT_TRUE(shell.waitUntil([&] { return stateOf(pid) == 'T'; }))
          << "the editor did not stop";
      EXPECT_TRUE(shell.waitFor("Stopped")) << shell.screen();
      shell.line("fg");
    }
    if (c.then <= 0) { // at the menu's question again, waiting for the answer
      ASSERT_TRUE(waitsWithoutSpinning(pid)) << shell.screen();
      shell.line("9");
    }
    EXPECT_TRUE(shell.waitUntil([&] { return ::kill(pid, 0) != 0; })) << "still running";
    shell.line("echo ENDED $?");
    EXPECT_TRUE(shell.waitFor("ENDED " + std::to_string(c.then > 0 ? 128 + c.then : 0)))
        << shell.screen();
    if (c.then != stops) {
      EXPECT_EQ(shell.screen().find("Stopped"), std::string::npos) << shell.screen();
    }
    EXPECT_EQ(differences(changed.bytes, workspace.get("GAME.SV1")), "");
    std::filesystem::remove(workspace.path("BUSY"));
  }
#endif
}

// Each change is written and then synced to the disk before anything more is shown: in the
// trace, every write to the save file is followed at once by its fdatasync, with no output
// between them.
TEST_F(Faults, EveryChangeIsOnTheDiskBeforeTheNextScreenShowsIt) {
  std::string strace = findProgram("strace");
  if (strace.empty())
    GTEST_SKIP() << "no strace on the search path";
  std::string trace = workspace.path("trace");
  Options options;
  options.wrapper = {strace, "-f", "-y",
                     "-s",   "0",  "-o",
                     trace,  "-e", "trace=pwrite64,fdatasync,write,openat,newfstatat"};
  options.env = {"ASAN_OPTIONS=detect_leaks=0"}; // the leak checker cannot run under ptrace
  Outcome outcome = run(workspace, "GAME.SV1\n1\n77\n2\n9\n5\n1\n\n\n\n\n\n\n\n\n0\n9\n", options);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_NE(outcome.output.find("UNIT CHANGED"), std::string::npos);

  // P a write to the save file, S its sync, O output to the console.
  std::string steps;
  std::vector<support::Call> calls = support::readTrace(trace);
  std::string screen = support::standardFile(calls, 1);
  for (const support::Call &call : calls) {
    bool saveFile = call.fdPath.ends_with("/GAME.SV1");
    if (saveFile && call.name == "pwrite64")
      steps += 'P';
    else if (saveFile && call.name == "fdatasync")
      steps += 'S';
    else if (call.name == "write" && support::isOn(call, screen))
      steps += 'O';
  }
  // Three changes (the prestige, the turn, the unit): each write is followed at once by its
  // sync, with nothing shown between them, and the output that reports it comes after.
  std::string unsynced; // the steps less each write followed at once by its sync
  std::size_t synced = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps.compare(i, 2, "PS") == 0) {
      ++synced;
      ++i;
    } else {
      unsynced += steps[i];
    }
  }
  EXPECT_EQ(synced, 3u) << steps;
  EXPECT_EQ(unsynced.find_first_of("PS"), std::string::npos) << steps;
  EXPECT_EQ(steps.back(), 'O') << steps;

  saveimage::Image changed = image;
  changed.prestige(77).turn(9);
  saveimage::Unit unit{"PANZER 1", 60, 1, 2, 3, 4, 5, 6, 60};
  changed.unit(saveimage::Side::axis, 1, unit);
  EXPECT_EQ(differences(changed.bytes, workspace.get("GAME.SV1")), "");
}

// A write that the disk cannot take whole. Where the file has a hole at the item and there is no
// room to reserve, nothing is written at all; where the file has no holes (nothing to reserve) or
// the file system cannot reserve, the old bytes are put back after a write that stopped half-way.
// "Disk full" (+4599) always means the file is as it was; a failure of the system itself is
// +4616, and so is any failure after which the old bytes could not be put back.
TEST_F(Faults, AWriteTheDiskCannotTakeWholeLeavesTheFileAsItWasOrSaysSo) {
#ifndef WRITE_FAULTS
  GTEST_SKIP() << "the disk faults are preloaded, which the sanitizers' runtime rules out";
#else
  // Axis unit 1 of the file with a hole begins 36 bytes before a block boundary, and the block
  // after it is a hole.
  constexpr std::size_t block = 4096;
  constexpr std::size_t holedSize = 2 * block + layout::axisDistance - 36;
  saveimage::Image holed = saveimage::build(
      {.size = holedSize,
       .seed = 17,
       .title = title,
       .turn = 5,
       .prestige = 1200,
       .units = {{saveimage::Side::axis, 1, {"PANZER 1", 60, 1, 2, 3, 4, 5, 6, 60}}}});
  std::size_t hole = layout::unitOffset(holedSize, saveimage::Side::axis, 1) + 36;
  std::fill_n(holed.bytes.begin() + static_cast<std::ptrdiff_t>(hole), block, 0);
  struct {
    const char *fault;
    std::string status;
    bool asItWas;
    bool withHole;
  } const cases[] = {
      {"short", "+4599", true, false},
      {"broken", "+4616", true, false},
      {"lost", "+4616", false, false},
      {"full", "+4599", true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    const saveimage::Image &found = c.withHole ? holed : image;
    if (!c.withHole)
      workspace.put("GAME.SV1", image);
    else if (!workspace.putWithHoles("GAME.SV1", holed.bytes))
      GTEST_SKIP() << "the file system here keeps no holes, which the row " << c.fault << " needs";
    Options options;
    options.env = {std::string("LD_PRELOAD=") + WRITE_FAULTS,
                   std::string("TSEDIT_WRITE_FAULT=") + c.fault};
    Outcome outcome = run(workspace, "GAME.SV1\n5\n1\nCHANGED NAME\n\n\n\n\n\n\n\n0\n9\n", options);
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_NE(outcome.output.find(line("ERROR WRITING FILE GAME.SV1") +
                                  line("FILE STATUS IS: " + c.status)),
              std::string::npos)
        << outcome.output;
    EXPECT_FALSE(workspace.exists("PWRITTEN")) << "written after the reservation failed";
    if (c.asItWas)
      EXPECT_EQ(differences(found.bytes, workspace.get("GAME.SV1")), "");
    else
      EXPECT_NE(differences(found.bytes, workspace.get("GAME.SV1")), "");
  }
#endif
}

} // namespace

// Memory that runs out once the program has started: every allocation after the first N from main
// on fails, for every N up to as many as the run asks for. Every way out of a run still ends it as
// it does with memory to spare: the same screen, exit code or signal, and file. (The C++ runtime
// keeps a reserve, taken at start, for what a run's end throws.)
TEST_F(Faults, EveryWayOutEndsTheRunTheSameWhenMemoryRunsOut) {
#ifndef NO_MEMORY
  GTEST_SKIP() << "the failing heap is preloaded, which the sanitizers' runtime rules out";
#else
  struct {
    const char *what;
    std::function<Outcome(const Options &)> end;
  } const ways[] = {
      {"choice 9", [&](const Options &o) { return run(workspace, "GAME.SV1\n9\n", o); }},
      {"the end of the input", [&](const Options &o) { return run(workspace, "GAME.SV1\n", o); }},
      {"a listing that cannot be opened",
       [&](const Options &o) {
         return run(workspace, "GAME.SV1\n3\nY\n" + workspace.dir() + "\n", o);
       }},
      {"a write the file no longer takes",
       [&](const Options &o) {
         return run(workspace,
                    {{"GAME.SV1\n1\n", "ENTER NEW AMOUNT"},
                     {"500\n9\n", "",
                      [&] { std::filesystem::resize_file(workspace.path("GAME.SV1"), 29000); }}},
                    o);
       }},
      {"SIGTERM at the menu",
       [&](const Options &o) {
         Process editor(workspace, o);
         editor.send("GAME.SV1\n");
         editor.waitFor("  9-QUIT\r\n");
         ::kill(editor.pid(), SIGTERM);
         return editor.finish();
       }},
  };
  for (const auto &way : ways) {
    SCOPED_TRACE(way.what);
    workspace.put("GAME.SV1", image);
    Options counting;
    std::string count = workspace.path("ALLOCATIONS");
    counting.env = {std::string("LD_PRELOAD=") + NO_MEMORY, "TSEDIT_ALLOCATIONS=" + count};
    Outcome spared = way.end(counting);
    Bytes left = workspace.get("GAME.SV1");
    unsigned long asked = std::stoul(workspace.text("ALLOCATIONS"));
    for (unsigned long granted = 0; granted <= asked; ++granted) {
      SCOPED_TRACE(granted);
      workspace.put("GAME.SV1", image);
      Options starving = counting;
      starving.env.push_back("TSEDIT_ALLOCATIONS_LEFT=" + std::to_string(granted));
      Outcome starved = way.end(starving);
      EXPECT_EQ(starved.output, spared.output);
      EXPECT_EQ(starved.exitCode, spared.exitCode);
      EXPECT_EQ(starved.signal, spared.signal);
      EXPECT_EQ(differences(left, workspace.get("GAME.SV1")), "");
    }
  }
#endif
}
