#include "runner.h"

#include "check.h"
#include "pseudo_terminal.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#ifndef TSEDIT_BINARY
#error "TSEDIT_BINARY must name the built editor"
#endif
// When TSEDIT_BINARY is a wrapper: the program that it starts, what builds that program, and the
// programs that the wrapper needs on the search path (separated by spaces).
#ifndef TSEDIT_PROGRAM
#define TSEDIT_PROGRAM TSEDIT_BINARY
#endif
#ifndef TSEDIT_PROGRAM_BUILT_BY
#define TSEDIT_PROGRAM_BUILT_BY "the build makes it"
#endif
#ifndef TSEDIT_EMULATORS
#define TSEDIT_EMULATORS ""
#endif
#ifndef TSEDIT_FAILED_STARTS_UNSEEN
#define TSEDIT_FAILED_STARTS_UNSEEN "" // the reason, under an emulator that hides them
#endif
// When TSEDIT_BINARY is a wrapper: the emulator that it runs TSEDIT_PROGRAM with, "" for a wrapper
// that nothing else can stand in for (wine's, with its own prefix).
#ifndef TSEDIT_EMULATOR
#define TSEDIT_EMULATOR ""
#endif

namespace support {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto runLimit = std::chrono::seconds(30); // a guard against a hung program, not a measure

// Whether the program runs as another user, and as which.
bool asAnother(const Options &options) { return options.asNobody || options.asUser.has_value(); }
User userOf(const Options &options) { return options.asUser.value_or(User{}); }

// Becomes the user, in a child after a fork: only calls that are safe there, on what was
// prepared before it.
bool become(const User &user, const std::vector<gid_t> &groups) {
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(user.gid) == 0 &&
         ::setuid(user.uid) == 0;
}

std::vector<gid_t> groupsOf(const User &user) {
  return std::vector<gid_t>(user.groups.begin(), user.groups.end());
}

bool isTmux(Console console) {
  return console == Console::terminal || console == Console::outputTerminal ||
         console == Console::inputTerminal;
}

bool isClosed(const Options &options, int fd) {
  return std::find(options.closed.begin(), options.closed.end(), fd) != options.closed.end();
}

namespace fs = std::filesystem;

// The copy of a program that nobody runs, made the first time it is asked for, in a folder of
// this process's own in the system's temporary folder, which every user can enter; the folder
// goes with the copies when the process ends. "" with the reason in why when it cannot be made.
std::string copyForNobody(const std::string &program, std::string &why) {
  static const Workspace folder;
  static std::map<std::string, std::string> copies; // each program's copy
  if (auto found = copies.find(program); found != copies.end())
    return found->second;
  std::string copy =
      folder.path(std::to_string(copies.size() + 1) + "-" + fs::path(program).filename().string());
  std::error_code error;
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
  if (!error) {
    fs::permissions(copy,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
  }
  if (error) {
    why = "no copy of " + program + " in " + folder.dir() + ": " + error.message();
    return "";
  }
  return copies.emplace(program, copy).first->second;
}

// How nobody runs what the options name: the arguments, with a copy in place of the program (the
// editor, or the command's when it is named by a path) and the aarch64 editor's copy under its
// emulator; the programs among them that nobody must be able to run; or why there is no way.
struct NobodysRun {
  std::vector<std::string> arguments;
  std::vector<std::string> programs;
  std::string why;
};

NobodysRun nobodysRunOf(const Options &options) {
  NobodysRun run;
  std::vector<std::string> command = options.command;
  std::string emulator;
  if (command.empty()) {
    if (std::string_view(TSEDIT_PROGRAM) != TSEDIT_BINARY) {
      emulator = TSEDIT_EMULATOR;
      if (emulator.empty()) {
        run.why = "the editor runs through " TSEDIT_BINARY ", which cannot run a copy";
        return run;
      }
      if (emulator.find('/') == std::string::npos)
        emulator = findProgram(emulator);
      run.programs.push_back(emulator);
    }
    command = {TSEDIT_PROGRAM};
  }
  if (command[0].find('/') != std::string::npos) {
    command[0] = copyForNobody(command[0], run.why);
    if (command[0].empty())
      return run;
    run.programs.push_back(command[0]);
  }
  run.arguments = options.wrapper;
  if (!emulator.empty())
    run.arguments.push_back(emulator);
  run.arguments.insert(run.arguments.end(), command.begin(), command.end());
  return run;
}

// The program's arguments: the wrapper's, then the command's (as nobody, those of nobody's run);
// the first found on the search path.
std::vector<std::string> argumentsOf(const Options &options) {
  std::vector<std::string> arguments;
  if (asAnother(options)) {
    NobodysRun run = nobodysRunOf(options);
    if (!run.why.empty())
      fail("cannot run the program as nobody: " + run.why);
    arguments = run.arguments;
  } else {
    arguments = options.wrapper;
    if (options.command.empty())
      arguments.push_back(editorPath());
    arguments.insert(arguments.end(), options.command.begin(), options.command.end());
  }
  if (arguments[0].find('/') == std::string::npos) {
    std::string found = findProgram(arguments[0]);
    if (found.empty())
      fail("no " + arguments[0] + " on the search path");
    arguments[0] = found;
  }
  return arguments;
}

// The test's environment with the options' settings over it; never inside the tests' own tmux.
std::vector<std::string> environmentOf(const Options &options) {
  std::vector<std::string> settings = options.env;
  if (!options.path.empty())
    settings.push_back("PATH=" + options.path);
  std::vector<std::string> environment;
  for (char **variable = environ; *variable != nullptr; ++variable) {
    std::string_view entry = *variable;
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = name.starts_with("TMUX") ||
                    std::any_of(settings.begin(), settings.end(), [&](const std::string &s) {
                      return s.compare(0, name.size() + 1, std::string(name) + "=") == 0;
                    });
    if (!replaced)
      environment.emplace_back(entry);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

std::vector<char *> pointersTo(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string &s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A word for sh, quoted.
std::string shellQuoted(std::string_view word) {
  std::string out = "'";
  for (char c : word)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR)
      continue;
    check(put > 0, "write");
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

} // namespace

const std::string &editorPath() {
  static const std::string path = TSEDIT_BINARY;
  return path;
}

std::string whyTheEditorCannotRun() {
  if (::access(TSEDIT_PROGRAM, X_OK) != 0)
    return "no " TSEDIT_PROGRAM ": " TSEDIT_PROGRAM_BUILT_BY;
  std::istringstream emulators(TSEDIT_EMULATORS);
  for (std::string name; emulators >> name;) {
    if (findProgram(name).empty())
      return name + " is not installed";
  }
  return "";
}

std::string whyAFailedStartLooksStarted() { return TSEDIT_FAILED_STARTS_UNSEEN; }

std::string whyNobodyCannotRun(const Workspace &workspace, const Options &options) {
  const std::string cannot = "cannot run the program as nobody: ";
  if (::geteuid() != 0)
    return cannot + "only root can run a program as another user";
  NobodysRun run = nobodysRunOf(options);
  if (!run.why.empty())
    return cannot + run.why;
  // Tried as nobody, in a child: entering the workspace, then reading and running each program.
  std::vector<const char *> programs;
  for (const std::string &program : run.programs)
    programs.push_back(program.c_str());
  const char *dir = workspace.dir().c_str();
  User user = userOf(options);
  std::vector<gid_t> groups = groupsOf(user);
  pid_t pid = ::fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    if (!become(user, groups))
      ::_exit(100);
    if (::access(dir, X_OK) != 0)
      ::_exit(101);
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (::access(programs[i], R_OK | X_OK) != 0)
        ::_exit(static_cast<int>(102 + i));
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0)
    return "";
  if (code == 101)
    return cannot + "nobody cannot enter the workspace " + workspace.dir();
  if (code >= 102 && static_cast<std::size_t>(code - 102) < programs.size())
    return cannot + "nobody cannot run " + programs[code - 102];
  return cannot + "the system did not let this process become nobody";
}

Process::Process(const Workspace &workspace, const Options &options) : console_(options.console) {
  ::signal(SIGPIPE, SIG_IGN); // a program that stops early leaves the rest of its input unread
  if (asAnother(options)) {
    if (std::string why = whyNobodyCannotRun(workspace, options); !why.empty())
      fail(why);
  }
  if (isTmux(options.console))
    startOnTmux(workspace, options);
  else
    startOnDescriptors(workspace, options);
}

// Pipes or a pseudo-terminal, set up in a child of this process.
void Process::startOnDescriptors(const Workspace &workspace, const Options &options) {
  std::vector<std::string> arguments = argumentsOf(options);
  std::vector<std::string> environment = environmentOf(options);
  std::vector<char *> argv = pointersTo(arguments);
  std::vector<char *> envp = pointersTo(environment);
  User user = userOf(options);
  std::vector<gid_t> groups = groupsOf(user);

  int childIn = -1; // the child's ends
  int childOut = -1;
  if (console_ == Console::pseudoTerminal) {
    PseudoTerminal pair = openPseudoTerminal(options.columns, options.lines);
    slaveFd_ = pair.terminal;
    inFd_ = pair.master;
    outFd_ = ::dup(inFd_);
    check(outFd_ >= 0, "dup");
    childIn = childOut = slaveFd_;
  } else {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (!isClosed(options, 0))
      check(::pipe2(in, O_CLOEXEC) == 0, "pipe");
    if (!isClosed(options, 1) && options.socketOutput) {
      check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) == 0, "socketpair");
      int small = 4096; // the system doubles it, and takes no less than its own least
      ::setsockopt(out[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      ::setsockopt(out[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    } else if (!isClosed(options, 1)) {
      check(::pipe2(out, O_CLOEXEC) == 0, "pipe");
      if (options.onePageOutput)
        check(::fcntl(out[1], F_SETPIPE_SZ, 4096) >= 0, "F_SETPIPE_SZ");
    }
    childIn = aboveStandard(in[0]);
    childOut = aboveStandard(out[1]);
    inFd_ = aboveStandard(in[1]);
    outFd_ = aboveStandard(out[0]);
  }

  pid_ = ::fork();
  check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    // In the child only calls that are safe after a fork: everything was prepared above.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (options.job && console_ == Console::pipes)
      ::setpgid(0, 0);
    if (console_ == Console::pseudoTerminal) {
      ::setsid();
      ::ioctl(childIn, TIOCSCTTY, 0);
      ::dup2(childIn, 2);
    }
    if (childIn >= 0)
      ::dup2(childIn, 0);
    if (childOut >= 0)
      ::dup2(childOut, 1);
    if (options.nonBlockingOutput)
      ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
    ::close_range(3, ~0U, 0); // the program gets nothing else of this process
    for (int fd : options.closed)
      ::close(fd);
    if (::chdir(workspace.dir().c_str()) != 0)
      ::_exit(127);
    if (asAnother(options) && !become(user, groups))
      ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (console_ != Console::pseudoTerminal) {
    if (childIn >= 0)
      ::close(childIn);
    if (childOut >= 0)
      ::close(childOut);
  }
}

// A tmux window runs sh, which waits until this side is ready (the output is being taken), then
// sets up the descriptors and becomes the program; the pane's process is the program's.
void Process::startOnTmux(const Workspace &workspace, const Options &options) {
  if (!haveTmux())
    fail("tmux is not installed");
  static int runs = 0;
  std::string own = workspace.path(".run-" + std::to_string(++runs)); // this run's files
  workspace.folder(own.substr(workspace.dir().size() + 1));
  std::string go = own + "/go";
  std::string log = own + "/output";
  check(::mkfifo(go.c_str(), 0600) == 0, "mkfifo");

  std::string script = "read go < \"$1\"; shift; exec \"$@\"";
  if (console_ == Console::outputTerminal) {
    // The input is opened before the start signal is read: once that is sent, the input may be
    // sent and ended at once without being lost.
    check(::mkfifo((own + "/input").c_str(), 0666) == 0, "mkfifo");
    script = "exec <" + shellQuoted(own + "/input") + "; " + script;
  } else if (console_ == Console::inputTerminal) {
    check(::mkfifo((own + "/output").c_str(), 0666) == 0, "mkfifo");
    script += " >" + shellQuoted(own + "/output");
  }
  for (int fd : options.closed) {
    script += ' ';
    script += std::to_string(fd);
    script += "<&-";
  }

  std::vector<std::string> command = {"sh", "-c", script, "sh", go};
  if (asAnother(options)) {
    std::string setpriv = findProgram("setpriv");
    if (setpriv.empty())
      fail("no setpriv to run a program as an unprivileged user");
    User user = userOf(options);
    std::string groups;
    for (unsigned group : user.groups)
      groups += (groups.empty() ? "" : ",") + std::to_string(group);
    command.insert(command.end(), {setpriv, "--reuid=" + std::to_string(user.uid),
                                   "--regid=" + std::to_string(user.gid),
                                   groups.empty() ? "--clear-groups" : "--groups=" + groups});
  }
  command.emplace_back("env");
  std::vector<std::string> settings = options.env;
  if (!options.path.empty())
    settings.push_back("PATH=" + options.path);
  command.insert(command.end(), settings.begin(), settings.end());
  std::vector<std::string> arguments = argumentsOf(options);
  command.insert(command.end(), arguments.begin(), arguments.end());

  terminal_ = std::make_unique<Terminal>(options.columns, options.lines, workspace.dir(), command);
  if (!terminal_->started())
    fail("tmux did not start");
  terminal_->tmux({"set-option", "-w", "remain-on-exit", "on"});
  if (console_ == Console::inputTerminal) {
    outFd_ = ::open(log.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); // the fifo, never at its end
    check(outFd_ >= 0, "open of the output");
  } else {
    terminal_->tmux({"pipe-pane", "-O", "cat >>" + shellQuoted(log)});
    logFd_ = ::open(log.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    check(logFd_ >= 0, "open of the output");
  }
  if (console_ == Console::outputTerminal) {
    inFd_ = ::open((own + "/input").c_str(), O_RDWR | O_CLOEXEC);
    check(inFd_ >= 0, "open of the input");
  }
  pid_ = std::atoi(terminal_->format("#{pane_pid}").c_str());
  int ready = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
  check(ready >= 0, "open of the start signal");
  writeAll(ready, "\n");
  ::close(ready);
}

Process::~Process() {
  if (!terminal_ && pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(0);
  }
  terminal_.reset(); // ends the tmux server and what runs in it
  for (int fd : {inFd_, outFd_, slaveFd_, logFd_}) {
    if (fd >= 0)
      ::close(fd);
  }
}

void Process::reap(int options) {
  if (reaped_ || pid_ <= 0)
    return;
  for (;;) {
    pid_t got = ::waitpid(pid_, &status_, options);
    if (got == pid_) {
      reaped_ = true;
      return;
    }
    if (got == 0 || errno != EINTR)
      return;
  }
}

bool Process::ended() {
  if (terminal_) {
    // The pane is dead once its terminal is closed, and its status is known once tmux has reaped
    // the program. tmux (3.3) now and then misses the SIGCHLD: it gets another one.
    std::istringstream pane(
        terminal_->format("#{pane_dead} #{pid} #{pane_dead_status}#{pane_dead_signal}"));
    int dead = 0;
    pid_t server = 0;
    std::string status;
    pane >> dead >> server >> status;
    if (dead == 1 && status.empty() && server > 0)
      ::kill(server, SIGCHLD);
    return dead == 1 && !status.empty();
  }
  reap(WNOHANG);
  return reaped_;
}

// Takes in what the program has written, waiting up to timeoutMs for some.
bool Process::readOutput(int timeoutMs) {
  char buffer[65536];
  if (logFd_ >= 0) { // a file that tmux appends to
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      ssize_t got = ::read(logFd_, buffer, sizeof buffer);
      if (got > 0) {
        output_.append(buffer, static_cast<std::size_t>(got));
        return true;
      }
      if (Clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (outFd_ < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }
  pollfd watch{outFd_, POLLIN, 0};
  if (::poll(&watch, 1, timeoutMs) <= 0)
    return false;
  ssize_t got = ::read(outFd_, buffer, sizeof buffer);
  if (got <= 0) { // the end of the output, or a pseudo-terminal whose other side is gone
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      return false;
    ::close(outFd_);
    outFd_ = -1;
    return false;
  }
  output_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

void Process::send(std::string_view input) {
  if (input.empty())
    return;
  if (console_ == Console::terminal || console_ == Console::inputTerminal) {
    terminal_->bytes(input);
    return;
  }
  auto deadline = Clock::now() + runLimit;
  while (!input.empty() && inFd_ >= 0) {
    // The output is taken in meanwhile, so that neither side can block the other on a full pipe.
    pollfd watch[2] = {{inFd_, POLLOUT, 0}, {outFd_, POLLIN, 0}};
    int ready = ::poll(watch, outFd_ >= 0 && logFd_ < 0 ? 2 : 1, 100);
    if (ready == 0 && Clock::now() > deadline)
      fail("the program took no input in time");
    if (logFd_ >= 0)
      readOutput(0);
    if (watch[1].revents & (POLLIN | POLLHUP))
      readOutput(0);
    if (watch[0].revents & (POLLERR | POLLHUP))
      return; // the program no longer takes input
    if (watch[0].revents & POLLOUT) {
      // POLLOUT promises room for PIPE_BUF bytes, which a write then takes whole.
      ssize_t put = ::write(inFd_, input.data(), std::min<std::size_t>(input.size(), PIPE_BUF));
      if (put < 0 && errno == EPIPE)
        return;
      if (put < 0 && errno != EINTR && errno != EAGAIN)
        check(false, "write to the program");
      if (put > 0)
        input.remove_prefix(static_cast<std::size_t>(put));
    }
  }
}

void Process::waitFor(std::string_view text) {
  auto deadline = Clock::now() + runLimit;
  for (;;) {
    std::size_t found = output_.find(text, mark_);
    if (found != std::string::npos) {
      mark_ = found + text.size();
      return;
    }
    if (readOutput(100))
      continue;
    if (ended() && !readOutput(100))
      fail("the program ended before showing " + std::string(text));
    if (Clock::now() > deadline)
      fail("the program never showed " + std::string(text));
  }
}

Outcome Process::finish(std::string_view input) {
  send(input);
  if (console_ == Console::pipes || console_ == Console::outputTerminal) {
    if (inFd_ >= 0)
      ::close(inFd_);
    inFd_ = -1;
  }
  if (slaveFd_ >= 0) { // the pseudo-terminal's output ends once the program lets go of it
    ::close(slaveFd_);
    slaveFd_ = -1;
  }
  auto deadline = Clock::now() + runLimit;
  while (!ended()) {
    readOutput(50);
    if (Clock::now() > deadline) {
      std::string screen = terminal_ ? "; the screen:\n" + terminal_->screen() : "";
      if (terminal_)
        terminal_.reset();
      else
        ::kill(pid_, SIGKILL);
      fail("the program did not end in time" + screen);
    }
  }
  // What is still on its way: a pipe until its end, tmux's file until it stops growing.
  while (readOutput(logFd_ >= 0 ? 200 : 100)) {
  }
  Outcome outcome;
  outcome.output = output_;
  if (terminal_) {
    std::string signal = terminal_->format("#{pane_dead_signal}");
    outcome.signal = std::atoi(signal.c_str());
    if (outcome.signal == 0)
      outcome.exitCode = std::atoi(terminal_->format("#{pane_dead_status}").c_str());
    return outcome;
  }
  reap(0);
  if (WIFEXITED(status_))
    outcome.exitCode = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_))
    outcome.signal = WTERMSIG(status_);
  return outcome;
}

bool Process::endsWithoutReading(int limitSeconds) {
  for (auto deadline = Clock::now() + std::chrono::seconds(limitSeconds); !ended();) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Process::hangUp() {
  if (terminal_) { // what the system sends when a terminal goes away
    ::kill(pid_, SIGHUP);
    return;
  }
  for (int *fd : {&slaveFd_, &inFd_, &outFd_}) { // the last of the terminal's other end closes
    if (*fd >= 0)
      ::close(*fd);
    *fd = -1;
  }
}

std::uint64_t Process::bytesRead() const {
  std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
  for (std::string name; io >> name;) {
    std::uint64_t value = 0;
    io >> value;
    if (name == "rchar:")
      return value;
  }
  return 0;
}

namespace {

// The state letter of a process and how many calls it has made that read or write, from /proc.
struct Activity {
  char state = '?';
  std::uint64_t calls = 0;
  bool operator==(const Activity &) const = default;
};

Activity activityOf(int pid) {
  Activity seen;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t end = all.rfind(") ");
  if (end != std::string::npos)
    seen.state = all[end + 2];
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string name; io >> name;) {
    std::uint64_t value = 0;
    io >> value;
    if (name == "syscr:" || name == "syscw:")
      seen.calls += value;
  }
  return seen;
}

} // namespace

bool waitsWithoutSpinning(int pid) {
  for (int look = 0; look < 100; ++look) {
    Activity before = activityOf(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Activity after = activityOf(pid);
    if (before.state == 'S' && before == after)
      return true;
  }
  return false;
}

int childOf(int parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  int child = -1;
  in >> child;
  return child;
}

std::uint64_t signalsShown(const std::string &proc,
                           std::initializer_list<std::string_view> fields) {
  std::ifstream status(proc + "/status");
  std::uint64_t shown = 0;
  for (std::string line; std::getline(status, line);) {
    for (std::string_view field : fields) {
      if (line.starts_with(field))
        shown |= std::stoull(line.substr(field.size()), nullptr, 16);
    }
  }
  return shown;
}

Outcome run(const Workspace &workspace, std::string_view input, const Options &options) {
  Process process(workspace, options);
  return process.finish(input);
}

Outcome run(const Workspace &workspace, const std::vector<Step> &steps, const Options &options) {
  Process process(workspace, options);
  for (const Step &step : steps) {
    if (step.before)
      step.before();
    process.send(step.input);
    if (!step.until.empty())
      process.waitFor(step.until);
  }
  return process.finish();
}

} // namespace support
