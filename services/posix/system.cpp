// The POSIX back end: every system call the editor makes, each wrapped once, with one table from
// errno to error number.

#include "system.h"
#include "escapes.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tsedit::sys {

namespace {

// ---- Errors, and the wrappers' helpers ----------------------------------------------------
// errno to error number. A row gives the number for an open and for a transfer; errors that are
// not listed are "any other failure" (24) for both.
struct ErrorRow {
  int error;
  std::uint8_t open;
  std::uint8_t transfer;
};

constexpr ErrorRow errorTable[] = {
    {ENOTDIR, errorNoDirectory, errorOther},  // a directory in the name is not one
    {EACCES, errorDenied, errorOther},        // no permission
    {EPERM, errorDenied, errorOther},         // an immutable or append-only file
    {EISDIR, errorDenied, errorOther},        // a directory
    {ETXTBSY, errorInUse, errorOther},        // a program being run
    {EWOULDBLOCK, errorInUse, errorOther},    // the lock is held by another opener
    {EBUSY, errorInUse, errorOther},          // a device in use
    {EIO, errorInUse, errorOther},            // a device error
    {EROFS, errorWriteProtected, errorOther}, // a read-only file system
    {ENXIO, errorNotReady, errorOther},       // a device that is not there; a pipe without reader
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

enum class Step : std::uint8_t { open, transfer };

std::uint8_t errorNumber(Step step, int error) {
  for (const ErrorRow &row : errorTable) {
    if (row.error == error)
      return step == Step::open ? row.open : row.transfer;
  }
  return errorOther;
}

Result failed(Step step) { return {0, errorNumber(step, errno)}; }

Result done(std::uint64_t count = 0) { return {count, 0}; }

// A call that a caught signal may interrupt, made again until it is not. Signals are held back
// outside the waits, so this is rare; the waits themselves report interruptions instead.
template <typename Call> auto retried(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR)
      return result;
  }
}

// fstat, with the empty name in the editor's own memory: the C library's fstat passes one of its
// own, and reading it faults in a window of the library's pages that nothing else needs.
constexpr char noName[] = "";
int statusOf(int fd, struct stat &status) { return ::fstatat(fd, noName, &status, AT_EMPTY_PATH); }

} // namespace

// ---- The terminal -------------------------------------------------------------------------

namespace {

// Its state when the editor took it, for every way out; kept where a signal handler reaches it.
struct TakenTerminal {
  bool taken = false;
  bool raw = false;
  int input = -1;
  int output = -1;
  termios original{};
  termios rawModes{};
  unsigned columns = 0;                   // its width, as last asked
  volatile std::sig_atomic_t resized = 1; // SIGWINCH came since: ask again
  bool resizeRecorded = false;            // the handlers are in, so that a resize is seen
};
TakenTerminal terminal;

// The emergency restore: only async-signal-safe calls.
void restoreTerminal() {
  if (!terminal.taken)
    return;
  [[maybe_unused]] ssize_t ignored =
      ::write(terminal.output, esc::plainCells.data(), esc::plainCells.size());
  ::tcsetattr(terminal.input, TCSANOW, &terminal.original);
}

} // namespace

bool isTerminal(Handle handle) { return ::isatty(static_cast<int>(handle)) == 1; }

bool takeTerminal(Handle input, Handle output) {
  termios modes{};
  if (::tcgetattr(static_cast<int>(input), &modes) != 0)
    return false;
  terminal.original = modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  terminal.rawModes = modes;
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
  retried([&] {
    return ::tcsetattr(terminal.input, TCSANOW, on ? &terminal.rawModes : &terminal.original);
  });
}

void giveBackTerminal() {
  if (!terminal.taken)
    return;
  rawMode(false);
  terminal.taken = false;
}

bool terminalTaken() { return terminal.taken; }

void restoreTerminalAtOnce() { restoreTerminal(); }

// The screen's steps are escape sequences among the text: no call of their own.
bool screenByCalls(Handle /*output*/) { return false; }
void takeScreenStep(Handle /*output*/, ScreenStep /*step*/, unsigned /*n*/) {}

