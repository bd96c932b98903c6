// The whole-session benchmark: the editor runs the scripted session of bench/session.h (open, both
// rosters listed to files five times, fifty units changed, the turn, the prestige, quit) as a
// process of its own, on a 100 KB save file and on a sparse save file of 8 GiB, side by side with
// its floors:
//   - the C floor (bench/floor.c), a C program that makes the system calls that the design asks of
//     the editor in the session (its transfers, and the checks around each write) and nothing
//     else: the floor of the session's time;
//   - an empty C++ program (bench/empty.cpp), linked as the editor is (the C++ runtime shared):
//     the floor of any such C++ program's memory;
// and with the editor opening the file and quitting at once, which is its start-up. These run with
// --no-backup; the session once more with its backup (before its first change), beside a floor of
// its own that makes the backup's calls too. In memory, the long session of ten thousand edits
// runs beside its own floor too.
//
// Given the release program (--release, the program of the release tarball, linked static-pie),
// it runs the session, a session of a thousand edits and the open and quit, beside the same C
// floors and the empty C++ program linked static-pie as it is.
//
// Every run is one process, started by the small launcher (bench/launch.c), which times it from
// the fork to the reaping; a second run of each subject in every round, traced by the launcher to
// its exit, gives its exact peak resident size (VmHWM). Runs are interleaved in rounds, so that a
// slow moment of the machine falls on every subject alike; a time is the median of a subject's
// runs, a time ratio the median of its round-by-round ratios, a memory ratio the ratio of the
// medians.
//
// Usage: session_bench [--runs N] [--keep] [--release PROGRAM] [--] FOLDER   (--keep leaves the
// files of the runs in place)
// The session runs in FOLDER/tsedit-bench (on FOLDER's disk) and again in /dev/shm/tsedit-bench,
// where fdatasync costs nothing and what is left is the programs' own work.
#include "arguments.h"
#include "session.h"
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using support::check;
using support::fail;

constexpr std::uint64_t hugeSize = std::uint64_t{8} << 30;
constexpr std::uint64_t tailKept = 30000; // every byte the editor touches lies in the last 24006

struct Target {
  const char *what;
  double limit;
};
constexpr Target sessionOnDisk{"tsedit (100 KB) / C floor, time", 1.05};
constexpr Target sessionInMemory{"tsedit (100 KB) / C floor, time", 1.05};
constexpr Target longInMemory{"tsedit (10,000 edits) / its C floor, time", 1.10};
constexpr Target hugeFile{"tsedit (8 GiB) / tsedit (100 KB), time", 1.1};
constexpr Target backupOnDisk{"tsedit (100 KB, its backup) / its C floor, time", 1.05};
constexpr Target backupInMemory{"tsedit (100 KB, its backup) / its C floor, time", 1.05};
constexpr Target memory{"tsedit (100 KB) / empty C++ program, peak RSS", 1.15};
constexpr Target releaseSession{"release tsedit (100 KB) / static C floor, time", 1.05};
constexpr Target releaseMemory{"release tsedit (100 KB) / static empty C++, peak RSS", 1.15};

void writeFile(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out)
    fail("cannot write " + path.string());
}

// The 8 GiB file: a hole, with the title and the last bytes of the small image in place.
void writeSparse(const fs::path &path, const saveimage::Image &image) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0 && ::ftruncate(fd, static_cast<off_t>(hugeSize)) == 0, "make " + path.string());
  const std::uint8_t *tail = image.bytes.data() + image.bytes.size() - tailKept;
  bool ok = ::pwrite(fd, image.bytes.data(), 64, 0) == 64 &&
            ::pwrite(fd, tail, tailKept, static_cast<off_t>(hugeSize - tailKept)) ==
                static_cast<ssize_t>(tailKept);
  check(ok && ::close(fd) == 0, "fill " + path.string());
}

std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Run {
  double ms = 0;
  long peakKiB = 0; // exact (VmHWM), in a traced run; -1 in a timed one
  int status = -1;
};

struct Subject {
  Subject(std::string what, fs::path where, std::vector<std::string> run, std::string from,
          bool backsUp = false)
      : label(std::move(what)), folder(std::move(where)), command(std::move(run)),
        input(std::move(from)), backs(backsUp) {}
  std::string label;
  fs::path folder;
  std::vector<std::string> command;
  std::string input;     // in the folder, or /dev/null
  bool backs;            // makes a backup, which is removed after every run
  std::vector<Run> runs; // timed
  std::vector<long> peaks;
  const Subject *floor = nullptr; // its floors of time and of memory
  const Subject *empty = nullptr;
};

