// Console output: the terminal taken for the editor and put back on every way out, its modes (raw
// for an entry field, and as the shell left them after a stop), its width, and every write to the
// console, the listing files and the spooler.

#include "back_end.h"
#include "escapes.h"

#include <climits>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace tsedit::sys {

namespace {

// The terminal's state, for every way out. It is the process's, not a console's: a fault's handler
// and std::terminate put the first modes back from here (restoreTerminalAtOnce), and they can
// reach nothing else.
struct TakenTerminal {
  bool taken = false;
  bool raw = false;
  int input = -1;
  int output = -1;
  termios original{};   // the modes to give back: as found, or as the shell left them after a stop
  termios rawModes{};   // made from them
  unsigned columns = 0; // its width, as last asked
};
TakenTerminal terminal;

// Keys one by one, unechoed; Ctrl-C and Ctrl-Z still signal.
termios rawOf(termios modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

void setModes(const termios &modes) {
  retried([&] { return ::tcsetattr(terminal.input, TCSANOW, &modes); });
}

} // namespace

bool isTerminal(Handle handle) { return ::isatty(static_cast<int>(handle)) == 1; }

bool takeTerminal(Handle input, Handle output) {
  termios modes{};
  if (::tcgetattr(static_cast<int>(input), &modes) != 0)
    return false;
  terminal.original = modes;
  terminal.rawModes = rawOf(modes);
  terminal.input = static_cast<int>(input);
  terminal.output = static_cast<int>(output);
  terminal.raw = false;
  terminal.taken = true;
  return true;
}

void rawMode(bool on) {
  if (!terminal.taken || terminal.raw == on)
    return;
  terminal.raw = on; // set first: leaving puts back the first state even after a partial change
  setModes(on ? terminal.rawModes : terminal.original);
}

void modesWhileStopped() {
  if (terminal.taken)
    setModes(terminal.original);
}

// In an entry, raw mode again. Outside one the terminal keeps the modes it has now: whoever
// continued the editor (the shell's fg) set them for it, and they are the ones given back at the
// end, and the ones raw mode is made of. (The modes the editor found may be the shell's own line
// editor's, when it was started in the background.)
void resumeTerminal() {
  if (!terminal.taken)
    return;
  if (terminal.raw) {
    setModes(terminal.rawModes);
    return;
  }
  termios now{};
  if (::tcgetattr(terminal.input, &now) != 0)
    return;
  terminal.original = now;
  terminal.rawModes = rawOf(now);
}

void giveBackTerminal() {
  if (!terminal.taken)
    return;
  rawMode(false);
  terminal.taken = false;
}

// Only async-signal-safe calls.
void restoreTerminalAtOnce() {
  if (!terminal.taken)
    return;
  [[maybe_unused]] ssize_t ignored =
      ::write(terminal.output, esc::plainCells.data(), esc::plainCells.size());
  ::tcsetattr(terminal.input, TCSANOW, &terminal.original);
}

bool terminalTaken() { return terminal.taken; }

// Asked once, and again only after the terminal has changed its size.
unsigned terminalColumns(Handle output) {
  if (!takeResized())
    return terminal.columns;
  winsize size{};
  terminal.columns = ::ioctl(static_cast<int>(output), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  return terminal.columns;
}

// The screen's steps are escape sequences among the text: no call of their own.
bool screenByCalls(Handle /*output*/) { return false; }
void takeScreenStep(Handle /*output*/, ScreenStep /*step*/, unsigned /*n*/) {}

// ---- Writing --------------------------------------------------------------------------------

namespace {

// One write of at most count bytes in the descriptor's way; -1 and errno as write gives them.
// A pipe that the editor could not open anew takes, once ppoll has said it has room, up to
// PIPE_BUF bytes without blocking (unless another writer fills it first).
ssize_t writeSome(int fd, Way way, const char *bytes, std::size_t count) {
  if (way == Way::socket)
    return ::send(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (way == Way::pipe && count > PIPE_BUF)
    count = PIPE_BUF;
  return ::write(fd, bytes, count);
}

} // namespace

// An output that takes nothing for now is waited for in ppoll, with the caught signals let in; a
// signal ends the wait (interrupted) and the caller, once it has answered it, writes the rest. A
// write that blocks all the same (a descriptor as it was found) is cut short by a signal too.
Result writeAll(Handle handle, const void *bytes, std::size_t count) {
  int fd = static_cast<int>(handle);
  Way way = wayOf(fd);
  const auto *from = static_cast<const char *>(bytes);
  std::size_t moved = 0;
  bool wait = way == Way::pipe; // a pipe that the editor could not open anew: room first
  while (moved < count) {
    if (wait) {
      Wait room = waitFor(fd, POLLOUT, -1);
      if (room == Wait::interrupted)
        return {moved, 0, true};
      if (room == Wait::failed)
        return {moved, errorOther};
    }
    ssize_t put = writeSome(fd, way, from + moved, count - moved);
    if (put > 0) {
      moved += static_cast<std::size_t>(put);
      if (moved < count && signalRecorded()) // a write cut short by a signal
        return {moved, 0, true};
      continue;
    }
    if (put == 0)
      break;
    if (errno == EINTR && signalRecorded())
      return {moved, 0, true};
    if (errno != EINTR && errno != EAGAIN)
      return {moved, errorNumber(Step::transfer, errno)};
    wait = errno == EAGAIN || way == Way::pipe;
  }
  return done(moved);
}

// What the output takes at once; the rest is dropped.
Result writeNow(Handle handle, const void *bytes, std::size_t count) {
  int fd = static_cast<int>(handle);
  Way way = wayOf(fd);
  const auto *from = static_cast<const char *>(bytes);
  std::size_t moved = 0;
  while (moved < count) {
    if (way == Way::pipe && waitFor(fd, POLLOUT, 0) != Wait::done)
      break;
    ssize_t put = writeSome(fd, way, from + moved, count - moved);
    if (put <= 0)
      break;
    moved += static_cast<std::size_t>(put);
  }
  return done(moved);
}

} // namespace tsedit::sys
