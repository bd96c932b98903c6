// Runs a program (the editor, or the editor under strace) on pipes with a scripted standard
// input that is handed over answer by answer, as a user at the keyboard would: the next answer is
// sent only once the display that the last one brought up has arrived. Also reads back an strace
// log as a list of calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scripted {

// One turn of the dialogue: the answer typed, and the text that ends the display it brings up.
// An empty until sends the next step at once (the last step, or answers taken without a display
// between them).
struct Step {
  std::string input;
  std::string until;
};

struct Run {
  std::string output; // every byte written to standard output
  int exitCode = -1;  // -1 when it ended by a signal
};

struct Program {
  std::vector<std::string> argv;
  std::string dir;              // the working folder
  std::vector<std::string> env; // NAME=VALUE added to the inherited environment
  std::string firstUntil;       // the text that ends the display shown before any input
};

// Runs the program with the steps, then ends its input and waits for it.
Run run(const Program &program, const std::vector<Step> &steps);

// One line of an `strace -f -y` log. For a call whose first argument is a descriptor, fd is its
// number and fdPath what strace -y shows for it (a path, or "pipe:[...]"); AT_FDCWD shows as -100.
struct Call {
  std::string name;
  int fd = -1;
  std::string fdPath;
  std::string rest; // the line after the first argument
};

std::vector<Call> readTrace(const std::string &path);

// A temporary folder for a test's files, removed at the end. Placed in /dev/shm when there is
// one, so that a session's many fdatasyncs cost nothing.
class Folder {
public:
  explicit Folder(bool inMemory = false);
  ~Folder();
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  std::string path(std::string_view name) const;
  const std::string &dir() const { return dir_; }

private:
  std::string dir_;
};

} // namespace scripted