// Asked once, and again only after the terminal has changed its size (SIGWINCH); a session run
// inside a test, without the handlers, asks every time.
unsigned terminalColumns(Handle output) {
  if (terminal.resizeRecorded && terminal.resized == 0)
    return terminal.columns;
  terminal.resized = 0;
  winsize size{};
  terminal.columns = ::ioctl(static_cast<int>(output), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  return terminal.columns;
}

// ---- Signals and the process --------------------------------------------------------------

namespace {

volatile std::sig_atomic_t recordedSignal = 0;

// The caught signals are blocked while the editor works and unblocked only while it
// waits, atomically with the wait.
sigset_t caughtSignals;
sigset_t waitingMask; // the mask the process had: the one to wait with
bool signalsBlocked = false;

// The signals that a fault raises, and abort's: raised by the editor itself, their handler puts
// the terminal back at once and the process ends by the signal, since no other code may run after
// them. Sent by another program, they end the run as any other signal does. Only abort's can be
// held back (abort lets it in itself); a fault's must always come through.
constexpr int faultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Signals whose default action is not to end the process, and those that cannot be caught.
// SIGCONT is caught all the same: after a stop the entry on the terminal takes its modes back.
constexpr int harmlessSignals[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGURG, SIGTTIN, SIGTTOU};

// The signals that were ignored when the editor started (nohup): they stay ignored, in the editor
// and in the spooler it starts.
sigset_t ignoredSignals;

// The fault handlers' own stack: a fault on the stack itself (an overflow) leaves no room on it
// to put the terminal back. Its pages are touched only when a fault comes.
alignas(16) char faultStack[64 * 1024];

bool isIn(int signal, const int *begin, const int *end) {
  for (const int *at = begin; at != end; ++at) {
    if (*at == signal)
      return true;
  }
  return false;
}

bool endsRun(int signal) { return !isSuspend(signal) && !isResize(signal) && !isContinue(signal); }

extern "C" void recordSignal(int signal) {
  if (isResize(signal))
    terminal.resized = 1;
  // A signal that ends the run is never hidden by a later suspension, resize or continue.
  if (recordedSignal == 0 || !endsRun(recordedSignal))
    recordedSignal = signal;
}

// Puts the handler in; true when the signal was ignored before. One call for both.
bool handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a wait must come back and let the signal be seen
  struct sigaction previous {};
  return ::sigaction(signal, &action, &previous) == 0 && previous.sa_handler == SIG_IGN;
}

extern "C" void onFault(int signal, siginfo_t *info, void * /*context*/) {
  if (info != nullptr && info->si_code == SI_USER) {
    recordSignal(signal); // sent by another program
    return;
  }
  restoreTerminal();
  handle(signal, SIG_DFL);
  ::raise(signal); // at once (SA_NODEFER)
}

void handleFault(int signal) {
  struct sigaction action {};
  action.sa_sigaction = onFault;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  ::sigaction(signal, &action, nullptr);
}

void unblockSignal(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

const timespec *timeoutOf(int timeoutMs, timespec &limit) {
  if (timeoutMs < 0)
    return nullptr;
  limit = {timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000};
  return &limit;
}

// Waits for one descriptor with the caught signals unblocked. A fault's signal sent by another
// program is never held back, so it may have come before the wait.
Wait waitFor(int fd, short events, int timeoutMs) {
  if (recordedSignal != 0)
    return Wait::interrupted;
  pollfd watch{fd, events, 0};
  timespec limit{};
  int ready =
      ::ppoll(&watch, 1, timeoutOf(timeoutMs, limit), signalsBlocked ? &waitingMask : nullptr);
  if (ready < 0)
    return errno == EINTR ? Wait::interrupted : Wait::failed;
  return ready == 0 ? Wait::timedOut : Wait::done;
}

} // namespace

void guardStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free descriptor is this one, since the ones below it are open.
    int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

Handle standardInput() { return STDIN_FILENO; }
// Standard output, as a descriptor of the editor's own where it is a terminal, a device or a pipe:
// opened anew and non-blocking, so that a write that must wait waits in ppoll, with the signals
// unblocked. The descriptor the editor inherited keeps its flags, which it shares with the shell.
// Where it cannot be opened anew (no /proc), it is written as it is.
Handle standardOutput() {
  static const int output = [] {
    struct stat status {};
    if (statusOf(STDOUT_FILENO, status) != 0 ||
        !(S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)))
      return STDOUT_FILENO;
    int own = retried(
        [] { return ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); });
    return own >= 0 ? own : STDOUT_FILENO;
  }();
  return output;
}

