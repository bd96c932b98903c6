// The Linux back end's own header: what its files share, and nothing outside the back end
// includes it. Every system call the services make is in these files, once; a failure comes back
// as its error number through the one table of errors.cpp.
//
// Signals (process.cpp): the handlers only record, and nothing holds the signals back while the
// editor works, so a signal cuts short any call that waits. A wait (for input, for an output that
// takes nothing for now, for the spooler) holds the caught signals back only to look at what has
// been recorded, and lets them in again in the same call as the wait itself (ppoll): a signal that
// comes just before the wait still ends it.
//
// The standard input and output are read and written without blocking wherever the system allows
// (process.cpp, the ways): a wait then happens in ppoll, never in read or write.
#pragma once

#include "system.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace tsedit::sys {

// ---- Errors (errors.cpp) ------------------------------------------------------------------

// An open and a transfer tell some errors apart differently (a full disk is no failure of an
// open). A backup's step that makes a file or gives it a name takes an open's numbers, but a full
// disk or a used-up quota is a full disk there: no room for the file, or for its name.
enum class Step : std::uint8_t { open, transfer, make };
std::uint8_t errorNumber(Step step, int error);

inline Result done(std::uint64_t count = 0) { return {count, 0}; }
inline Result failed(Step step) { return {0, errorNumber(step, errno)}; }

// A call that a caught signal cut short, made again: for the calls that do not wait for long
// (a signal that comes then is answered at the next wait, which looks for it first).
template <typename Call> auto retried(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR)
      return result;
  }
}

// ---- Signals and the standard descriptors (process.cpp) -----------------------------------

// Waits for the events on fd (-1: on none, for the time alone) with the caught signals let in:
// done, timedOut (timeoutMs, -1 for no limit), interrupted (a caught signal came: recorded, or a
// resize, which only sets its flag) or failed.
Wait waitFor(int fd, short events, int timeoutMs);

// Whether the terminal may have changed its size since the last call (a SIGWINCH came; without
// the handlers, which would tell, always).
bool takeResized();

// The signals that were ignored when the editor started (nohup): the spooler keeps them ignored.
const sigset_t &ignoredAtStart();

// How a descriptor is read and written without blocking the editor.
enum class Way : std::uint8_t {
  own,      // non-blocking, the editor's own: opened anew for it, or opened by the editor
  socket,   // a socket: send and recv that never wait (MSG_DONTWAIT)
  pipe,     // a pipe it could not open anew: after ppoll's answer, at most PIPE_BUF bytes at once
  blocking, // anything else, the descriptor as it was found: a file (which never waits), or a
            // terminal or device that the editor could not open anew (its read or write waits)
};
Way wayOf(int fd);

// ---- The terminal (console_output.cpp) ----------------------------------------------------

// While the editor is stopped (Ctrl-Z) the terminal has the modes the editor found.
void modesWhileStopped();

} // namespace tsedit::sys
