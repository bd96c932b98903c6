// The whole-session benchmark: the editor runs a scripted session (open, both rosters listed to
// files five times, fifty units changed, the turn, the prestige, quit) as a process of its own,
// on a 100 KB save file and on a sparse save file of 8 GiB, side by side with the floor program
// that makes only the same file transfers, and with a bare program that only starts and exits.
// Runs are interleaved in rounds, so that a slow moment of the machine falls on every subject
// alike; a time is the median of a subject's runs, a ratio the median of its round-by-round ratios.
//
// Usage: session_bench [--runs N] [--keep] FOLDER   (--keep leaves the files of the runs in place)
// The session is run in FOLDER/tsedit-bench (on FOLDER's disk) and again in /dev/shm/tsedit-bench,
// where fdatasync costs nothing and what is left is the programs' own work.
#include "plan.h"
#include "saveimage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t smallSize = std::uint64_t{100} * 1024;
constexpr std::uint64_t hugeSize = std::uint64_t{8} << 30;
constexpr std::uint64_t tailKept = 30000; // every byte the editor touches lies in the last 24006

constexpr double sessionTarget = 1.5; // the editor against the floor
constexpr double sizeTarget = 1.1;    // the 8 GiB file against the 100 KB file
constexpr double memoryTarget = 1.1;  // the editor's peak RSS against the bare program's

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string digits(int value, int width) {
  std::string text = std::to_string(value);
  return std::string(static_cast<std::size_t>(std::max(0, width - int(text.size()))), '0') + text;
}

// Both rosters full, none destroyed, so that every listing has 200 lines and every change finds
// its unit.
saveimage::Image saveImage() {
  static std::vector<std::string> names;
  names.clear();
  names.reserve(400);
  saveimage::Image image(smallSize);
  saveimage::scramble(image.bytes, 1944);
  image.title("BENCHMARK CAMPAIGN OF THE FOUR HUNDRED UNITS").turn(4).prestige(500);
  for (int n = 1; n <= plan::unitsPerSide; ++n) {
    for (saveimage::Side side : {saveimage::Side::axis, saveimage::Side::allies}) {
      names.push_back((side == saveimage::Side::axis ? "AXIS UNIT " : "ALLIED UNIT ") +
                      std::to_string(n));
      auto v = static_cast<std::uint8_t>(n % 90 + 1);
      image.unit(side, n, {names.back(), v, v, v, v, v, v, v, v});
    }
  }
  return image;
}

void writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out)
    fail("cannot write " + path);
}

// The 8 GiB file: a hole, with the title and the last bytes of the small image in place.
void writeSparse(const std::string &path, const saveimage::Image &image) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(hugeSize)) != 0)
    fail("cannot make " + path);
  const std::uint8_t *tail = image.bytes.data() + image.bytes.size() - tailKept;
  bool ok = ::pwrite(fd, image.bytes.data(), 64, 0) == 64 &&
            ::pwrite(fd, tail, tailKept, static_cast<off_t>(hugeSize - tailKept)) ==
                static_cast<ssize_t>(tailKept);
  if (!ok || ::close(fd) != 0)
    fail("cannot fill " + path);
}

// The keys of the session on the named save file.
std::string sessionScript(const std::string &saveName) {
  std::string script = saveName + "\n";
  for (int round = 0; round < plan::listingRounds; ++round) {
    script += "3\nY\n" + std::string(plan::axisListing) + "\n\n";
    script += "4\nY\n" + std::string(plan::alliedListing) + "\n\n";
  }
  for (plan::Side side : {plan::Side::axis, plan::Side::allies}) {
    script += side == plan::Side::axis ? "5\n" : "6\n";
    for (const plan::Change &change : plan::changes) {
      if (change.side != side)
        continue;
      script += std::to_string(change.n) + "\n";
      script += "CHANGED " + digits(change.n, 3) + "\n"; // the name
      for (int value : {45, 12, 33, 7, 21, 3, 11})       // ST AM EN SR EX KI TR
        script += std::to_string(value) + "\n";
    }
    script += "0\n";
  }
  script += "2\n" + std::to_string(plan::newTurn) + "\n";
  script += "1\n" + std::to_string(plan::newPrestige) + "\n";
  script += "9\n";
  return script;
}

struct Outcome {
  double ms = 0;
  long maxRssKiB = 0;
  int exitCode = -1;
};

// One run: the program with stdin from a file and stdout to a file, timed from the fork to the
// reaping, with the child's own peak resident size. A fork, not posix_spawn: a child that shares
// the parent's memory until its exec (vfork) inherits the parent's peak as its own, while a forked
// child starts from the parent's few private pages only.
Outcome runOnce(const std::vector<std::string> &argv, const std::string &input,
                const std::string &output) {
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &argument : argv)
    args.push_back(const_cast<char *>(argument.c_str()));
  args.push_back(nullptr);
  timespec start{};
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = ::fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0) {
    int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0)
      ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR)
      fail("wait4");
  }
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  Outcome outcome;
  outcome.ms = double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
  outcome.maxRssKiB = usage.ru_maxrss;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

