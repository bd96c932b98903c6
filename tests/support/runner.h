// Runs a program (the built editor, unless told otherwise) as a user would: in a workspace of the
// test's own, with a scripted input, taking every byte it writes and how it ended. The console is
// a pair of pipes unless the options choose another environment: a terminal at one or both ends,
// descriptors the program starts without, an unprivileged user, a search path of stand-in
// programs, extra environment, a wrapper such as strace.
//
//   Outcome outcome = run(workspace, "GAME.SV1\n9\n");                 // the whole input at once
//   Outcome outcome = run(workspace, {{"GAME.SV1\n", "9-QUIT"}, {"9\n", ""}}, options); // by steps
//   Process editor(workspace, options); editor.send(...); editor.waitFor(...); editor.finish(...);
//
// The tests run the program from outside only: nothing here knows the editor's code.
#pragma once

#include "terminal.h"
#include "workspace.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

const std::string &editorPath(); // the built editor

// Why the editor cannot run here, "" when it can: the program that the editor's path starts (the
// Windows or the aarch64 program, when that path is a wrapper) has not been built, or an emulator
// that the wrapper runs it with is not installed.
std::string whyTheEditorCannotRun();

// Why a program that the editor fails to start (a spooler not on the search path) reaches the
// editor as started, "" where the failure reaches it: under an emulator that starts a child as a
// copy of the parent (qemu's user mode runs vfork as fork), the editor never hears of the failed
// exec, only of a child that ended with 127.
std::string whyAFailedStartLooksStarted();

// Where the program's standard input and output are.
enum class Console : std::uint8_t {
  pipes,          // two pipes: the input ends when the test ends it
  pseudoTerminal, // one pseudo-terminal of the test's own, the program's controlling terminal,
                  // on 0, 1 and 2: the bytes typed and shown pass exactly; there is no screen
  terminal,       // a terminal in a tmux window at both ends: keys typed into it, a screen to read
  outputTerminal, // output to a tmux window, input from a pipe
  inputTerminal,  // input typed into a tmux window, output to a pipe
};

// A user that a program runs as: its user and group numbers, and its other groups.
struct User {
  unsigned uid = 65534;
  unsigned gid = 65534;
  std::vector<unsigned> groups = {};
};

struct Options {
  std::vector<std::string> command; // the program and its arguments; empty: the built editor
  std::vector<std::string> wrapper; // a program that runs the command (strace and its options)
  std::string path;                 // the search path (PATH), when not the test's own
  std::vector<std::string> env;     // NAME=VALUE, set for the program
  bool asNobody = false;            // as the unprivileged user nobody, from a copy of the program
                                    // (whyNobodyCannotRun): root may write any file
  std::optional<User> asUser; // as this user, the same way as nobody (asNobody need not be set)
  bool job = false;        // in a process group of its own, as a shell with job control starts it:
                           // only then does SIGTSTP stop it (pipes)
  std::vector<int> closed; // of 0, 1 and 2: descriptors the program starts without
  bool nonBlockingOutput = false; // its standard output (pipes) left non-blocking by whoever
                                  // started it
  bool socketOutput = false;      // its standard output one end of a socket pair with a small
                                  // send buffer, in place of a pipe
  bool onePageOutput = false;     // its standard output a pipe that holds one page (4096 bytes)
  Console console = Console::pipes;
  int columns = 80; // the size of a terminal
  int lines = 25;
};

// Why the program cannot run here as the unprivileged user nobody (or as the options' asUser), ""
// when it can; the reason begins "cannot run the program as nobody". As nobody the program (the
// editor, or the options' command when it is named by a path) runs from a copy in a folder of its
// own that every user can enter, since the build may lie in a folder that only its owner can enter;
// the aarch64 editor's copy runs under qemu as the editor does. What can still stand in the way:
// this process is not root, the editor runs through a wrapper that has no emulator to run a copy
// with (wine), the workspace or the copy's folder is a place that nobody cannot enter or run a
// program from (a folder of the owner's only, a file system mounted noexec).
std::string whyNobodyCannotRun(const Workspace &workspace, const Options &options = {});