// Every signal is held back while the handlers go in: one that comes meanwhile waits for the
// first wait, and one that was ignored at start, caught for a moment and then ignored again, is
// dropped as it would have been. Each signal costs one call, and a second one only where it was
// ignored.
void installHandlers() {
  sigemptyset(&caughtSignals);
  sigemptyset(&ignoredSignals);
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &waitingMask);
  stack_t own{};
  own.ss_sp = faultStack;
  own.ss_size = sizeof faultStack;
  ::sigaltstack(&own, nullptr);
  for (int signal : faultSignals)
    handleFault(signal);
  sigaddset(&caughtSignals, SIGABRT);
  if (handle(SIGPIPE, SIG_IGN)) // a vanished reader shows up as a failed write
    sigaddset(&ignoredSignals, SIGPIPE);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (signal == SIGPIPE || isIn(signal, std::begin(faultSignals), std::end(faultSignals)) ||
        isIn(signal, std::begin(harmlessSignals), std::end(harmlessSignals)) ||
        (signal > SIGSYS && signal < SIGRTMIN)) // the C library's own
      continue;
    // A signal ignored by whoever started the editor (nohup) stays ignored.
    if (handle(signal, recordSignal) && !isResize(signal)) {
      handle(signal, SIG_IGN);
      sigaddset(&ignoredSignals, signal);
      continue;
    }
    sigaddset(&caughtSignals, signal);
  }
  sigset_t held;
  sigorset(&held, &waitingMask, &caughtSignals);
  ::sigprocmask(SIG_SETMASK, &held, nullptr);
  signalsBlocked = true;
  terminal.resizeRecorded = true;
}

int takeSignal() {
  int signal = recordedSignal;
  recordedSignal = 0;
  return signal;
}

int takeHeldSignal() {
  if (signalsBlocked) { // unblocked for a moment: its handler records it
    ::sigprocmask(SIG_SETMASK, &waitingMask, nullptr);
    ::sigprocmask(SIG_BLOCK, &caughtSignals, nullptr);
  }
  return takeSignal();
}

bool isSuspend(int signal) { return signal == SIGTSTP; }
bool isResize(int signal) { return signal == SIGWINCH; }
bool isContinue(int signal) { return signal == SIGCONT; }