struct Subject {
  std::string label;
  std::vector<std::string> argv;
  std::string input; // a script file, or /dev/null
  std::vector<Outcome> runs;
};

template <class T> T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double medianMs(const Subject &s) {
  std::vector<double> ms;
  for (const Outcome &o : s.runs)
    ms.push_back(o.ms);
  return median(ms);
}

// The median of the round-by-round ratios of two subjects' times: the runs of one round come one
// after the other, so a slow spell of the machine falls on both sides of a ratio.
double pairedRatio(const Subject &a, const Subject &b) {
  std::vector<double> ratios;
  for (std::size_t run = 0; run < a.runs.size() && run < b.runs.size(); ++run)
    ratios.push_back(a.runs[run].ms / b.runs[run].ms);
  return median(ratios);
}

long medianRss(const Subject &s) {
  std::vector<long> kib;
  for (const Outcome &o : s.runs)
    kib.push_back(o.maxRssKiB);
  return median(kib);
}

std::size_t countOf(const std::string &text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Checks that an editor run went through the whole session.
void checkSession(const Subject &editor, const Outcome &outcome, const std::string &output) {
  std::string shown = readAll(output);
  if (outcome.exitCode != 0 || countOf(shown, "UNIT CHANGED") != plan::changes.size())
    throw std::runtime_error(editor.label + " did not run the whole session; see " + output);
}

bool verdict(const char *what, double value, double target) {
  bool met = value <= target;
  std::printf("  %-44s %6.3f  (target <= %.2f)  %s\n", what, value, target, met ? "met" : "MISSED");
  return met;
}

bool benchIn(const fs::path &folder, int runs) {
  fs::create_directories(folder);
  fs::current_path(folder);
  saveimage::Image image = saveImage();
  std::string bytes(image.bytes.begin(), image.bytes.end());
  writeFile("FLOOR.SV", bytes);
  writeFile("SMALL.SV", bytes);
  writeSparse("HUGE.SV", image);
  writeFile("small.keys", sessionScript("SMALL.SV"));
  writeFile("huge.keys", sessionScript("HUGE.SV"));

  Subject small{"tsedit, 100 KB save file", {TSEDIT_BINARY}, "small.keys", {}};
  Subject huge{"tsedit, 8 GiB sparse save file", {TSEDIT_BINARY}, "huge.keys", {}};
  Subject bare{"bare C++ program (start, exit)", {BARE_BINARY}, "/dev/null", {}};

  // A first run of each brings the files to the state every later run leaves them in, and gives
  // the listing sizes that the floor writes.
  for (Subject *editor : {&small, &huge}) {
    Outcome first = runOnce(editor->argv, editor->input, "screen.txt");
    checkSession(*editor, first, "screen.txt");
  }
  std::size_t axisBytes = fs::file_size(plan::axisListing);
  std::size_t alliedBytes = fs::file_size(plan::alliedListing);
  Subject floor{"floor (the same file transfers only)",
                {FLOOR_BINARY, "FLOOR.SV", std::to_string(axisBytes), std::to_string(alliedBytes)},
                "/dev/null",
                {}};
  if (runOnce(floor.argv, floor.input, "/dev/null").exitCode != 0)
    throw std::runtime_error("the floor program failed");

  std::vector<Subject *> subjects = {&floor, &small, &huge, &bare};
  for (int run = 0; run < runs; ++run) {
    for (std::size_t k = 0; k < subjects.size(); ++k) {
      Subject &s = *subjects[(k + static_cast<std::size_t>(run)) % subjects.size()];
      s.runs.push_back(runOnce(s.argv, s.input, "/dev/null"));
      if (s.runs.back().exitCode != 0)
        throw std::runtime_error(s.label + " failed");
    }
  }

  std::printf("\n%s: %d runs each, listings of %zu and %zu bytes\n", folder.c_str(), runs,
              axisBytes, alliedBytes);
  std::printf("  %-40s %10s %10s %12s\n", "subject", "median ms", "to floor", "max RSS KiB");
  for (const Subject *s : subjects) {
    std::printf("  %-40s %10.2f %10.3f %12ld\n", s->label.c_str(), medianMs(*s),
                pairedRatio(*s, floor), medianRss(*s));
  }
  bool met = verdict("tsedit (100 KB) / floor, time", pairedRatio(small, floor), sessionTarget);
  met &= verdict("tsedit (8 GiB) / tsedit (100 KB), time", pairedRatio(huge, small), sizeTarget);
  met &= verdict("tsedit (100 KB) / bare program, peak RSS",
                 double(medianRss(small)) / double(medianRss(bare)), memoryTarget);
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
    std::vector<fs::path> folders = {fs::absolute(folder) / "tsedit-bench"};
    if (fs::is_directory("/dev/shm"))
      folders.emplace_back("/dev/shm/tsedit-bench");
    bool met = true;
    for (const fs::path &where : folders)
      met &= benchIn(where, runs);
    fs::current_path("/");
    for (const fs::path &where : folders) {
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
