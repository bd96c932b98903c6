// The process: the standard descriptors and the ways they are read and written, the signals (the
// handlers, the waits, a suspension, the end by a signal), and the platform's words for the real
// program.

#include "back_end.h"

#include <array>
#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsedit::sys {

// ---- The standard descriptors ---------------------------------------------------------------

namespace {

// One end of the console: the descriptor the editor uses for it, and the way it uses it.
struct End {
  int fd;
  Way way;
};

bool sameFile(int fd, const struct stat &found) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && status.st_dev == found.st_dev &&
         status.st_ino == found.st_ino;
}

// The terminal that /dev/tty opens (the process's controlling terminal) is the one found: /dev/tty
// itself shows as the device 5,0, so the terminal's own device number is asked for.
bool sameTerminal(int tty, const struct stat &found) {
  unsigned device = 0;
  return ::ioctl(tty, TIOCGDEV, &device) == 0 && static_cast<dev_t>(device) == found.st_rdev;
}

void closeOwn(int fd) {
  if (fd >= 0)
    ::close(fd);
}

// A standard descriptor as the editor uses it. The descriptor it inherited shares its flags with
// whoever else has it (the shell), so it is never made non-blocking: a terminal, a device or a
// pipe is opened anew, non-blocking, as the same file (another file may stand behind the name of
// a /proc that is not the system's); a controlling terminal that cannot be opened so (the
// terminal's permissions, no /proc) through /dev/tty. A socket needs no descriptor of its own.
End endOf(int fd, int flags) {
  struct stat found {};
  if (::fstat(fd, &found) != 0)
    return {fd, Way::blocking};
  if (S_ISSOCK(found.st_mode))
    return {fd, Way::socket};
  if (!S_ISCHR(found.st_mode) && !S_ISFIFO(found.st_mode))
    return {fd, Way::blocking}; // a file, which never keeps a reader or writer waiting
  constexpr int own = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  char path[] = "/proc/self/fd/N";
  path[sizeof path - 2] = static_cast<char>('0' + fd);
  int anew = retried([&] { return ::open(path, flags | own); });
  if (anew >= 0 && sameFile(anew, found))
    return {anew, Way::own};
  closeOwn(anew);
  if (::isatty(fd) == 1) {
    int tty = retried([&] { return ::open("/dev/tty", flags | own); });
    if (tty >= 0 && sameTerminal(tty, found))
      return {tty, Way::own};
    closeOwn(tty);
  }
  return {fd, S_ISFIFO(found.st_mode) ? Way::pipe : Way::blocking};
}

const End &inputEnd() {
  static const End end = endOf(STDIN_FILENO, O_RDONLY);
  return end;
}

const End &outputEnd() {
  static const End end = endOf(STDOUT_FILENO, O_WRONLY);
  return end;
}

const End &errorEnd() { // only for a Report: opened anew when the first one is made
  static const End end = endOf(STDERR_FILENO, O_WRONLY);
  return end;
}

std::array<bool, 3> missingAtStart{}; // by descriptor: guardStandardHandles opened it

} // namespace

void guardStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    missingAtStart[static_cast<std::size_t>(fd)] = true;
    // The lowest free descriptor is this one, since the ones below it are open.
    int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

bool startedWithout(ReportStream stream) {
  return missingAtStart[stream == ReportStream::output ? STDOUT_FILENO : STDERR_FILENO];
}

Handle standardInput() { return inputEnd().fd; }
Handle standardOutput() { return outputEnd().fd; }
Handle standardError() { return errorEnd().fd; }

// Only the standard descriptors can be other than the editor's own: every descriptor the editor
// opens itself is non-blocking, or a file.
Way wayOf(int fd) {
  if (fd == STDIN_FILENO || fd == STDOUT_FILENO)
    return fd == STDIN_FILENO ? inputEnd().way : outputEnd().way;
  if (fd == STDERR_FILENO)
    return errorEnd().way;
  return Way::own;
}

// ---- Signals --------------------------------------------------------------------------------

namespace {

// The signals recorded and not yet taken. They are the process's, not any object's: the handlers
// write them, and a handler can reach nothing else. Each kind has a place of its own, so that no
// signal hides another: the first signal that ends the run, which outranks the others whatever
// came first; the later of a suspension and a continue (a continue answers a stop that came before
// it, as the system itself drops a pending stop when SIGCONT is sent); and a resize, in its flag
// alone, which no wait takes (a wait that a resize cuts short comes back with no signal to take).
std::atomic<int> ending{0};
std::atomic<int> suspendOrContinue{0};
static_assert(std::atomic<int>::is_always_lock_free); // safe in a signal handler
std::atomic<bool> resized{true};
bool installed = false; // the real program's handlers are in

sigset_t caughtSignals;  // recorded by the handlers: held back only to look at what came
sigset_t ignoredSignals; // ignored when the editor started, and left so

// The signals that a fault raises, and abort's: raised by the editor itself, their handler puts
// the terminal back at once and the process ends by the signal, since no other code may run after
// them. Sent by another program, they end the run as any other signal does.
constexpr int faultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Signals whose default action is not to end the process, and those that cannot be caught.
// SIGCONT is caught all the same: after a stop the terminal's modes are taken again.
constexpr int harmlessSignals[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGURG, SIGTTIN, SIGTTOU};

// The fault handlers' own stack: a fault on the stack itself (an overflow) leaves no room on it
// to put the terminal back. Its pages are touched only when a fault comes.
alignas(16) char faultStack[64 * 1024];

bool isFault(int signal) {
  for (int fault : faultSignals) {
    if (fault == signal)
      return true;
  }
  return false;
}

bool isHarmless(int signal) {
  for (int harmless : harmlessSignals) {
    if (harmless == signal)
      return true;
  }
  return false;
}

extern "C" void recordSignal(int signal) {
  if (isResize(signal)) {
    resized.store(true);
  } else if (isSuspend(signal) || isContinue(signal)) {
    suspendOrContinue.store(signal);
  } else {
    int none = 0;
    ending.compare_exchange_strong(none, signal);
  }
}

// Puts the handler in, with every signal held back while it runs, so that nothing cuts short the
// record of a signal; no SA_RESTART, so that a call that waits comes back and lets the signal be
// seen. True when the signal was ignored before.
bool handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction previous {};
  return ::sigaction(signal, &action, &previous) == 0 && previous.sa_handler == SIG_IGN;
}