void suspend() {
  bool raw = terminal.raw;
  if (terminal.taken)
    ::tcsetattr(terminal.input, TCSANOW, &terminal.original);
  handle(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  unblockSignal(SIGTSTP); // the process stops here, and goes on when it is continued
  if (signalsBlocked)
    ::sigprocmask(SIG_BLOCK, &caughtSignals, nullptr);
  handle(SIGTSTP, recordSignal);
  // The continue that ended this stop is answered here, not again at the next wait.
  sigset_t continued;
  sigemptyset(&continued);
  sigaddset(&continued, SIGCONT);
  timespec now{};
  ::sigtimedwait(&continued, nullptr, &now);
  if (terminal.taken && raw)
    ::tcsetattr(terminal.input, TCSANOW, &terminal.rawModes);
}

void takeModesBack() {
  if (terminal.taken)
    ::tcsetattr(terminal.input, TCSANOW, terminal.raw ? &terminal.rawModes : &terminal.original);
}

void endBySignal(int signal) {
  handle(signal, SIG_DFL);
  ::raise(signal);
  unblockSignal(signal);
}

bool asksForHelp(std::string_view argument) { return argument == "--help"; }
std::string_view guide() { return "tsedit(1)"; }
void holdLoneConsole() {} // a terminal's window belongs to its shell

// ---- Reading and writing ------------------------------------------------------------------

Wait readSome(Handle handle, void *buffer, std::size_t capacity, int timeoutMs, std::size_t &got) {
  got = 0;
  int fd = static_cast<int>(handle);
  Wait ready = waitFor(fd, POLLIN, timeoutMs);
  if (ready != Wait::done)
    return ready;
  ssize_t count = ::read(fd, buffer, capacity);
  if (count < 0) {
    if (errno == EINTR)
      return Wait::interrupted;
    return errno == EAGAIN ? Wait::timedOut : Wait::failed;
  }
  got = static_cast<std::size_t>(count);
  return Wait::done;
}

// The editor's own descriptors for terminals, devices and pipes are non-blocking: an output that
// takes nothing for now is waited for in ppoll, with the caught signals unblocked, never in write.
Result writeAll(Handle handle, const void *bytes, std::size_t count, bool wait) {
  int fd = static_cast<int>(handle);
  const auto *from = static_cast<const char *>(bytes);
  std::size_t moved = 0;
  while (moved < count) {
    ssize_t put = retried([&] { return ::write(fd, from + moved, count - moved); });
    if (put > 0) {
      moved += static_cast<std::size_t>(put);
      continue;
    }
    if (put == 0)
      break;
    if (errno != EAGAIN)
      return {moved, errorNumber(Step::transfer, errno)};
    if (!wait)
      break; // what the output cannot take now is dropped
    Wait waited = waitFor(fd, POLLOUT, -1);
    if (waited == Wait::interrupted)
      return {moved, 0, true};
    if (waited == Wait::failed)
      return {moved, errorOther};
  }
  return done(moved);
}

// ---- Files --------------------------------------------------------------------------------

namespace {

constexpr unsigned raisedFileLimit = 256;

bool raiseOpenFileLimit() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur >= raisedFileLimit)
    return false; // raising would not help
  if (now.rlim_max != RLIM_INFINITY && now.rlim_max < raisedFileLimit)
    return false;
  now.rlim_cur = raisedFileLimit;
  return ::setrlimit(RLIMIT_NOFILE, &now) == 0;
}

// A name whose file is missing: 9 when a directory on its way is missing too, else 13.
std::uint8_t missingNumber(const char *name) {
  const char *slash = std::strrchr(name, '/');
  if (slash == nullptr || slash == name)
    return errorNoFile; // in the current or the root directory
  char parent[PATH_MAX];
  auto length = static_cast<std::size_t>(slash - name);
  if (length >= sizeof parent)
    return errorBadName;
  std::memcpy(parent, name, length);
  parent[length] = '\0';
  struct stat info {};
  return ::stat(parent, &info) == 0 ? errorNoFile : errorNoDirectory;
}

// Opens without waiting (a device or a pipe cannot hold the open; reads and writes of a regular
// file never wait all the same), and without taking a terminal as the process's own; on too many
// open files the limit is raised and the open tried once more. The descriptor is closed in every
// program the editor starts.
Result openName(const char *name, int flags, bool created, int &fd) {
  auto attempt = [&] {
    return retried([&] { return ::open(name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666); });
  };
  fd = attempt();
  if (fd < 0 && errno == EMFILE) {
    if (!raiseOpenFileLimit())
      return {0, errorTooMany};
    fd = attempt();
  }
  if (fd < 0) {
    if (errno == ENOENT) // with O_CREAT, a missing name means a missing directory
      return {0, created ? errorNoDirectory : missingNumber(name)};
    return failed(Step::open);
  }
  return done();
}

// No write bit at all: nobody may write the file. root may all the same, but the editor, as vim
// does without an override, takes such a file as read-only.
bool nobodyMayWrite(const struct stat &status) {
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Exclusive use is an advisory lock on the open file: another editor on the same file is
// refused (the lock is held by the open file, so the save file under another name is refused
// too).
Result lockExclusive(int fd) {
  if (retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0)
    return done();
  return failed(Step::open);
}

off_t offsetOf(std::uint64_t offset) { return static_cast<off_t>(offset); }

// A position past the largest the system can address lies beyond the end of any file; so does
// one computed below zero, which has wrapped to near 2^64.
bool beyondAnyFile(std::uint64_t offset, std::size_t count) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset > largest - count;
}

} // namespace