// One turn of a dialogue: the input typed, and the text that ends the display it brings up.
struct Step {
  std::string input;
  std::string until;                 // "" sends the next step at once
  std::function<void()> before = {}; // done just before the input goes: another program's change
};

struct Outcome {
  std::string output; // every byte the program wrote to its standard output; on a terminal as
                      // the terminal got it (its own line ends, the echo of what was typed)
  int exitCode = -1;  // -1 when it ended by a signal
  int signal = 0;     // the signal that ended it
};

// A program started in the workspace and held at the test's hand until finish.
class Process {
public:
  explicit Process(const Workspace &workspace, const Options &options = {});
  ~Process(); // a program still running is killed
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  // The input, sent as it is while the output is taken in; on a tmux terminal, typed byte for
  // byte (a line feed ends a line as Enter does). Input that the program no longer takes is lost.
  void send(std::string_view input);
  // Waits (bounded) until the output after the last text waited for holds the text.
  void waitFor(std::string_view text);
  // Sends the input, ends the input (closes the pipe; a terminal has no end of input) and waits
  // (bounded) for the program to end.
  Outcome finish(std::string_view input = {});
  // Waits up to the limit for the program to end, taking in none of its output (an output that
  // nobody reads must not be what lets it end): whether it ended. finish then takes the rest.
  bool endsWithoutReading(int limitSeconds);
  // On a terminal: the terminal goes away, as when its window is closed. A pseudo-terminal is
  // closed (and its output with it); a tmux terminal's program gets the SIGHUP that it would send.
  void hangUp();

  int pid() const { return pid_; }
  const std::string &output() const { return output_; }
  Terminal *terminal() { return terminal_.get(); } // the tmux window, on a tmux console
  // How many bytes the program has read so far, from any file: whether it has taken what was
  // typed. 0 when the system does not say.
  std::uint64_t bytesRead() const;

private:
  void startOnDescriptors(const Workspace &workspace, const Options &options);
  void startOnTmux(const Workspace &workspace, const Options &options);
  bool readOutput(int timeoutMs); // false: nothing came in the time
  bool ended();                   // the program has ended (reaped, or its tmux pane is dead)
  void reap(int options);

  Console console_;
  int pid_ = -1;
  int inFd_ = -1;    // where the input goes
  int outFd_ = -1;   // where the output comes from
  int slaveFd_ = -1; // the pseudo-terminal's other end, held until the end
  int logFd_ = -1;   // what a tmux terminal got, as tmux writes it to a file
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
  std::size_t mark_ = 0;
  std::unique_ptr<Terminal> terminal_;
};

// Waits (bounded) until the process sleeps and makes no write, read or other call between two
// looks a tenth of a second apart (its counts of calls, from /proc, stand still): it waits, and
// does not spin. False when it never did.
bool waitsWithoutSpinning(int pid);

// The first child of a process (the program that a shell runs), from /proc; -1 when it has none.
int childOf(int parent);

// The signals that /proc shows in the named fields of a process's or a thread's status (proc is
// /proc/PID or /proc/PID/task/TID; a field as its line begins: "SigBlk:" held back, "SigPnd:" and
// "ShdPnd:" sent and not yet delivered, to the thread or to the whole process), all together, as
// bits: signal n is signalBit(n). None when the process has gone.
std::uint64_t signalsShown(const std::string &proc, std::initializer_list<std::string_view> fields);
constexpr std::uint64_t signalBit(int signal) { return std::uint64_t{1} << (signal - 1); }

// Runs the program with input as everything typed, then ends the input and waits for the end.
Outcome run(const Workspace &workspace, std::string_view input, const Options &options = {});

// Runs the program step by step: the next input goes only once the display the last one waits for
// has arrived, as at the keyboard. Then the input ends.
Outcome run(const Workspace &workspace, const std::vector<Step> &steps,
            const Options &options = {});

} // namespace support
