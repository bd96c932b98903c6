// The whole-session benchmark: the editor runs the scripted session of bench/session.h (open, both
// rosters listed to files five times, fifty units changed, the turn, the prestige, quit) as a
// process of its own, on a 100 KB save file and on a sparse save file of 8 GiB, side by side with
// its floors:
//   - the C floor (bench/floor.c), a C program that makes exactly the editor's system calls of
//     the session and nothing else: the floor of the session's time;
//   - an empty C++ program (bench/empty.cpp): the floor of any C++ program's memory;
// and with the editor opening the file and quitting at once, which is its start-up.
//
// Every run is one process, started by the small launcher (bench/launch.c), which times it from
// the fork to the reaping and reports its peak resident size. Runs are interleaved in rounds, so
// that a slow moment of the machine falls on every subject alike; a time is the median of a
// subject's runs, a time ratio the median of its round-by-round ratios, a memory ratio the ratio
// of the medians.
//
// Usage: session_bench [--runs N] [--keep] FOLDER   (--keep leaves the files of the runs in place)
// The session runs in FOLDER/tsedit-bench (on FOLDER's disk) and again in /dev/shm/tsedit-bench,
// where fdatasync costs nothing and what is left is the programs' own work.
#include "session.h"
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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
constexpr Target sessionOnDisk{"tsedit (100 KB) / C floor, time", 1.5};
constexpr Target sessionInMemory{"tsedit (100 KB) / C floor, time", 1.15};
constexpr Target hugeFile{"tsedit (8 GiB) / tsedit (100 KB), time", 1.1};
constexpr Target memory{"tsedit (100 KB) / empty C++ program, peak RSS", 1.3};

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
  long peakKiB = 0;
  int status = -1;
  long launcherKiB = 0; // what the launcher held when it forked
};

struct Subject {
  std::string label;
  fs::path folder;
  std::vector<std::string> command;
  std::string input; // in the folder, or /dev/null
  std::vector<Run> runs;
};

// One run of the subject through the launcher; its output goes to the named file.
Run launch(const Subject &subject, const std::string &output = "/dev/null") {
  std::vector<std::string> arguments = {
      LAUNCH_BINARY, "-C", subject.folder.string(), "-i", subject.input, "-o", output};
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
  std::istringstream fields(report);
  if (!(fields >> ns >> run.peakKiB >> run.status >> run.launcherKiB))
    fail("the launcher gave no figures for " + subject.label);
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

long medianPeak(const Subject &s) {
  std::vector<long> kib;
  for (const Run &r : s.runs)
    kib.push_back(r.peakKiB);
  return median(kib);
}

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

bool benchIn(const fs::path &folder, int runs, bool inMemory) {
  fs::create_directories(folder / "floor");
  saveimage::Image image = session::saveImage();
  std::string bytes(image.bytes.begin(), image.bytes.end());
  writeFile(folder / "SMALL.SV", bytes);
  writeSparse(folder / "HUGE.SV", image);
  writeFile(folder / "small.keys", session::keys("SMALL.SV"));
  writeFile(folder / "huge.keys", session::keys("HUGE.SV"));
  writeFile(folder / "quit.keys", session::openAndQuit("SMALL.SV"));
  // The floor makes the editor's calls by the same names, in a folder of its own.
  writeFile(folder / "floor" / "SMALL.SV", bytes);
  writeFile(folder / "floor" / "small.keys", session::keys("SMALL.SV"));

  const std::string editor = support::editorPath();
  Subject floor{"C floor: the editor's system calls only",
                folder / "floor",
                {FLOOR_BINARY},
                "small.keys",
                {}};
  Subject small{"tsedit, 100 KB save file", folder, {editor}, "small.keys", {}};
  Subject huge{"tsedit, 8 GiB sparse save file", folder, {editor}, "huge.keys", {}};
  Subject quit{"tsedit, open the file and quit", folder, {editor}, "quit.keys", {}};
  Subject empty{"empty C++ program", folder, {EMPTY_BINARY}, "/dev/null", {}};

  // A first run of each brings the files to the state every later run leaves them in (the one
  // the floor's calls were recorded in), and shows that the editor ran the whole session.
  for (Subject *session : {&small, &huge}) {
    launch(*session, (folder / "screen.txt").string());
    if (countOf(readAll(folder / "screen.txt"), "UNIT CHANGED") != session::changes.size())
      fail(session->label + " did not run the whole session; see " +
           (folder / "screen.txt").string());
  }
  launch(floor);

  std::vector<Subject *> subjects = {&floor, &small, &huge, &quit, &empty};
  for (int run = 0; run < runs; ++run) {
    for (std::size_t k = 0; k < subjects.size(); ++k) {
      Subject &s = *subjects[(k + static_cast<std::size_t>(run)) % subjects.size()];
      s.runs.push_back(launch(s));
    }
  }
  // A figure is the subject's own only if it lies above what its process started with.
  long launcherKiB = 0;
  long lowestPeak = 0;
  for (const Subject *s : subjects) {
    for (const Run &r : s->runs) {
      launcherKiB = std::max(launcherKiB, r.launcherKiB);
      lowestPeak = lowestPeak == 0 ? r.peakKiB : std::min(lowestPeak, r.peakKiB);
    }
  }
  if (lowestPeak <= launcherKiB)
    fail("a peak resident size no larger than the launcher's own pages");

  std::printf("\n%s: %d runs each; the launcher's own pages: %ld KiB\n", folder.c_str(), runs,
              launcherKiB);
  std::printf("  %-42s %10s %10s %13s %12s\n", "subject", "median ms", "to floor", "peak RSS KiB",
              "to empty");
  for (const Subject *s : subjects) {
    std::printf("  %-42s %10.2f %10.3f %13ld %12.3f\n", s->label.c_str(), medianMs(*s),
                pairedRatio(*s, floor), medianPeak(*s),
                double(medianPeak(*s)) / double(medianPeak(empty)));
  }
  std::printf("  start-up: tsedit opening the file and quitting / empty C++ program: time %.3f, "
              "peak RSS %.3f\n",
              pairedRatio(quit, empty), double(medianPeak(quit)) / double(medianPeak(empty)));
  bool met = verdict(inMemory ? sessionInMemory : sessionOnDisk, pairedRatio(small, floor));
  met &= verdict(hugeFile, pairedRatio(huge, small));
  met &= verdict(memory, double(medianPeak(small)) / double(medianPeak(empty)));
  return met;
}

} // namespace

int main(int argc, char **argv) {
  int runs = 51;
  bool keep = false;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--keep")
      keep = true;
    else
      folder = arg;
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: session_bench [--runs N] [--keep] FOLDER\n");
    return 2;
  }
  try {
    // A folder of the benchmark's own in each place, removed at the end (the 8 GiB file is
    // sparse, but a copy of it would not be).
    std::vector<std::pair<fs::path, bool>> folders = {
        {fs::absolute(folder) / "tsedit-bench", false}};
    if (fs::is_directory("/dev/shm"))
      folders.emplace_back("/dev/shm/tsedit-bench", true);
    bool met = true;
    for (const auto &[where, inMemory] : folders)
      met &= benchIn(where, runs, inMemory);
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