Result fileInfo(const char *name, FileInfo &info) {
  struct stat status {};
  if (::stat(name, &status) != 0)
    return failed(Step::open);
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.changed = status.st_mtim.tv_sec;
  return done();
}

Result openExisting(const char *name, int access, int deny, Handle &handle,
                    FileIdentity &identity) {
  int flags = access == 1 ? O_RDONLY : access == 2 ? O_WRONLY : O_RDWR;
  int fd = -1;
  Result opened = openName(name, flags, false, fd);
  if (!opened.ok())
    return opened;
  struct stat status {};
  Result result = done();
  if (statusOf(fd, status) != 0)
    result = failed(Step::open);
  else if (access != 1 && nobodyMayWrite(status))
    result = {0, errorDenied};
  // The locks cannot tell reading from writing, so any sharing short of full sharing takes the
  // exclusive lock.
  else if (deny != 3)
    result = lockExclusive(fd);
  if (!result.ok()) {
    ::close(fd);
    return result;
  }
  identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
              static_cast<std::uint64_t>(status.st_size)};
  handle = fd;
  return done();
}

// A listing file is opened without being emptied and emptied only once it is locked: a file that
// another opener holds (the save file itself, or a file held by another editor) keeps every byte.
// A file made here is the editor's to write whatever its mode says; one that was there already
// and that nobody may write is refused.
Result openListingFile(const char *name, Handle &handle, bool &isTerminalFile) {
  int fd = -1;
  Result opened = openName(name, O_WRONLY, false, fd);
  bool created = !opened.ok() && opened.error == errorNoFile;
  if (created)
    opened = openName(name, O_WRONLY | O_CREAT | O_EXCL, true, fd);
  if (!opened.ok())
    return opened;
  struct stat status {};
  Result result = done();
  bool regular = false;
  if (statusOf(fd, status) != 0) {
    result = failed(Step::open);
  } else if (S_ISREG(status.st_mode)) {
    regular = true;
    if (!created && nobodyMayWrite(status))
      result = {0, errorDenied};
  } else if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISBLK(status.st_mode)) {
    // A pipe's reader could hold the listing, and the editor, forever; a block device is a disk,
    // whose first bytes (its partition table) the listing would overwrite.
    result = {0, errorDenied};
  } // a terminal or another character device is written as it is, its descriptor non-blocking
  if (result.ok()) {
    Result locked = lockExclusive(fd);
    if (!locked.ok() && (regular || locked.error == errorInUse))
      result = locked; // a device that takes no lock is written all the same
  }
  if (result.ok() && regular && retried([&] { return ::ftruncate(fd, 0); }) != 0)
    result = failed(Step::transfer);
  if (!result.ok()) {
    ::close(fd);
    return result;
  }
  handle = fd;
  isTerminalFile = ::isatty(fd) == 1;
  return done();
}

bool isDeviceName(std::string_view name, std::string_view device) { return name == device; }

Result readAt(Handle handle, void *buffer, std::size_t count, std::uint64_t offset) {
  if (beyondAnyFile(offset, count))
    return done(0);
  auto *into = static_cast<char *>(buffer);
  std::size_t moved = 0;
  while (moved < count) {
    ssize_t got = retried([&] {
      return ::pread(static_cast<int>(handle), into + moved, count - moved,
                     offsetOf(offset + moved));
    });
    if (got < 0)
      return failed(Step::transfer);
    if (got == 0)
      break;
    moved += static_cast<std::size_t>(got);
  }
  return done(moved);
}

Result writeAt(Handle handle, const void *bytes, std::size_t count, std::uint64_t offset) {
  if (beyondAnyFile(offset, count))
    return {0, errorOther};
  const auto *from = static_cast<const char *>(bytes);
  std::size_t moved = 0;
  while (moved < count) {
    ssize_t put = retried([&] {
      return ::pwrite(static_cast<int>(handle), from + moved, count - moved,
                      offsetOf(offset + moved));
    });
    if (put < 0)
      return {moved, errorNumber(Step::transfer, errno)}; // value: what went out before
    if (put == 0)
      break;
    moved += static_cast<std::size_t>(put);
  }
  return done(moved);
}

