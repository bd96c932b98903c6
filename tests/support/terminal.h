// Real terminals for the tests: a tmux server of the test's own runs a program in a window of a
// chosen size, types into it and reads its screen back, with the reverse video of each line; and
// the modes of a terminal as stty shows them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace support {

// What a program run to its end gave: its exit status (-1 when it could not be started or did not
// exit) and its standard output.
struct Ran {
  int status = -1;
  std::string output;
};

// Runs a program with its arguments, no shell between, standard input from /dev/null, outside any
// tmux the tests run in; takes its standard output.
Ran capture(const std::vector<std::string> &arguments);

bool haveTmux();

// The terminal modes of a tty as `stty -a` shows them, one word each ("icanon", "-echo", ...).
std::vector<std::string> terminalModes(const std::string &tty);

// One screen line as shown, and where reverse video begins and ends on it (columns from 1).
struct ShownLine {
  std::string text; // one byte per ASCII character, the UTF-8 of others
  int reverseFrom = 0;
  int reverseTo = 0; // the first column after the highlighted cells
};

// Reads a line of capture-pane -e: the characters, less their SGR sequences.
ShownLine shownLine(std::string_view captured);

// The screen's lines, with one more empty line at each end, so that the lines next to any line
// found can be looked at.
std::vector<std::string> linesOf(const std::string &text);

// A terminal whose output is stopped, as with Ctrl-S, until this goes: what is written to it then
// waits, in the writer or in the terminal.
class StoppedOutput {
public:
  explicit StoppedOutput(const std::string &tty);
  ~StoppedOutput(); // started again, however the test ends
  StoppedOutput(const StoppedOutput &) = delete;
  StoppedOutput &operator=(const StoppedOutput &) = delete;
  bool stopped() const { return stopped_; }

private:
  int fd_;
  bool stopped_ = false;
};

// A tmux server of the test's own (its socket in the given folder, and gone with it), with one
// window of the given size running the command in that folder.
class Terminal {
public:
  static constexpr auto patience = std::chrono::seconds(20); // for anything to appear

  Terminal(int columns, int lines, const std::string &dir, const std::vector<std::string> &command);
  ~Terminal();
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  bool started() const { return started_; }

  Ran tmux(std::vector<std::string> arguments);

  void keys(const std::vector<std::string> &keys); // tmux key names: "Enter", "C-z", "Left"
  void type(const std::string &text);              // characters, as they are (UTF-8)
  void line(const std::string &text);              // a typed line and Enter
  void bytes(std::string_view bytes);              // exactly these bytes, in one write

  std::string screen();
  std::vector<ShownLine> shownScreen();
  std::string format(const std::string &variables); // tmux's display-message -p
  std::pair<int, int> cursor();                     // column and line, from 1
  std::string tty() { return format("#{pane_tty}"); }

  // Polls the screen until it holds the text; false after the bounded wait.
  bool waitFor(const std::string &text);
  template <typename Ready> bool waitUntil(Ready ready) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

private:
  static inline int sessions = 0;
  std::string socket_;
  bool started_ = false;
};

} // namespace support
