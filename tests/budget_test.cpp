// The editor's cost budgets, counted on the real binary: system calls on the save file, on the
// console and on a listing file (under strace), and heap allocations (with a preload counter).
// Nothing here is timed.
#include "support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#ifndef ALLOC_COUNTER
#define ALLOC_COUNTER ""
#endif

namespace {

using saveimage::Side;
using support::Call;
using support::Step;
using support::Workspace;

constexpr std::string_view saveName = "GAME.SV1";
const std::string menuEnd = "  9-QUIT\r\n";
const std::string pauseLine = "PRESS ENTER TO CONTINUE\r\n";
const std::string unitPrompt = "ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT\r\n";
const std::string edit = "RENAMED\n\n\n\n\n\n\n\n"; // a new name, the seven values kept

std::string names[200];

std::string two(int value) {
  std::string digits = "00";
  digits[0] = static_cast<char>('0' + value % 100 / 10);
  digits[1] = static_cast<char>('0' + value % 10);
  return digits;
}

saveimage::Unit unitNumbered(int n) {
  names[n - 1] = "UNIT " + std::to_string(n);
  return {names[n - 1],        std::uint8_t(n % 90 + 1), std::uint8_t(n),
          std::uint8_t(n + 1), std::uint8_t(n + 2),      std::uint8_t(n + 3),
          std::uint8_t(n + 4), std::uint8_t(n + 5),      0};
}

// Axis unit n's listing line (the turn is never 0 here), as the screen shows it.
std::string unitLine(int n) {
  saveimage::Unit u = unitNumbered(n);
  std::string name(u.name);
  name.resize(20, ' ');
  return two(n / 100) + two(n) + " " + name + " " + two(u.st) + " " + two(u.am) + " " + two(u.en) +
         " " + two(u.sr) + " " + two(u.ex) + " " + two(u.ki) + " " + two(u.tr) + "\r\n";
}

// A save file with every axis slot filled and the first allied ones; with a hole, where asked,
// in the block of bytes that no item uses between the title and the rosters. False when the file
// was to have a hole and has none (the file system keeps none).
bool putSaveFile(const Workspace &folder, int alliedUnits, bool withHole = false) {
  saveimage::SaveFile file{
      .size = 40000, .seed = 7, .title = "BUDGET TESTS", .emptyRosters = true, .units = {}};
  for (int n = 1; n <= 200; ++n) {
    file.units.push_back({Side::axis, n, unitNumbered(n)});
    if (n <= alliedUnits)
      file.units.push_back({Side::allies, n, unitNumbered(n)});
  }
  saveimage::Image image = saveimage::build(file);
  if (!withHole) {
    folder.put(saveName, image);
    return true;
  }
  std::fill_n(image.bytes.begin() + 4096, 4096, 0);
  return folder.putWithHoles(saveName, image.bytes);
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool isStat(const Call &call) {
  constexpr std::string_view stats[] = {"stat",  "lstat",      "fstat",
                                        "statx", "newfstatat", "fstatat64"};
  return std::find(std::begin(stats), std::end(stats), call.name) != std::end(stats);
}

// The call's descriptor is the named file (in some folder), or the call passes the name itself.
bool namesFile(const Call &call, std::string_view name) {
  std::string_view path = call.fdPath;
  if (endsWith(path, name) && path.size() > name.size() &&
      path[path.size() - name.size() - 1] == '/')
    return true;
  std::string_view rest = call.rest;
  for (std::size_t at = rest.find(name); at != std::string_view::npos;
       at = rest.find(name, at + 1)) {
    std::size_t after = at + name.size();
    if (at > 0 && rest[at - 1] == '"' && after < rest.size() && rest[after] == '"')
      return true;
  }
  return false;
}

class Budget : public ::testing::Test {
protected:
  void SetUp() override {
    if (strace.empty())
      GTEST_SKIP() << "no strace on the search path";
  }

  // Runs the editor under strace in the folder, step by step after the display before any input
  // (if given); returns its calls. The backups are left out (--no-backup) but where asked for:
  // their cost is counted on its own.
  std::vector<Call> traced(const std::vector<Step> &steps, std::string firstUntil = "",
                           support::Console console = support::Console::pipes,
                           bool backups = false) {
    std::vector<std::string> arguments;
    if (!backups)
      arguments.emplace_back("--no-backup");
    return tracedWith(arguments, steps, std::move(firstUntil), console);
  }

  // The same with the arguments given; the run ends with the exit code.
  std::vector<Call> tracedWith(const std::vector<std::string> &arguments,
                               const std::vector<Step> &steps, std::string firstUntil = "",
                               support::Console console = support::Console::pipes,
                               int exitCode = 0) {
    std::string trace = folder.path("trace");
    support::Options options;
    options.console = console;
    options.command = {support::editorPath()};
    options.command.insert(options.command.end(), arguments.begin(), arguments.end());
    options.wrapper = {strace, "-f", "-y", "-s", "0", "-e", "trace=%desc,%file", "-o", trace};
#ifdef TSEDIT_SANITIZED
    // The leak checker cannot run under ptrace; the other sessions of the suite check for leaks.
    options.env.emplace_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
#endif
    std::vector<Step> all = {{"", std::move(firstUntil), {}}};
    all.insert(all.end(), steps.begin(), steps.end());
    support::Outcome run = support::run(folder, all, options);
    EXPECT_EQ(run.exitCode, exitCode) << run.output;
    output = run.output;
    return support::readTrace(trace);
  }

  std::string strace = support::findProgram("strace");
  Workspace folder{Workspace::Place::memory};
  std::string output;
};

// What a session did to the save file.
struct SaveFileCalls {
  int locks = 0;     // flock and fcntl, the open's two locks
  int reads = 0;     // pread64
  int writes = 0;    // pwrite64
  int syncs = 0;     // fdatasync
  int seeks = 0;     // lseek, anywhere
  int nameStats = 0; // a stat of the name after the one that accepted it, until the file is closed
  int fileStats = 0; // an fstat of the open file after the open's own, until it is closed
  int reserves = 0;  // fallocate
  int other = 0;     // any other transfer: read, write, their vector forms, fsync
};

SaveFileCalls saveFileCalls(const std::vector<Call> &calls, std::string_view name = saveName) {
  SaveFileCalls seen;
  enum class State { idle, accepted, open, held } state = State::idle;
  for (const Call &call : calls) {
    if (!namesFile(call, name))
      continue;
    if (state == State::open && isStat(call)) {
      state = State::held; // the open's own look at which file it holds
    } else if (isStat(call)) {
      if (state == State::idle)
        state = State::accepted;
      else if (call.fd < 0) // the name itself, or the name from the working folder
        ++seen.nameStats;
      else
        ++seen.fileStats;
    } else if (call.name == "openat" || call.name == "open") {
      state = State::open;
    } else if (call.name == "close") {
      state = State::idle;
    } else if (call.name == "pread64") {
      ++seen.reads;
    } else if (call.name == "pwrite64") {
      ++seen.writes;
    } else if (call.name == "fdatasync") {
      ++seen.syncs;
    } else if (call.name == "lseek") {
      ++seen.seeks;
    } else if (call.name == "fallocate") {
      ++seen.reserves;
    } else if (call.name == "flock" || call.name == "fcntl") {
      ++seen.locks;
    } else {
      ++seen.other;
    }
  }
  return seen;
}

struct SaveFileCase {
  const char *name;
  std::string script; // after the save file's name, before the quit
  int reads;          // of items, besides each write's read of the bytes it replaces
  int writes;         // each with its fdatasync
};

const SaveFileCase saveFileCases[] = {
    {"HeaderAlone", "", 3, 0},
    {"Prestige", "1\n1234\n", 3, 1},
    {"Turn", "2\n5\n", 3, 1},
    {"AxisListedToAFile", "3\nY\nAXIS.TXT\n\n", 3 + 200, 0},
    {"AlliesListedOnTheScreen", "4\nN\n\n\n", 3 + 200, 0},
    {"OneUnitChanged", "5\n7\n" + edit + "0\n", 3 + 1, 1},
    {"ThreeUnitsChanged", "5\n7\n" + edit + "8\n" + edit + "9\n" + edit + "0\n", 3 + 3, 3},
    {"AnEmptySlot", "6\n150\n0\n", 3 + 1, 0},
    {"ANumberRefused", "5\n201\n0\n", 3, 0},
    {"AnotherFile", "0\nGAME.SV1\n", 3 + 3, 0},
    {"Everything", "1\n77\n2\n6\n4\nY\nA.TXT\n\n5\n12\n" + edit + "0\n0\nGAME.SV1\n",
     3 + 200 + 1 + 3, 3},
};

// The case's name, for the test list. GoogleTest looks for this name.
void PrintTo(const SaveFileCase &c, std::ostream *out) { // NOLINT(readability-identifier-naming)
  *out << c.name;
}

// Each case on a save file without holes and on one with a hole.
class SaveFileBudget : public Budget,
                       public ::testing::WithParamInterface<std::tuple<SaveFileCase, bool>> {};

// The header costs 3 reads, a unit 1, a listing 200; the open takes its two locks and looks once
// at the file it holds (one fstat), and a change costs 1 stat of the name (it still leads to that
// file, unchanged), 1 read of the bytes it replaces (to put them back after a write that stops
// half-way), 1 write, 1 fdatasync and 1 fstat of the file (its new time of change); and where the
// file has a hole, 1 fallocate (room for the item), none where it has none. Nothing seeks, and
// nothing else looks at the file once its name has been accepted.
TEST_P(SaveFileBudget, CallsOnTheSaveFile) {
  const auto &[c, withHole] = GetParam();
  if (!putSaveFile(folder, 30, withHole))
    GTEST_SKIP() << "the file system here keeps no holes";
  SaveFileCalls seen = saveFileCalls(traced({{"GAME.SV1\n" + c.script + "9\n", ""}}));
  int opens = 1 + static_cast<int>(c.script.find("0\nGAME.SV1") != std::string::npos);
  EXPECT_EQ(seen.locks, 2 * opens);
  EXPECT_EQ(seen.reads, c.reads + c.writes);
  EXPECT_EQ(seen.writes, c.writes);
  EXPECT_EQ(seen.syncs, c.writes);
  EXPECT_EQ(seen.seeks, 0);
  EXPECT_EQ(seen.nameStats, c.writes);
  EXPECT_EQ(seen.fileStats, c.writes);
  EXPECT_EQ(seen.reserves, withHole ? c.writes : 0);
  EXPECT_EQ(seen.other, 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, SaveFileBudget,
                         ::testing::Combine(::testing::ValuesIn(saveFileCases), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_WithAHole" : "");
                         });

// A backup costs one copy an opening, before its first change and none for the later ones: the
// copy's file made with no name, and /proc seen to lead to it (a stat of /proc/self/fd/N, an
// fstat); the save file's data found (SEEK_DATA, SEEK_HOLE) and its bytes copied in the kernel,
// once; the copy's length set and synced; the checks of the write made again (one more stat of
// the name); its owner, group and permissions given; its name given and its one link seen (an
// fstat); its folder synced; and the checks once more right before the write (a stat of the
// name). Here one opening changes three items and the next one: two copies of the file, and no
// more; each write itself costs what it costs without a backup.
TEST_F(Budget, ABackupCostsOneCopyAnOpeningThatWrites) {
  putSaveFile(folder, 30);
  std::vector<Call> calls =
      traced({{"GAME.SV1\n1\n1234\n2\n5\n5\n7\n" + edit + "0\n0\nGAME.SV1\n1\n77\n9\n", ""}}, "",
             support::Console::pipes, true);
  auto copy = [](const Call &call) { // the copy: a file with no name, or the backup once named
    return call.fdPath.find("/#") != std::string::npos || call.fdPath.ends_with(".BAK");
  };
  auto count = [&](std::string_view name, auto &&which) {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const Call &call) { return call.name == name && which(call); });
  };
  auto any = [](const Call &) { return true; };
  long long copied = 0;
  for (const Call &call : calls) {
    if (call.name == "copy_file_range" && namesFile(call, saveName))
      copied += std::stoll(call.result);
  }
  EXPECT_EQ(copied, 2 * 40000);
  EXPECT_EQ(
      count("openat", [](const Call &c) { return c.rest.find("O_TMPFILE") != std::string::npos; }),
      2);
  EXPECT_EQ(
      count("newfstatat",
            [](const Call &c) { return c.rest.find("\"/proc/self/fd/") != std::string::npos; }),
      2);
  EXPECT_EQ(count("newfstatat", copy), 2 * 2); // /proc's way checked, then its one link
  EXPECT_EQ(count("ftruncate", copy), 2);
  EXPECT_EQ(count("fdatasync", copy), 2);
  EXPECT_EQ(count("fchown", copy), 2);
  EXPECT_EQ(count("fchmod", copy), 2);
  EXPECT_EQ(count("linkat", [](const Call &call) { return call.result == "0"; }), 2);
  EXPECT_EQ(count("fsync", any), 2); // the folder's
  SaveFileCalls seen = saveFileCalls(calls);
  EXPECT_EQ(seen.writes, 4);
  EXPECT_EQ(seen.nameStats, 4 + 2 * 2); // each write's check, and each backup's two checks more
  EXPECT_EQ(seen.fileStats, 4);         // each write's new time
  EXPECT_EQ(folder.backupsOf(saveName).size(), 2U);
}

// Every place of both sides of the save file changed, in a copy of it named BEFORE.SV1.
void putChangedCopy(const Workspace &folder) {
  saveimage::Image changed(0);
  changed.bytes = folder.get(saveName);
  for (int n = 1; n <= 200; ++n) {
    changed.record(Side::axis, n)[saveimage::at::tr] ^= 1;
    changed.record(Side::allies, n)[saveimage::at::name] = 'A';
  }
  folder.put("BEFORE.SV1", changed);
}

// tsedit --changes reads each file as a session reads it, and holds no lock: its name looked at
// once, one open and the open's own look at the file, the header's 3 reads and each side's 200,
// and its close. However long the report (here a line for each of the 400 places, some 20 KB), it
// goes out in as few writes as its buffer of 16 KB allows: two.
TEST_F(Budget, ChangesReadsEachFileAsTheListingDoes) {
  putSaveFile(folder, 30);
  putChangedCopy(folder);
  std::vector<Call> calls = tracedWith({"--changes", "BEFORE.SV1", "GAME.SV1"}, {{"", ""}}, "",
                                       support::Console::pipes, 1);
  for (std::string_view name : {std::string_view("BEFORE.SV1"), saveName}) {
    SCOPED_TRACE(name);
    SaveFileCalls seen = saveFileCalls(calls, name);
    EXPECT_EQ(seen.locks, 0);
    EXPECT_EQ(seen.reads, 3 + 400);
    EXPECT_EQ(seen.writes + seen.syncs + seen.seeks + seen.reserves + seen.other, 0);
    EXPECT_EQ(seen.nameStats + seen.fileStats, 0);
  }
  std::string out = support::standardFile(calls, 1);
  long writes = std::count_if(calls.begin(), calls.end(), [&](const Call &call) {
    return support::isOn(call, out) && call.name.find("write") != std::string::npos;
  });
  EXPECT_GT(output.size(), 16384U);
  EXPECT_EQ(writes, 2) << output.size() << " bytes";
}

class ListingBudget : public Budget, public ::testing::WithParamInterface<int> {};

// A listing file takes its lines in 4096-byte writes: at most ceil(L / 4096) + 1 of them.
TEST_P(ListingBudget, WritesToTheListingFile) {
  putSaveFile(folder, GetParam());
  std::vector<Call> calls = traced({{"GAME.SV1\n4\nY\nLIST.TXT\n\n9\n", ""}});
  std::uintmax_t length = std::filesystem::file_size(folder.path("LIST.TXT"));
  long writes = std::count_if(calls.begin(), calls.end(), [](const Call &call) {
    return namesFile(call, "LIST.TXT") && call.name.find("write") != std::string::npos;
  });
  EXPECT_LE(writes, static_cast<long>((length + 4095) / 4096 + 1)) << length << " bytes";
}

// 48 bytes a line: 84 units and a header fill 4080 bytes, 85 pass 4096.
INSTANTIATE_TEST_SUITE_P(AlliedUnits, ListingBudget, ::testing::Values(0, 1, 84, 85, 200));

// Answered one at a time, as at the keyboard: every display (a menu, a page of a listing, a
// prompt) goes out in one write, and every answer is taken in one read.
TEST_F(Budget, ConsoleCallsPerDisplay) {
  putSaveFile(folder, 30);
  std::vector<Step> steps = {
      {"GAME.SV1\n", menuEnd}, {"1\n", "ENTER NEW AMOUNT\r\n"},
      {"1234\n", menuEnd},     {"2\n", "ENTER NEW TURN NUMBER\r\n"},
      {"5\n", menuEnd},        {"3\n", "WRITE TO A FILE Y OR N\r\n"},
      {"N\n", pauseLine}, // the first of ten pages of 20 units
  };
  for (int page = 2; page <= 10; ++page)
    steps.push_back({"\n", pauseLine});
  steps.insert(steps.end(), {
                                {"\n", pauseLine}, // the closing pause
                                {"\n", menuEnd},
                                {"4\n", "WRITE TO A FILE Y OR N\r\n"},
                                {"Y\n", "ENTER OUTPUT FILE NAME. PRN = PRINTER\r\n"},
                                {"LIST.TXT\n", pauseLine},
                                {"\n", menuEnd},
                                {"5\n", unitPrompt},
                                {"7\n", unitLine(7)},
                                {edit, unitPrompt}, // eight entries, no display between
                                {"0\n", menuEnd},
                                {"7\n", menuEnd}, // not a choice: the menu again
                                {"9\n", ""},
                            });
  std::vector<Call> calls = traced(steps, "OR PRESS ENTER TO QUIT\r\n");

  long displays = 1; // the banner and the prompt, before any answer
  std::size_t answers = 0;
  for (const Step &step : steps) {
    displays += step.until.empty() ? 0 : 1;
    answers += static_cast<std::size_t>(std::count(step.input.begin(), step.input.end(), '\n'));
  }
  auto countOn = [&calls](int fd, std::initializer_list<std::string_view> names) {
    std::string file = support::standardFile(calls, fd);
    return std::count_if(calls.begin(), calls.end(), [&](const Call &call) {
      return support::isOn(call, file) &&
             std::find(names.begin(), names.end(), call.name) != names.end();
    });
  };
  EXPECT_EQ(countOn(1, {"write", "writev", "pwrite64"}), displays);
  long reads = countOn(0, {"read", "readv", "pread64"});
  EXPECT_EQ(reads, static_cast<long>(steps.size())); // each step arrives whole, in one read
  EXPECT_LE(static_cast<std::size_t>(reads), answers);
}

// On a terminal, a unit's eight entries are made in raw mode taken once, and the terminal's width
// is asked once, not for each field: one tcsetattr into raw mode for the unit and one back for
// the next typed line, one window-size question, whatever the number of fields and keys.
TEST_F(Budget, AUnitEditOnATerminalTakesRawModeOnce) {
  putSaveFile(folder, 30);
  // (The terminal ends each line the editor shows with one more carriage return.)
  std::vector<Call> calls = traced({{"GAME.SV1\n", "  9-QUIT"},
                                    {"5\n", "0=EXIT"},
                                    {"7\n", unitLine(7).substr(0, 46)},
                                    {"XY\r5\r\r\r\r\r\r\r", "UNIT CHANGED"},
                                    {"0\n", "  9-QUIT"},
                                    {"9\n", ""}},
                                   "OR PRESS ENTER TO QUIT", support::Console::pseudoTerminal);
  auto count = [&](std::string_view request) {
    return std::count_if(calls.begin(), calls.end(), [&](const Call &call) {
      return call.name == "ioctl" && call.rest.find(request) != std::string::npos;
    });
  };
  EXPECT_EQ(count("TCSETS") + count("TCSETSW") + count("TCSETSF"), 2) << output;
  EXPECT_EQ(count("TIOCGWINSZ"), 1);
}

// Why the allocations cannot be counted here, "" when they can.
std::string whyAllocationsAreNotCounted() {
#ifdef TSEDIT_SANITIZED
  return "the sanitizers bring their own allocator, which the counter cannot preload into";
#endif
  if (std::string_view(ALLOC_COUNTER).empty())
    return "the allocation counter was not built";
  return "";
}

// Runs the editor with the allocation counter preloaded: how many allocations it made from its
// main on (-1 when the counter wrote no count), and the run's outcome.
long countAllocations(const Workspace &folder, std::string_view input, support::Options options,
                      support::Outcome &outcome) {
  std::string counted = folder.path("allocations");
  std::filesystem::remove(counted); // no count of an earlier run
  options.env = {"LD_PRELOAD=" + std::string(ALLOC_COUNTER), "TSEDIT_ALLOCATIONS=" + counted};
  outcome = support::run(folder, input, options);
  std::ifstream in(counted);
  long value = -1;
  in >> value;
  return value;
}

// Nothing is allocated once the editor has started: a session of a thousand menu operations of
// every kind allocates exactly as often as a session of one.
TEST(Allocations, DoNotGrowWithTheSession) {
  if (std::string why = whyAllocationsAreNotCounted(); !why.empty())
    GTEST_SKIP() << why;
  Workspace folder(Workspace::Place::memory);
  putSaveFile(folder, 30);
  const std::string operations[] = {
      "1\n1234\n",             // prestige
      "2\n5\n",                // turn
      "3\nY\nAXIS.TXT\n\n",    // axis to a file
      "4\nN\n\n\n",            // allies on the screen, two pages
      "4\nY\n\n\n",            // allies to the console device
      "5\n7\n" + edit + "0\n", // one unit changed
      "8\n",                   // not a choice
      "0\nGAME.SV1\n",         // another file
  };
  auto allocations = [&](int count) {
    std::string script = "GAME.SV1\n";
    for (int i = 0; i < count; ++i)
      script += operations[i % std::size(operations)];
    script += "9\n";
    support::Outcome run;
    long value = countAllocations(folder, script, {}, run);
    EXPECT_EQ(run.exitCode, 0);
    std::size_t menus = 0;
    for (std::size_t at = run.output.find(menuEnd); at != std::string::npos;
         at = run.output.find(menuEnd, at + 1))
      ++menus;
    EXPECT_EQ(menus, static_cast<std::size_t>(count + 1)) << "the session did not run whole";
    return value;
  };
  long once = allocations(1);
  EXPECT_GT(once, 0) << "the counter saw nothing: was it preloaded?";
  EXPECT_EQ(allocations(1000), once);
}

// Nor does tsedit --changes allocate for a unit: a report with a line for each of the 400 places
// allocates exactly as often as a report of none.
TEST(Allocations, DoNotGrowWithTheChanges) {
  if (std::string why = whyAllocationsAreNotCounted(); !why.empty())
    GTEST_SKIP() << why;
  Workspace folder(Workspace::Place::memory);
  putSaveFile(folder, 30);
  putChangedCopy(folder);
  auto allocations = [&](std::string_view old, int exitCode) {
    support::Options options;
    options.command = {support::editorPath(), "--changes", std::string(old), "GAME.SV1"};
    support::Outcome run;
    long value = countAllocations(folder, "", options, run);
    EXPECT_EQ(run.exitCode, exitCode);
    return value;
  };
  long none = allocations("GAME.SV1", 0);
  EXPECT_GE(none, 0) << "the counter wrote no count: was it preloaded?";
  EXPECT_EQ(allocations("BEFORE.SV1", 1), none);
}

} // namespace
