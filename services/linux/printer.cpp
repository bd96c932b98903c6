// The printer: "PRN" is the default printer, through the spooler `lp`, which prints what it reads
// from a pipe.

#include "back_end.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tsedit::sys {

namespace {

void closeBoth(const int (&ends)[2]) {
  ::close(ends[0]);
  ::close(ends[1]);
}

// The spooler's signals as the editor found them: what was ignored then stays ignored, every other
// signal has its default action, SIGPIPE too, and none is held back.
void signalsAsFound(posix_spawnattr_t &attributes) {
  sigset_t defaults;
  sigfillset(&defaults);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&ignoredAtStart(), signal) == 1)
      sigdelset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

} // namespace

// The spooler is `lp` from the search path, with no arguments: it prints its standard input on
// the default printer. Nothing the user typed reaches it, and it inherits no descriptor but its
// input (every other is opened close-on-exec). The editor's end of the pipe is non-blocking: a
// spooler that stops reading is waited for as any output is.
Result startPrintJob(PrintJob &job) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return {0, errorNotReady};
  int flags = ::fcntl(ends[1], F_GETFL);
  if (flags == -1 || ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) == -1) {
    closeBoth(ends);
    return {0, errorNotReady};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  // The spooler's "request id is ..." would land in the middle of the editor's screen.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  signalsAsFound(attributes);
  char program[] = "lp";
  char *arguments[] = {program, nullptr};
  pid_t spooler = -1;
  int error = ::posix_spawnp(&spooler, program, &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (error != 0) {
    ::close(ends[1]);
    return {0, errorNotReady};
  }
  job.input = ends[1];
  job.process = spooler;
  return done();
}

Result writePrintJob(PrintJob &job, const void *bytes, std::size_t count) {
  return writeAll(job.input, bytes, count);
}

// The end of the document closes the pipe; then the spooler is waited for: its pidfd turns
// readable when it ends (without one, it is looked at again every 50 ms), with the caught signals
// let in.
Wait finishPrintJob(PrintJob &job, int &status) {
  if (job.input != noHandle) {
    ::close(static_cast<int>(job.input));
    job.input = noHandle;
  }
  auto spooler = static_cast<pid_t>(job.process);
  int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, spooler, 0));
  Wait waited = Wait::timedOut;
  for (;;) {
    int state = 0;
    pid_t reaped = retried([&] { return ::waitpid(spooler, &state, WNOHANG); });
    if (reaped == spooler) {
      job.process = -1;
      status = WIFEXITED(state) ? WEXITSTATUS(state) : 128 + WTERMSIG(state);
      waited = Wait::done;
      break;
    }
    if (reaped < 0) {
      job.process = -1;
      waited = Wait::failed;
      break;
    }
    waited = pidFd >= 0 ? waitFor(pidFd, POLLIN, -1) : waitFor(-1, 0, 50);
    if (waited == Wait::failed || waited == Wait::interrupted)
      break;
  }
  if (pidFd >= 0)
    ::close(pidFd);
  return waited;
}

void dropPrintJob(PrintJob &job) {
  if (job.input != noHandle)
    ::close(static_cast<int>(job.input));
  if (job.process != -1) {
    int state = 0;
    ::waitpid(static_cast<pid_t>(job.process), &state, WNOHANG);
  }
  job = PrintJob{};
}

} // namespace tsedit::sys
