/*
 * Runs programs to their end with their output captured, and drives a tmux server through such
 * runs. Every Terminal method that touches the server builds tmux arguments and goes through
 * tmux(), which adds the socket and hands the whole command to capture(); no connection is kept
 * between calls, so the socket path is what ties them together. Screens come back as text, which
 * linesOf splits and shownLine strips of escape sequences while noting the reverse video.
 * StoppedOutput works apart from tmux, directly on a tty's flow control.
 */
#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace support {

Ran capture(const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> environment; // the test's own, but not inside another tmux
  // Matching four characters drops TMUX_PANE and any other variable that starts with TMUX as well.
  for (char **variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "TMUX", 4) != 0)
      environment.push_back(*variable);
  }
  environment.push_back(nullptr);

  int ends[2];
  // Close-on-exec keeps both pipe ends out of the program; the copy that adddup2 puts on its
  // standard output does not inherit the flag and stays open.
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  Ran ran;
  char buffer[4096];
  // A read of 0 means that every copy of the write end is closed. The parent's own copy had to go
  // first, or this loop would never end. Reading comes before waitpid, since a program with more
  // output than the pipe holds would block and not exit.
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      break;
    ran.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  // posix_spawnp returns its error instead of setting errno. Without a child there is nothing to
  // wait for, and the default Ran carries status -1.
  if (error != 0)
    return {};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

bool haveTmux() { return capture({"tmux", "-V"}).status == 0; }

std::vector<std::string> terminalModes(const std::string &tty) {
  std::vector<std::string> words;
  std::istringstream in(capture({"stty", "-a", "-F", tty}).output);
  for (std::string word; in >> word;)
    words.push_back(word.back() == ';' ? word.substr(0, word.size() - 1) : word);
  return words;
}

// Walks the bytes once, counting columns by characters, not bytes. For "ab", ESC[7m, "cd", ESC[0m,
// "e" the text is "abcde", reverseFrom 3 and reverseTo 5. Of several reversed spans on a line, the
// last one is kept.
ShownLine shownLine(std::string_view captured) {
  ShownLine line;
  int column = 1;
  bool reverse = false;
  for (std::size_t i = 0; i < captured.size();) {
    if (captured[i] == '\x1b' && i + 1 < captured.size() && captured[i + 1] == '[') {
      // The sequence ends at its first byte from @ to ~. Only an ending m sets attributes; other
      // sequences are skipped, and one cut off by the end of the line ends the reading.
      std::size_t end = captured.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnop"
                                               "qrstuvwxyz{|}~",
                                               i + 2);
      if (end == std::string_view::npos)
        break;
      std::string_view sequence = captured.substr(i + 2, end - i - 2);
      if (captured[end] == 'm') {
        std::stringstream parameters{std::string(sequence)};
        for (std::string p; std::getline(parameters, p, ';');) {
          if (p == "7" && !reverse) {
            reverse = true;
            line.reverseFrom = column;
          } else if ((p == "0" || p == "27" || p.empty()) && reverse) {
            reverse = false;
            line.reverseTo = column;
          }
        }
      }
      i = end + 1;
      continue;
    }
    // The lead byte of a UTF-8 character gives its length, so that its bytes stay together and
    // count as one column.
    std::size_t length = 1;
    auto lead = static_cast<unsigned char>(captured[i]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    line.text.append(captured.substr(i, length));
    i += length;
    ++column;
  }
  // A span still open at the end of the line stops just after its last character.
  if (reverse)
    line.reverseTo = column;
  return line;
}

// The empty first element puts screen line n, counted from 1, at index n: "a\nb\n" gives "", "a",
// "b", "".
std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines(1);
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  lines.emplace_back();
  return lines;
}

// The counter gives each Terminal of the process its own socket name, so several can share a
// folder. The command's words follow tmux's options as separate arguments.
Terminal::Terminal(int columns, int lines, const std::string &dir,
                   const std::vector<std::string> &command)
    : socket_(dir + "/tmux-" + std::to_string(++sessions)) {
  std::vector<std::string> start = {
      "new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(lines), "-c", dir};
  start.insert(start.end(), command.begin(), command.end());
  started_ = tmux(start).status == 0;
}

Terminal::~Terminal() { tmux({"kill-server"}); }

// The null configuration file keeps the user's own tmux settings out of the tests.
Ran Terminal::tmux(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
  return capture(arguments);
}

void Terminal::keys(const std::vector<std::string> &keys) {
  std::vector<std::string> arguments = {"send-keys"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  tmux(arguments);
}

// With -l the text is literal: "Enter" is typed as five letters, where keys() would press the key.
void Terminal::type(const std::string &text) { tmux({"send-keys", "-l", text}); }

void Terminal::line(const std::string &text) {
  type(text);
  keys({"Enter"});
}

// ASCII bytes go as their hexadecimal codes, the others as the characters they begin; tmux sends
// all the keys of one command in one write.
void Terminal::bytes(std::string_view bytes) {
  std::vector<std::string> arguments = {"send-keys", "-H"};
  for (char c : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    arguments.emplace_back(hex);
  }
  tmux(arguments);
}

std::string Terminal::screen() { return tmux({"capture-pane", "-p"}).output; }

std::vector<ShownLine> Terminal::shownScreen() {
  std::vector<ShownLine> lines;
  for (const std::string &line : linesOf(tmux({"capture-pane", "-p", "-e"}).output))
    lines.push_back(shownLine(line));
  return lines;
}

// Cuts the output at its first line feed; without one, find gives npos and the whole output is
// kept.
std::string Terminal::format(const std::string &variables) {
  std::string out = tmux({"display-message", "-p", variables}).output;
  return out.substr(0, out.find('\n'));
}

// tmux counts from 0, hence the added 1. When it prints nothing, x and y stay -1 and the result is
// (0, 0), which is no screen position.
std::pair<int, int> Terminal::cursor() {
  std::istringstream in(format("#{cursor_x} #{cursor_y}"));
  int x = -1;
  int y = -1;
  in >> x >> y;
  return {x + 1, y + 1};
}

bool Terminal::waitFor(const std::string &text) {
  return waitUntil([&] { return screen().find(text) != std::string::npos; });
}

// O_NOCTTY keeps the tty from becoming the test's controlling terminal. The descriptor stays open
// because the destructor restarts the output through it.
StoppedOutput::StoppedOutput(const std::string &tty)
    : fd_(::open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  stopped_ = fd_ >= 0 && ::tcflow(fd_, TCOOFF) == 0;
}

StoppedOutput::~StoppedOutput() {
  if (fd_ < 0)
    return;
  ::tcflow(fd_, TCOON);
  ::close(fd_);
}

} // namespace support
