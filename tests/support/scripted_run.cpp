#include "scripted_run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace scripted {

namespace fs = std::filesystem;

namespace {

constexpr int runLimitMs = 30000; // a guard against a hung program, not a measure of speed

void check(bool ok, const char *what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads what the program has written, waiting up to the limit; false once its output has ended.
bool readSome(int fd, std::string &into, int &waitedMs) {
  char buffer[65536];
  for (;;) {
    pollfd watch{fd, POLLIN, 0};
    int ready = ::poll(&watch, 1, 100);
    if (ready == 0) {
      waitedMs += 100;
      if (waitedMs > runLimitMs)
        throw std::runtime_error("the program did not answer in time");
      continue;
    }
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

// Sends the bytes while taking in what the program writes meanwhile, so that neither side can
// block the other on a full pipe.
void sendAll(int inFd, std::string_view bytes, int outFd, std::string &output) {
  char buffer[65536];
  int waitedMs = 0;
  while (!bytes.empty()) {
    pollfd watch[2] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}};
    int ready = ::poll(watch, 2, 100);
    if (ready == 0) {
      waitedMs += 100;
      if (waitedMs > runLimitMs)
        throw std::runtime_error("the program took no input in time");
      continue;
    }
    if (watch[1].revents & POLLIN) {
      ssize_t got = ::read(outFd, buffer, sizeof buffer);
      if (got > 0)
        output.append(buffer, static_cast<std::size_t>(got));
    }
    if (watch[0].revents & (POLLERR | POLLHUP))
      throw std::runtime_error("the program stopped taking input");
    if (watch[0].revents & POLLOUT) {
      // POLLOUT promises room for PIPE_BUF bytes, which a write then takes whole.
      ssize_t put = ::write(inFd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
      if (put < 0 && errno != EINTR && errno != EAGAIN)
        check(false, "write to the program");
      if (put > 0)
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }
}

// Reads until text has arrived after the mark; the mark then moves past it.
void waitFor(int fd, std::string &output, std::size_t &mark, std::string_view text) {
  int waitedMs = 0;
  for (;;) {
    std::size_t found = output.find(text, mark);
    if (found != std::string::npos) {
      mark = found + text.size();
      return;
    }
    if (!readSome(fd, output, waitedMs))
      throw std::runtime_error("the program ended before showing " + std::string(text));
  }
}

} // namespace

Run run(const Program &program, const std::vector<Step> &steps) {
  int in[2];
  int out[2];
  check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0, "pipe");
  int pid = ::fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (::chdir(program.dir.c_str()) != 0)
      ::_exit(127);
    for (const std::string &setting : program.env)
      ::putenv(const_cast<char *>(setting.c_str()));
    std::vector<char *> argv;
    for (const std::string &argument : program.argv)
      argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::signal(SIGPIPE, SIG_IGN); // a program that stops early leaves the rest unread

  Run result;
  std::size_t mark = 0;
  try {
    if (!program.firstUntil.empty())
      waitFor(out[0], result.output, mark, program.firstUntil);
    for (const Step &step : steps) {
      sendAll(in[1], step.input, out[0], result.output);
      if (!step.until.empty())
        waitFor(out[0], result.output, mark, step.until);
    }
    ::close(in[1]);
    int waitedMs = 0;
    while (readSome(out[0], result.output, waitedMs)) {
    }
  } catch (...) {
    ::kill(pid, SIGKILL);
    ::close(in[1]);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    throw;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  return result;
}

std::vector<Call> readTrace(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("no trace at " + path);
  std::vector<Call> calls;
  std::string line;
  while (std::getline(in, line)) {
    // "PID name(first, rest...) = result"; lines that are not calls (+++ exited, --- SIG) have
    // no '(' right after a name.
    std::size_t start = line.find_first_not_of("0123456789 ");
    std::size_t open = line.find('(', start);
    if (start == std::string::npos || open == std::string::npos)
      continue;
    Call call;
    call.name = line.substr(start, open - start);
    if (call.name.find_first_of(" +-<") != std::string::npos)
      continue;
    std::size_t at = open + 1;
    if (line.compare(at, 8, "AT_FDCWD") == 0) {
      call.fd = -100;
      at += 8;
    } else if (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
      std::size_t digits = line.find_first_not_of("0123456789", at);
      call.fd = std::stoi(line.substr(at, digits - at));
      at = digits;
    }
    if (call.fd != -1 && at < line.size() && line[at] == '<') {
      std::size_t close = line.find(">, ", at);
      if (close == std::string::npos)
        close = line.find(">)", at);
      if (close != std::string::npos) {
        call.fdPath = line.substr(at + 1, close - at - 1);
        at = close + 1;
      }
    }
    call.rest = line.substr(at);
    calls.push_back(std::move(call));
  }
  return calls;
}

Folder::Folder(bool inMemory) {
  fs::path base =
      inMemory && fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "tsedit-budget-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  dir_ = fs::canonical(pattern).string();
}

Folder::~Folder() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Folder::path(std::string_view name) const { return dir_ + "/" + std::string(name); }

} // namespace scripted