// Every run of a subject that makes a backup finds the folder without one, as the floor's calls
// were recorded.
void removeBackups(const Subject &subject) {
  if (!subject.backs)
    return;
  for (const auto &entry : fs::directory_iterator(subject.folder)) {
    if (entry.path().extension() == ".BAK")
      fs::remove(entry.path());
  }
}

// One run of the subject through the launcher; its output goes to the named file. exact: traced
// for its peak resident size, not timed.
Run launch(const Subject &subject, const std::string &output = "/dev/null", bool exact = false) {
  std::vector<std::string> arguments = {LAUNCH_BINARY};
  if (exact)
    arguments.push_back("-m");
  arguments.insert(arguments.end(),
                   {"-C", subject.folder.string(), "-i", subject.input, "-o", output});
  arguments.insert(arguments.end(), subject.command.begin(), subject.command.end());
  std::vector<char *> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  int ends[2];
  check(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  if (error != 0)
    fail("cannot start the launcher");
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run run;
  long long ns = 0;
  long approximate = 0;
  long launcherKiB = 0;
  std::istringstream fields(report);
  if (!(fields >> ns >> approximate >> run.status >> launcherKiB >> run.peakKiB))
    fail("the launcher gave no figures for " + subject.label);
  if (exact && run.peakKiB <= 0)
    fail("the launcher could not take the peak of " + subject.label);
  run.ms = static_cast<double>(ns) / 1e6;
  if (run.status != 0)
    fail(subject.label + " failed (exit status " + std::to_string(run.status) + ")");
  return run;
}

template <class T> T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double medianMs(const Subject &s) {
  std::vector<double> ms;
  for (const Run &r : s.runs)
    ms.push_back(r.ms);
  return median(ms);
}

long medianPeak(const Subject &s) { return median(s.peaks); }

// The median of the round-by-round ratios of two subjects' times: the runs of one round come one
// after the other, so a slow spell of the machine falls on both sides of a ratio.
double pairedRatio(const Subject &a, const Subject &b) {
  std::vector<double> ratios;
  for (std::size_t run = 0; run < a.runs.size() && run < b.runs.size(); ++run)
    ratios.push_back(a.runs[run].ms / b.runs[run].ms);
  return median(ratios);
}

std::size_t countOf(const std::string &text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

bool verdict(const Target &target, double value) {
  bool met = value <= target.limit;
  std::printf("  %-48s %6.3f  (target <= %.2f)  %s\n", target.what, value, target.limit,
              met ? "met" : "MISSED");
  return met;
}

struct KeyFile {
  const char *name;
  std::string keys;
};

// A folder that some subjects run in: the small save file, the key files that they read and no
// other, and with listings, the listing files there already, as they were when the floors' calls
// were recorded (a floor makes the editor's calls by the same names).
void makeFolder(const fs::path &place, const std::string &save,
                std::initializer_list<KeyFile> keyFiles, bool listings) {
  fs::create_directories(place);
  writeFile(place / "SMALL.SV", save);
  for (const KeyFile &file : keyFiles)
    writeFile(place / file.name, file.keys);
  if (listings) {
    writeFile(place / session::axisListing, "");
    writeFile(place / session::alliedListing, "");
  }
}

bool benchIn(const fs::path &folder, int runs, bool inMemory, const std::string &release) {
  saveimage::Image image = session::saveImage();
  std::string bytes(image.bytes.begin(), image.bytes.end());
  const KeyFile smallKeys{"small.keys", session::keys("SMALL.SV")};
  const KeyFile quitKeys{"quit.keys", session::openAndQuit("SMALL.SV")};
  makeFolder(folder, bytes, {smallKeys, {"huge.keys", session::keys("HUGE.SV")}, quitKeys}, false);
  writeSparse(folder / "HUGE.SV", image);
  for (const char *place : {"floor", "backup", "backup-floor"})
    makeFolder(folder / place, bytes, {smallKeys}, true);

  // The sessions make no backup (--no-backup), but the one that measures it.
  const std::vector<std::string> editor = {support::editorPath(), "--no-backup"};
  const std::vector<std::string> released = {release, "--no-backup"};
  Subject empty{"empty C++ program", folder, {EMPTY_BINARY}, "/dev/null"};
  Subject floor{"C floor: the design's calls only", folder / "floor", {FLOOR_BINARY}, "small.keys"};
  Subject small{"tsedit, 100 KB save file", folder, editor, "small.keys"};
  Subject huge{"tsedit, 8 GiB sparse save file", folder, editor, "huge.keys"};
  Subject quit{"tsedit, open the file and quit", folder, editor, "quit.keys"};
  Subject backupFloor{"C floor of the session with its backup",
                      folder / "backup-floor",
                      {BACKUP_FLOOR_BINARY},
                      "small.keys",
                      true};
  Subject backup{"tsedit, 100 KB save file, its backup made",
                 folder / "backup",
                 {support::editorPath()},
                 "small.keys",
                 true};
  Subject longFloor{
      "C floor of the 10,000 edits", folder / "long-floor", {LONG_FLOOR_BINARY}, "long.keys"};
  Subject longSession{"tsedit, 10,000 edits", folder / "long", editor, "long.keys"};

  Subject emptyStatic{"empty C++ program, static-pie", folder, {EMPTY_STATIC_BINARY}, "/dev/null"};
  Subject releaseFloor{
      "static C floor", folder / "release-floor", {STATIC_FLOOR_BINARY}, "small.keys"};
  Subject releaseSmall{"release tsedit, 100 KB save file", folder / "release", released,
                       "small.keys"};
  Subject releaseQuit{"release tsedit, open the file and quit", folder / "release", released,
                      "quit.keys"};
  Subject thousandFloor{"static C floor of the 1,000 edits",
                        folder / "thousand-floor",
                        {THOUSAND_STATIC_FLOOR_BINARY},
                        "thousand.keys"};
  Subject thousand{"release tsedit, 1,000 edits", folder / "thousand", released, "thousand.keys"};
  // Each subject's floors: the C floor of its calls, and the empty C++ program linked as it is.
  auto measured = [](const Subject &by, const Subject &empty, std::initializer_list<Subject *> of) {
    for (Subject *s : of) {
      s->floor = &by;
      s->empty = &empty;
    }
  };
  measured(floor, empty, {&floor, &small, &huge, &quit, &empty});
  measured(backupFloor, empty, {&backupFloor, &backup});
  measured(longFloor, empty, {&longFloor, &longSession});
  measured(releaseFloor, emptyStatic, {&releaseFloor, &releaseSmall, &releaseQuit, &emptyStatic});
  measured(thousandFloor, emptyStatic, {&thousandFloor, &thousand});

  // A first run of each brings the files to the state every later run leaves them in (the one
  // the floors' calls were recorded in), and shows that the editor ran the whole session.
  auto wholeSession = [&](Subject &session, std::size_t changes) {
    launch(session, (folder / "screen.txt").string());
    removeBackups(session);
    if (countOf(readAll(folder / "screen.txt"), "UNIT CHANGED") != changes)
      fail(session.label + " did not run the whole session; see " +
           (folder / "screen.txt").string());
  };
  wholeSession(small, session::changes.size());
  wholeSession(huge, session::changes.size());
  wholeSession(backup, session::changes.size());
  launch(floor);
  launch(backupFloor);
  removeBackups(backupFloor);
  std::vector<Subject *> subjects = {&floor, &small, &huge, &quit, &empty, &backupFloor, &backup};
  if (inMemory) {
    const KeyFile longKeys{"long.keys", session::editKeys("SMALL.SV", session::longEdits)};
    for (const char *place : {"long", "long-floor"})
      makeFolder(folder / place, bytes, {longKeys}, false);
    wholeSession(longSession, session::longEdits);
    launch(longFloor);
    subjects.insert(subjects.end(), {&longFloor, &longSession});
  }
  if (!release.empty()) {
    makeFolder(folder / "release", bytes, {smallKeys, quitKeys}, true);
    makeFolder(folder / "release-floor", bytes, {smallKeys}, true);
    const KeyFile thousandKeys{"thousand.keys",
                               session::editKeys("SMALL.SV", session::thousandEdits)};
    for (const char *place : {"thousand", "thousand-floor"})
      makeFolder(folder / place, bytes, {thousandKeys}, false);
    wholeSession(releaseSmall, session::changes.size());
    wholeSession(thousand, session::thousandEdits);
    launch(releaseFloor);
    launch(thousandFloor);
    subjects.insert(subjects.end(), {&releaseFloor, &releaseSmall, &releaseQuit, &emptyStatic,
                                     &thousandFloor, &thousand});
  }

  for (int run = 0; run < runs; ++run) {
    for (std::size_t k = 0; k < subjects.size(); ++k) {
      Subject &s = *subjects[(k + static_cast<std::size_t>(run)) % subjects.size()];
      s.runs.push_back(launch(s));
      removeBackups(s);
      s.peaks.push_back(launch(s, "/dev/null", true).peakKiB);
      removeBackups(s);
    }
  }

  std::printf("\n%s: %d runs each, and as many traced for the exact peak\n", folder.c_str(), runs);
  std::printf("  %-42s %10s %10s %13s %12s\n", "subject", "median ms", "to floor", "peak RSS KiB",
              "to empty");
  for (const Subject *s : subjects) {
    std::printf("  %-42s %10.2f %10.3f %13ld %12.3f\n", s->label.c_str(), medianMs(*s),
                pairedRatio(*s, *s->floor), medianPeak(*s),
                double(medianPeak(*s)) / double(medianPeak(*s->empty)));
  }
  std::printf("  start-up: tsedit opening the file and quitting / empty C++ program: time %.3f, "
              "peak RSS %.3f\n",
              pairedRatio(quit, empty), double(medianPeak(quit)) / double(medianPeak(empty)));
  bool met = verdict(inMemory ? sessionInMemory : sessionOnDisk, pairedRatio(small, floor));
  if (inMemory)
    met &= verdict(longInMemory, pairedRatio(longSession, longFloor));
  met &= verdict(hugeFile, pairedRatio(huge, small));
  met &= verdict(inMemory ? backupInMemory : backupOnDisk, pairedRatio(backup, backupFloor));
  met &= verdict(memory, double(medianPeak(small)) / double(medianPeak(empty)));
  if (!release.empty()) {
    std::printf("  start-up: release tsedit opening the file and quitting / static empty C++: "
                "time %.3f, peak RSS %.3f\n",
                pairedRatio(releaseQuit, emptyStatic),
                double(medianPeak(releaseQuit)) / double(medianPeak(emptyStatic)));
    met &= verdict(releaseSession, pairedRatio(releaseSmall, releaseFloor));
    met &=
        verdict(releaseMemory, double(medianPeak(releaseSmall)) / double(medianPeak(emptyStatic)));
  }
  return met;
}

} // namespace

int main(int argc, char **argv) {
  const arguments::Given given = arguments::read(
      argc, argv,
      "usage: session_bench [--runs N] [--keep] [--release PROGRAM] [--] FOLDER\n"
      "Times the editor's scripted session against its floors in FOLDER and in /dev/shm, N runs\n"
      "of each (51); --keep leaves the files of the runs in place; --release times the release\n"
      "program too, against floors linked as it is (static-pie).\n",
      {{"--runs", true}, {"--keep"}, {"--release", true}}, 1, 1);
  const int runs = std::max(1, std::atoi(std::string(given.value("--runs", "51")).c_str()));
  const bool keep = given.has("--keep");
  std::string release(given.value("--release", ""));
  if (!release.empty())
    release = fs::absolute(release).string(); // the runs start in folders of their own
  const std::string folder(given.names.front());
  try {
    // A folder of the benchmark's own in each place, removed at the end (the 8 GiB file is
    // sparse, but a copy of it would not be).
    std::vector<std::pair<fs::path, bool>> folders = {
        {fs::absolute(folder) / "tsedit-bench", false}};
    if (fs::is_directory("/dev/shm"))
      folders.emplace_back("/dev/shm/tsedit-bench", true);
    bool met = true;
    for (const auto &[where, inMemory] : folders)
      met &= benchIn(where, runs, inMemory, release);
    for (const auto &[where, inMemory] : folders) {
      if (!keep)
        fs::remove_all(where);
    }
    std::printf("\n%s\n", met ? "all targets met" : "a target was MISSED");
    return met ? 0 : 1;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "session_bench: %s\n", error.what());
    return 1;
  }
}
