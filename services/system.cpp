#include "system.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tsedit::sys {

namespace {

// errno to error number. A row gives the number for an open and for a transfer; errors that are
// not listed are "any other failure" (24) for both. Numbers not found by errno: a read that reaches
// the end of the file is 18, a write that places fewer bytes than asked 7, a failed close 255, and
// a print spooler that cannot be started 33, "not ready" (see system.h).
struct ErrorRow {
  int error;
  std::uint8_t open;
  std::uint8_t transfer;
};

constexpr ErrorRow errorTable[] = {
    {ENOENT, errorNoFile, errorOther},        // (openFile tells a missing directory apart)
    {ENOTDIR, errorNoDirectory, errorOther},  // a directory in the name is not one
    {EACCES, 21, errorOther},                 // no permission
    {EPERM, 21, errorOther},                  // an immutable or append-only file
    {EISDIR, 21, errorOther},                 // a directory
    {ETXTBSY, errorInUse, errorOther},        // a program being run
    {EWOULDBLOCK, errorInUse, errorOther},    // the lock is held by another opener
    {EBUSY, errorInUse, errorOther},          // a device in use
    {EIO, errorInUse, errorOther},            // a device error
    {EROFS, 30, errorOther},                  // a read-only file system: write-protected
    {ENXIO, errorNotReady, errorOther},       // a device that is not there
    {ENODEV, errorNotReady, errorOther},      //
    {ENOMEDIUM, errorNotReady, errorOther},   // no medium in the drive
    {EMFILE, errorTooMany, errorOther},       // this process has no descriptor left
    {ENFILE, errorTooMany, errorOther},       // the system has none left
    {ENAMETOOLONG, errorBadName, errorOther}, // a name the system refuses
    {ELOOP, errorBadName, errorOther},        //
    {EILSEQ, errorBadName, errorOther},       //
    {EINVAL, errorBadName, errorOther},       //
    {ENOSPC, errorOther, errorDiskFull},      // the disk is full
    {EDQUOT, errorOther, errorDiskFull},      // so is the user's share of it
    {EFBIG, errorOther, errorDiskFull},       // the file may grow no further
};

Result fail() { return {-1, errno}; }

Result done(long value) { return {value, 0}; }

volatile std::sig_atomic_t recordedSignal = 0;

// The caught signals are held back (blocked) while the editor works and let in only while it
// waits for input, so that a signal that comes just before a wait still ends that wait.
sigset_t caughtSignals;
sigset_t waitingMask; // the mask the process had: the one to wait with
bool holding = false;

} // namespace

std::uint8_t errorNumber(Step step, int error) {
  for (const ErrorRow &row : errorTable) {
    if (row.error == error)
      return step == Step::open ? row.open : row.transfer;
  }
  return errorOther;
}

Result open(const char *path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0)
      return done(fd);
    if (errno != EINTR)
      return fail();
  }
}

Result close(int fd) { return ::close(fd) == 0 ? done(0) : fail(); }

Result stat(const char *path, struct stat &info) {
  return ::stat(path, &info) == 0 ? done(0) : fail();
}

Result fstat(int fd, struct stat &info) { return ::fstat(fd, &info) == 0 ? done(0) : fail(); }

Result lockExclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
      return done(0);
    if (errno != EINTR)
      return fail();
  }
}

Result truncate(int fd) {
  for (;;) {
    if (::ftruncate(fd, 0) == 0)
      return done(0);
    if (errno != EINTR)
      return fail();
  }
}

Result dataSync(int fd) {
  for (;;) {
    if (::fdatasync(fd) == 0)
      return done(0);
    if (errno != EINTR)
      return fail();
  }
}

Result preadAll(int fd, void *buffer, std::size_t count, off_t offset) {
  auto *bytes = static_cast<char *>(buffer);
  std::size_t moved = 0;
  while (moved < count) {
    ssize_t got = ::pread(fd, bytes + moved, count - moved, offset + static_cast<off_t>(moved));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return fail();
    if (got == 0)
      break;
    moved += static_cast<std::size_t>(got);
  }
  return done(static_cast<long>(moved));
}