extern "C" void onFault(int signal, siginfo_t *info, void * /*context*/) {
  if (info != nullptr && info->si_code == SI_USER) {
    recordSignal(signal); // sent by another program
    return;
  }
  restoreTerminalAtOnce();
  handle(signal, SIG_DFL);
  ::raise(signal); // at once: the signal itself is not held back here (SA_NODEFER)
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

} // namespace

// Every signal whose default action would end the process is caught, but those that were ignored
// when the editor started (nohup), which stay ignored, in the editor and in the spooler it starts.
void installHandlers() {
  sigemptyset(&caughtSignals);
  sigemptyset(&ignoredSignals);
  stack_t own{};
  own.ss_sp = faultStack;
  own.ss_size = sizeof faultStack;
  ::sigaltstack(&own, nullptr);
  for (int signal : faultSignals)
    handleFault(signal);
  sigaddset(&caughtSignals, SIGABRT);
  // A vanished reader shows up as a failed write, and a file that may grow no larger here (a size
  // limit) as one that the disk cannot take: the status says so.
  for (int shownByStatus : {SIGPIPE, SIGXFSZ}) {
    if (handle(shownByStatus, SIG_IGN))
      sigaddset(&ignoredSignals, shownByStatus);
  }
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (signal == SIGPIPE || signal == SIGXFSZ || isFault(signal) || isHarmless(signal) ||
        (signal > SIGSYS && signal < SIGRTMIN)) // the C library's own
      continue;
    if (handle(signal, recordSignal) && !isResize(signal)) {
      handle(signal, SIG_IGN);
      sigaddset(&ignoredSignals, signal);
      continue;
    }
    sigaddset(&caughtSignals, signal);
  }
  installed = true;
}

// A signal that ends the run is taken first; the suspension or continue stays for a run that goes
// on.
int takeSignal() {
  int signal = ending.exchange(0);
  return signal != 0 ? signal : suspendOrContinue.exchange(0);
}

bool signalRecorded() { return ending.load() != 0 || suspendOrContinue.load() != 0; }

bool takeResized() { return !installed || resized.exchange(false); }

const sigset_t &ignoredAtStart() { return ignoredSignals; }

// The caught signals are held back only from the look at what was recorded until ppoll lets them
// in again, so none can come between the two unseen.
Wait waitFor(int fd, short events, int timeoutMs) {
  sigset_t working;
  if (installed)
    ::sigprocmask(SIG_BLOCK, &caughtSignals, &working);
  Wait result = Wait::interrupted;
  if (!signalRecorded()) {
    pollfd watch{fd, events, 0};
    timespec limit{};
    int ready = ::ppoll(fd >= 0 ? &watch : nullptr, fd >= 0 ? 1 : 0, timeoutOf(timeoutMs, limit),
                        installed ? &working : nullptr);
    if (ready < 0)
      result = errno == EINTR ? Wait::interrupted : Wait::failed;
    else
      result = ready == 0 ? Wait::timedOut : Wait::done;
  }
  if (installed)
    ::sigprocmask(SIG_SETMASK, &working, nullptr);
  return result;
}

bool isSuspend(int signal) { return signal == SIGTSTP; }
bool isResize(int signal) { return signal == SIGWINCH; }
bool isContinue(int signal) { return signal == SIGCONT; }

// Stops as Ctrl-Z does, with the terminal as the editor found it; once continued, the terminal is
// the editor's again. The continue that ends this stop is answered here, not again later.
void suspend() {
  modesWhileStopped();
  handle(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP); // the process stops here, and goes on when it is continued
  handle(SIGTSTP, recordSignal);
  int continued = SIGCONT;
  suspendOrContinue.compare_exchange_strong(continued, 0);
  resumeTerminal();
}

void endBySignal(int signal) {
  handle(signal, SIG_DFL);
  ::raise(signal);
  unblockSignal(signal); // held back by whoever started the editor: it comes now
}

LocalTime localTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

unsigned processNumber() { return static_cast<unsigned>(::getpid()); }

bool asksForHelp(std::string_view argument) { return argument == "--help"; }
// The package installs the manual page; a release tarball has it beside the program.
std::string_view guideName() {
  return "the manual: man tsedit, or man ./tsedit.1 from a release tarball";
}
void waitForEnterIfAloneOnConsole(int /*exitCode*/) {} // a terminal's window belongs to its shell
std::string_view lineEnd() { return "\n"; }
void programArguments(int & /*count*/, char **& /*values*/) {} // the bytes are the names

} // namespace tsedit::sys
