// Pseudo-terminals of the test process: the pair that the runner gives a program as its console
// (Console::pseudoTerminal), and a keyboard at the master end for a console inside this process.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace support {

// The descriptor moved above 0, 1 and 2 if it is one of them (this process may have started without
// them), so that setting up a child's standard descriptors cannot overwrite it.
int aboveStandard(int fd);

// A pseudo-terminal: the master end (the test's keyboard and screen) and the terminal end (a
// console), both closed on exec, above 0, 1 and 2, and neither this process's controlling
// terminal. With a size, the terminal has it.
struct PseudoTerminal {
  int master = -1;
  int terminal = -1;
};
PseudoTerminal openPseudoTerminal(int columns = 0, int lines = 0);

// The user at the keyboard of a pseudo-terminal whose other end is a console of this process:
// waits for each text in what the console wrote, then types the keys given with it; at the end
// either hangs up or reads on until the console lets go of the terminal. A step whose text never
// comes hangs up at once, and finish then fails the test.
class Keyboard {
public:
  struct Step {
    std::string awaited;
    std::string keys;
  };

  Keyboard();
  ~Keyboard();
  Keyboard(const Keyboard &) = delete;
  Keyboard &operator=(const Keyboard &) = delete;

  int terminal() const { return slave_; } // the console's end

  // The steps, taken on a thread of their own while the console runs on the caller's.
  void start(std::vector<Step> steps, bool hangUp);

  // Everything the console wrote, once it has let go of the terminal.
  std::string finish();

private:
  void closeSlave();
  bool readUntil(const std::string &text); // false: the text never came

  int master_ = -1;
  int slave_ = -1;
  std::thread user_;
  std::string output_;
  std::size_t seen_ = 0;
  std::string failedStep_; // the text of the step that never came
};

} // namespace support