Result pwriteAll(int fd, const void *buffer, std::size_t count, off_t offset) {
  const auto *bytes = static_cast<const char *>(buffer);
  std::size_t moved = 0;
  while (moved < count) {
    ssize_t put = ::pwrite(fd, bytes + moved, count - moved, offset + static_cast<off_t>(moved));
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return fail();
    if (put == 0)
      break;
    moved += static_cast<std::size_t>(put);
  }
  return done(static_cast<long>(moved));
}

Result writeAll(int fd, const void *buffer, std::size_t count) {
  const auto *bytes = static_cast<const char *>(buffer);
  std::size_t moved = 0;
  while (moved < count) {
    ssize_t put = ::write(fd, bytes + moved, count - moved);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return fail();
    if (put == 0)
      break;
    moved += static_cast<std::size_t>(put);
  }
  return done(static_cast<long>(moved));
}

Result readSome(int fd, void *buffer, std::size_t count) {
  Result ready = waitReadable(fd, -1);
  if (!ready.ok())
    return ready;
  ssize_t got = ::read(fd, buffer, count);
  return got < 0 ? fail() : done(got);
}

// Caught signals are let in for the wait alone, atomically with it.
Result waitReadable(int fd, int timeoutMs) {
  pollfd watch{fd, POLLIN, 0};
  timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000};
  int ready =
      ::ppoll(&watch, 1, timeoutMs < 0 ? nullptr : &limit, holding ? &waitingMask : nullptr);
  return ready < 0 ? fail() : done(ready);
}

namespace {

extern "C" void recordSignal(int signal) { recordedSignal = signal; }

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a waiting read must come back and let the signal be seen
  ::sigaction(signal, &action, nullptr);
}

} // namespace

void installHandlers() {
  sigemptyset(&caughtSignals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) {
    sigaddset(&caughtSignals, signal);
    handle(signal, recordSignal);
  }
  handle(SIGPIPE, SIG_IGN);
  ::sigprocmask(SIG_BLOCK, &caughtSignals, &waitingMask);
  holding = true;
}

namespace {

void letIn(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

} // namespace

void endBySignal(int signal) {
  handle(signal, SIG_DFL);
  ::raise(signal);
  letIn(signal);
}

int takeSignal() {
  int signal = recordedSignal;
  recordedSignal = 0;
  return signal;
}

bool signalPending() { return recordedSignal != 0; }

void suspend() {
  struct sigaction previous {};
  ::sigaction(SIGTSTP, nullptr, &previous);
  handle(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  letIn(SIGTSTP); // the process stops here, and goes on when it is continued
  if (holding)
    ::sigprocmask(SIG_BLOCK, &caughtSignals, nullptr);
  ::sigaction(SIGTSTP, &previous, nullptr);
}

Result raiseOpenFileLimit(unsigned limit) {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0)
    return fail();
  if (now.rlim_cur >= limit)
    return {-1, EMFILE}; // raising would not help
  if (now.rlim_max != RLIM_INFINITY && now.rlim_max < limit)
    return {-1, EPERM};
  now.rlim_cur = limit;
  return ::setrlimit(RLIMIT_NOFILE, &now) == 0 ? done(0) : fail();
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

Result getTerminal(int fd, struct termios &mode) {
  return ::tcgetattr(fd, &mode) == 0 ? done(0) : fail();
}

Result setTerminal(int fd, const struct termios &mode) {
  for (;;) {
    if (::tcsetattr(fd, TCSADRAIN, &mode) == 0)
      return done(0);
    if (errno != EINTR)
      return fail();
  }
}

Result startPrinter(pid_t &printer) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return fail();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  // The spooler's "request id is ..." would land in the middle of the editor's screen.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Fixed arguments, found on the search path; nothing the user typed reaches them.
  // The spooler starts with the signals as they were before the editor changed them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (holding)
    posix_spawnattr_setsigmask(&attributes, &waitingMask);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                                           (holding ? POSIX_SPAWN_SETSIGMASK : 0)));
  char program[] = "lp";
  char *arguments[] = {program, nullptr};
  int error = ::posix_spawnp(&printer, program, &actions, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (error != 0) {
    ::close(ends[1]);
    return {-1, error};
  }
  return done(ends[1]);
}

Result waitPrinter(pid_t printer) {
  int status = 0;
  for (;;) {
    if (::waitpid(printer, &status, 0) == printer)
      break;
    if (errno != EINTR)
      return fail();
  }
  return done(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

} // namespace tsedit::sys