// One stat of the name: while it leads to the file opened, its size is the open file's.
Result checkStillHolds(const char *name, Handle /*handle*/, const FileIdentity &opened) {
  struct stat status {};
  if (::stat(name, &status) != 0 || static_cast<std::uint64_t>(status.st_dev) != opened.volume ||
      static_cast<std::uint64_t>(status.st_ino) != opened.index)
    return {0, errorNoFile};
  if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) != opened.size)
    return {0, errorShort}; // (a device has no length to keep)
  return done();
}

Result reserve(Handle handle, std::uint64_t offset, std::size_t count, bool &reserved) {
  reserved = false;
  if (beyondAnyFile(offset, count))
    return {0, errorOther};
  int made = retried([&] {
    return ::fallocate(static_cast<int>(handle), FALLOC_FL_KEEP_SIZE, offsetOf(offset),
                       static_cast<off_t>(count));
  });
  if (made == 0) {
    reserved = true;
    return done();
  }
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
    return failed(Step::transfer);
  return done(); // a file system (or a device) that cannot reserve
}

Result sync(Handle handle) {
  if (retried([&] { return ::fdatasync(static_cast<int>(handle)); }) == 0)
    return done();
  return failed(Step::transfer);
}

Result close(Handle handle) {
  return ::close(static_cast<int>(handle)) == 0 ? done() : failed(Step::transfer);
}

// ---- The printer --------------------------------------------------------------------------

// The spooler is `lp` from the search path, with no arguments: it prints its standard input on
// the default printer. Nothing the user typed reaches it; it starts with the signals as the
// editor found them (what was ignored then stays ignored, every other signal has its default
// action, SIGPIPE too) and none blocked, and inherits no descriptor but its input (every other is
// opened close-on-exec). The editor's end of the pipe is non-blocking: a spooler that stops
// reading is waited for as any output is.
Result startPrintJob(PrintJob &job) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return {0, errorNotReady};
  int flags = ::fcntl(ends[1], F_GETFL);
  if (flags == -1 || ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) == -1) {
    ::close(ends[0]);
    ::close(ends[1]);
    return {0, errorNotReady};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  // The spooler's "request id is ..." would land in the middle of the editor's screen.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigfillset(&defaults);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&ignoredSignals, signal) == 1)
      sigdelset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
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

Wait finishPrintJob(PrintJob &job, int &status) {
  if (job.input != noHandle) {
    ::close(static_cast<int>(job.input)); // the end of the document
    job.input = noHandle;
  }
  auto spooler = static_cast<pid_t>(job.process);
  int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, spooler, 0));
  for (;;) {
    int state = 0;
    pid_t reaped = retried([&] { return ::waitpid(spooler, &state, WNOHANG); });
    if (reaped == spooler) {
      if (pidFd >= 0)
        ::close(pidFd);
      job.process = -1;
      status = WIFEXITED(state) ? WEXITSTATUS(state) : 128 + WTERMSIG(state);
      return Wait::done;
    }
    // Until the spooler ends: its pidfd turns readable then; without one, look again shortly.
    Wait waited = pidFd >= 0 ? waitFor(pidFd, POLLIN, -1) : Wait::timedOut;
    if (pidFd < 0) {
      timespec pause{0, 50 * 1000000L};
      if (recordedSignal != 0 ||
          (::ppoll(nullptr, 0, &pause, signalsBlocked ? &waitingMask : nullptr) < 0 &&
           errno == EINTR))
        waited = Wait::interrupted;
    }
    if (reaped < 0 || waited == Wait::failed || waited == Wait::interrupted) {
      if (pidFd >= 0)
        ::close(pidFd);
      if (reaped < 0) {
        job.process = -1;
        return Wait::failed;
      }
      return waited;
    }
  }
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
