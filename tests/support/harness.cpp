/*
 * Each session is a forked child with one pipe as its standard input and another as its standard
 * output. Both run and Running get that child from start, collect its output with drain, and turn
 * its wait status into an Outcome with reap. The output is drained before the child is waited for,
 * since a child blocked on a full pipe would not end. Workspace supplies the folder that the child
 * enters, and the text functions compose the screens to compare the output with.
 */
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TSEDIT_BINARY
#error "TSEDIT_BINARY must name the built editor"
#endif

namespace harness {

namespace fs = std::filesystem;

namespace {

constexpr int runLimitMs = 30000; // a guard against a hung editor, not a measure of speed

void check(bool ok, const char *what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Reads everything from fd until its writers are gone, or until the limit passes.
void drain(int fd, std::string &into, int pid, int limitMs) {
  char buffer[65536];
  // Only polls that time out are counted, so the limit bounds the total silence and not the
  // running time: 30000 allows 300 idle polls of 100 ms. Past it the child is killed, so that the
  // reap that follows cannot wait forever.
  for (int waited = 0; waited < limitMs;) {
    pollfd watch{fd, POLLIN, 0};
    int ready = ::poll(&watch, 1, 100);
    if (ready == 0) {
      waited += 100;
      continue;
    }
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return;
    into.append(buffer, static_cast<std::size_t>(got));
  }
  ::kill(pid, SIGKILL);
}

Outcome reap(int pid, std::string output) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // At most one of the two fields is set and the other keeps its default: a child killed by drain
  // gives exitCode -1 and signal 9.
  Outcome outcome;
  outcome.output = std::move(output);
  if (WIFEXITED(status))
    outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    outcome.signal = WTERMSIG(status);
  return outcome;
}

// Starts the editor with stdin and stdout on pipes; returns its pid.
int start(const Workspace &workspace, const Options &options, int &inFd, int &outFd) {
  int in[2];
  int out[2];
  // Close-on-exec removes the child's copies of all four ends, while the duplicates on 0 and 1
  // stay open. Otherwise the editor would itself hold a writer of its input and never meet the end
  // of it.
  check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0, "pipe");
  std::string binary = options.binary.empty() ? TSEDIT_BINARY : options.binary;
  const char *inherited = std::getenv("PATH");
  // The option wins over the inherited PATH, and the fixed list serves only when PATH is unset.
  std::string path = !options.path.empty() ? options.path : inherited ? inherited : "/usr/bin:/bin";
  int pid = ::fork();
  check(pid >= 0, "fork");
  // The child leaves only by execv or _exit, so it never runs the parent's destructors or flushes
  // its buffers. Status 127 means that the folder or the program failed, 126 that the change of
  // user did.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (::chdir(workspace.dir().c_str()) != 0)
      ::_exit(127);
    // The group goes first: once the user is no longer root, the group could not be changed.
    if (options.asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(126);
    ::setenv("PATH", path.c_str(), 1);
    ::signal(SIGPIPE, SIG_DFL);
    // SIGPIPE is reset because an ignored signal stays ignored across exec, and the callers ignore
    // it in this process.
    char *argv[] = {binary.data(), nullptr};
    ::execv(binary.c_str(), argv);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // With the child's ends closed here, this process holds no writer of the output pipe, so drain
  // can see its end.
  inFd = in[1];
  outFd = out[0];
  return pid;
}

} // namespace

Workspace::Workspace() {
  // mkdtemp overwrites the six X in place, so the string then holds the folder's real name.
  std::string pattern = (fs::temp_directory_path() / "tsedit-test-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  dir_ = pattern;
  // mkdtemp grants access to the owner alone; mode 0755 also lets an editor run with asNobody
  // enter the folder.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

Workspace::~Workspace() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Workspace::path(std::string_view name) const { return dir_ + "/" + std::string(name); }

void Workspace::put(std::string_view name, const saveimage::Image &image) const {
  image.write(path(name));
}

void Workspace::put(std::string_view name, const Bytes &bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives empty Bytes, just as an empty file does; exists tells the two
// apart.
Bytes Workspace::get(std::string_view name) const {
  std::ifstream in(path(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Workspace::exists(std::string_view name) const { return fs::exists(path(name)); }

Outcome run(const Workspace &workspace, std::string_view input, const Options &options) {
  int inFd = -1;
  int outFd = -1;
  int pid = start(workspace, options, inFd, outFd);
  // The input is written whole and then ended; the pipe holds far more than a session's script.
  std::string script(input);
  std::size_t sent = 0;
  ::signal(SIGPIPE, SIG_IGN); // an editor that stops early leaves the rest unread
  // A write may take only part of the script, so sent marks where the next one resumes. A failed
  // write ends the sending, but the output and status are still collected.
  while (sent < script.size()) {
    ssize_t put = ::write(inFd, script.data() + sent, script.size() - sent);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      break;
    sent += static_cast<std::size_t>(put);
  }
  ::close(inFd);
  std::string output;
  drain(outFd, output, pid, runLimitMs);
  ::close(outFd);
  return reap(pid, std::move(output));
}

Running::Running(const Workspace &workspace, std::string_view input) {
  pid_ = start(workspace, {}, inFd_, outFd_);
  ::signal(SIGPIPE, SIG_IGN);
  // A single write has to take the whole input; a partial one counts as a failure.
  check(::write(inFd_, input.data(), input.size()) == static_cast<ssize_t>(input.size()), "write");
}

Running::~Running() {
  // finish sets pid_ to -1, so a session already reaped is neither killed nor waited for again.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(pid_, {});
  }
  if (inFd_ >= 0)
    ::close(inFd_);
  if (outFd_ >= 0)
    ::close(outFd_);
}

void Running::waitFor(std::string_view text) {
  char buffer[4096];
  // The search covers all output since the start, so text shown earlier returns at once and text
  // split between two reads is still found.
  for (int waited = 0; output_.find(text) == std::string::npos;) {
    pollfd watch{outFd_, POLLIN, 0};
    if (::poll(&watch, 1, 100) == 0) {
      waited += 100;
      if (waited > runLimitMs)
        throw std::runtime_error("editor never showed " + std::string(text));
      continue;
    }
    ssize_t got = ::read(outFd_, buffer, sizeof buffer);
    if (got <= 0)
      throw std::runtime_error("editor ended before " + std::string(text));
    output_.append(buffer, static_cast<std::size_t>(got));
  }
}

Outcome Running::finish(std::string_view moreInput) {
  if (!moreInput.empty()) {
    check(::write(inFd_, moreInput.data(), moreInput.size()) ==
              static_cast<ssize_t>(moreInput.size()),
          "write");
  }
  ::close(inFd_);
  inFd_ = -1;
  // This appends to what waitFor has already read, so the Outcome holds the whole session.
  drain(outFd_, output_, pid_, runLimitMs);
  Outcome outcome = reap(pid_, std::move(output_));
  pid_ = -1;
  return outcome;
}

std::string clear() { return "\x1b[2J"; }

std::string line(std::string_view text) { return std::string(text) + "\r\n"; }

std::string banner() {
  return clear() + line("") + line("        TORVASKMELDRIN SAVE FILE EDITOR") +
         line("                  VERSION 2.0") + line("                BY IVAR KOLBERG") +
         line("") + line("  If you find this program of use and would") +
         line("like to support future programs such as this") + line("please send $4.00 to:") +
         line("") + line("                  IVAR KOLBERG") +
         line("                  P.O. BOX 417") + line("                  NOWHERE, MN 56999") +
         line("") + line("Thank You. And remember to pass this progam") +
         line("on to fellow Torvaskmeldrins.");
}

std::string prompt() {
  return line("") + line("TYPE IN A SAVED FILE (GAME.SV#) NAME") + line("OR PRESS ENTER TO QUIT");
}

namespace {

// Fills from the right and drops digits beyond the width: 7 in width 2 gives "07", 123 gives "23".
std::string digits(long value, int width) {
  std::string text(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i, value /= 10)
    text[static_cast<std::size_t>(i)] = char('0' + value % 10);
  return text;
}

std::string trimmed(std::string_view text) {
  std::size_t kept = text.find_last_not_of(' ');
  // Text of nothing but spaces has no last kept character and becomes empty.
  return std::string(text.substr(0, kept == std::string_view::npos ? 0 : kept + 1));
}

} // namespace

std::string menu(std::string_view title, int turn, int prestige) {
  std::string padded(title);
  // The title is a field of 44 characters, 14 for the first line and 30 for the second; a longer
  // one is cut. The padding also keeps substr(14) within range for a short title.
  padded.resize(44, ' ');
  return clear() + line(trimmed(std::string_view(padded).substr(0, 14))) +
         line(trimmed(std::string_view(padded).substr(14))) + "TURN #  :" + line(digits(turn, 2)) +
         "PRESTEGE:" + line(digits(prestige, 5)) + line("") + line("ENTER CHOICE") +
         line("  0-NEW FILE") + line("  1-CHANGE PRESTEGE") + line("  2-CHANGE TURN") +
         line("  3-DISPLAY AXIS") + line("  4-DISPLAY ALLIES") + line("  5-CHANGE  AXIS") +
         line("  6-CHANGE  ALLIES") + line("  9-QUIT");
}

std::string notFound(std::string_view name) {
  std::string padded(name);
  // The name fills exactly 64 columns, cut if longer: 17 + 64 + 10 gives 91 characters before CR
  // LF.
  padded.resize(64, ' ');
  return line("CANNOT FIND FILE " + padded + " TRY AGAIN");
}

std::string opened(std::string_view title, int turn, int prestige) {
  return banner() + prompt() + menu(title, turn, prestige);
}

std::string differences(const Bytes &before, const Bytes &after) {
  std::string report;
  if (before.size() != after.size()) {
    report +=
        "size " + std::to_string(before.size()) + " -> " + std::to_string(after.size()) + "\n";
  }
  // Bytes past the shorter image appear only in the size line: {1, 2} against {1, 5, 9} reports
  // "size 2 -> 3" and "1: 2 -> 5".
  std::size_t common = std::min(before.size(), after.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (before[i] != after[i]) {
      report += std::to_string(i) + ": " + std::to_string(before[i]) + " -> " +
                std::to_string(after[i]) + "\n";
    }
  }
  return report;
}

} // namespace harness
