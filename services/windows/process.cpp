// The process: the standard handles, the console's control events as the signals they stand for
// (Ctrl-C for SIGINT, Ctrl-Break for SIGBREAK, closing the console or the session's end for
// SIGTERM), the faults, the ways out, and the platform's words for the real program.

#include "back_end.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string_view>

namespace tsedit::sys {

namespace {

// The C runtime's standard streams in binary mode, so that nothing written through them gains a
// carriage return before a line feed; and standard error unbuffered, as POSIX has it, so that a
// message goes out before what follows it on standard output.
void binaryStandardStreams() {
  for (std::FILE *stream : {stdin, stdout, stderr}) {
    int fd = _fileno(stream);
    if (fd >= 0 && _get_osfhandle(fd) != -1)
      _setmode(fd, _O_BINARY);
  }
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

// Done before main runs, for what the program writes before its session (the answer to --help).
const bool binaryFromTheStart = (binaryStandardStreams(), true);

// A fault (or abort): the console comes back at once, then the signal's default action.
extern "C" void onFault(int signal) {
  restoreConsole();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// How long closing the console leaves the editor's thread to end the run from its wait: Windows
// ends the process once the handler returns, and at the latest after five seconds.
constexpr DWORD closeGraceMs = 3000;

std::array<bool, 3> missingAtStart{}; // input, output, error: guardStandardHandles opened it

} // namespace

CaughtSignals caught;

void record(int signal) {
  caught.recorded.store(signal);
  if (caught.event != nullptr)
    SetEvent(caught.event);
}

BOOL WINAPI windows::onControl(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
    record(SIGINT);
    return TRUE;
  case CTRL_BREAK_EVENT:
    record(SIGBREAK);
    return TRUE;
  default: // CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
    record(SIGTERM);
    Sleep(closeGraceMs); // the run ends meanwhile, and the process with it
    restoreConsole();    // a run that did not end in time: the console's modes, from here
    return TRUE;
  }
}

// The standard handles a program started without them lacks are opened on the null device, and
// the C runtime's streams are put in binary mode again (on the new handles). A drive with no
// medium fails with "not ready" instead of asking the user.
void guardStandardHandles() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  constexpr std::array<DWORD, 3> standard{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < standard.size(); ++i) {
    DWORD which = standard[i];
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
      continue;
    missingAtStart[i] = true;
    DWORD access = which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    HANDLE null = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE)
      SetStdHandle(which, null);
  }
  binaryStandardStreams();
}

bool startedWithout(ReportStream stream) {
  return missingAtStart[stream == ReportStream::output ? 1 : 2];
}

Handle standardInput() { return fromWin(GetStdHandle(STD_INPUT_HANDLE)); }
Handle standardOutput() { return fromWin(GetStdHandle(STD_OUTPUT_HANDLE)); }
Handle standardError() { return fromWin(GetStdHandle(STD_ERROR_HANDLE)); }

// Each event is made once and kept: a start whose thread could not be made is tried again by the
// next call, with the same events.
bool startWorker(HANDLE &thread, HANDLE &asked, HANDLE &answered, LPTHREAD_START_ROUTINE work) {
  if (thread != nullptr)
    return true;
  if (asked == nullptr)
    asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (answered == nullptr)
    answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (asked == nullptr || answered == nullptr)
    return false;
  thread = CreateThread(nullptr, 0, work, nullptr, 0, nullptr);
  return thread != nullptr;
}

void installHandlers() {
  if (caught.event == nullptr)
    caught.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(windows::onControl, TRUE);
  for (int signal : {SIGSEGV, SIGILL, SIGFPE, SIGABRT})
    std::signal(signal, onFault);
}

int takeSignal() {
  int signal = caught.recorded.exchange(0);
  if (signal != 0 && caught.event != nullptr)
    ResetEvent(caught.event);
  return signal;
}

bool signalRecorded() { return caught.recorded.load() != 0; }

void suspend() {} // a Windows console has no job control: nothing stops the editor

// Ctrl-C, Ctrl-Break and closing the console end a program with the exit code that the console's
// own handler gives. The run has put everything back by now, and the reader thread may still be
// waiting in a read: the process ends at once, all threads together (ExitProcess would let the
// others run on while it unwinds, which wine now and then cuts short with SIGKILL).
void endBySignal(int signal) {
  if (signal == SIGINT || signal == SIGBREAK || signal == SIGTERM)
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

bool isSuspend(int /*signal*/) { return false; }
bool isResize(int /*signal*/) { return false; }
bool isContinue(int /*signal*/) { return false; }

LocalTime localTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

unsigned processNumber() { return static_cast<unsigned>(GetCurrentProcessId()); }

bool asksForHelp(std::string_view argument) { return argument == "--help" || argument == "/?"; }
std::string_view guideName() { return "README.txt"; }
std::string_view lineEnd() { return "\r\n"; }

namespace {

// msvcrt's splitting of the command line into arguments, in UTF-16: the same rules as the
// arguments main is given, which come through the ANSI code page. mingw-w64's headers do not
// declare it.
struct StartupInfo {
  int newMode; // msvcrt's _startupinfo
};
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming): msvcrt's name
extern "C" int __cdecl __wgetmainargs(int *count, wchar_t ***values, wchar_t ***environment,
                                      int expandWildcards, StartupInfo *startup);

// The arguments in UTF-8, for the whole run. A command line holds at most 32767 UTF-16 units, and
// each argument one of them at least and the space after it: each unit takes 3 bytes of UTF-8 at
// most (a pair 4), and each argument's NUL stands in the place of its space.
constexpr std::size_t longestCommandLine = 32767;
struct Utf8Arguments {
  std::array<char, 3 * (longestCommandLine + 1)> bytes{};
  std::array<char *, longestCommandLine / 2 + 2> values{}; // and the null pointer that ends them
};
Utf8Arguments utf8Arguments;

// Half of a surrogate pair alone is no character: an argument with one can name no file that the
// editor could reach, and each such half stands as '*', which no name that Windows takes holds.
void markLoneHalves(wchar_t *argument) {
  for (wchar_t *unit = argument; *unit != L'\0'; ++unit) {
    if (IS_HIGH_SURROGATE(unit[0]) && IS_LOW_SURROGATE(unit[1]))
      ++unit;
    else if (IS_HIGH_SURROGATE(unit[0]) || IS_LOW_SURROGATE(unit[0]))
      *unit = L'*';
  }
}

} // namespace

// The arguments read again in UTF-16, where the system keeps them, and turned into UTF-8 without
// a best fit: where the manifest's UTF-8 code page is not honoured (Windows 10 before 1903), main's
// arguments come in the ANSI code page, in which a best fit turns a name's capital omega into an
// O: another file's name. Where they cannot be read so, main's are kept.
void programArguments(int &count, char **&values) {
  int wideCount = 0;
  wchar_t **wide = nullptr;
  wchar_t **environment = nullptr;
  StartupInfo startup{};
  Utf8Arguments &utf8 = utf8Arguments;
  if (__wgetmainargs(&wideCount, &wide, &environment, 0, &startup) != 0 || wide == nullptr ||
      wideCount < 0 || static_cast<std::size_t>(wideCount) >= utf8.values.size())
    return;
  std::size_t used = 0;
  for (int i = 0; i < wideCount; ++i) {
    char *at = utf8.bytes.data() + used;
    int made = toUtf8(wide[i], at, utf8.bytes.size() - used);
    if (made == 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
      markLoneHalves(wide[i]);
      made = toUtf8(wide[i], at, utf8.bytes.size() - used);
    }
    if (made == 0)
      return;
    utf8.values[static_cast<std::size_t>(i)] = at;
    used += static_cast<std::size_t>(made);
  }
  utf8.values[static_cast<std::size_t>(wideCount)] = nullptr;
  count = wideCount;
  values = utf8.values.data();
}

// A program started by a double click is the only one on its console, and the console's window
// closes with it: the window stays until Enter is pressed. Started from a shell (cmd, PowerShell,
// Windows Terminal) the shell shares the console; on pipes there is nothing to hold. Ctrl-C and
// Ctrl-Break end the wait as Enter does: the handler records them and wakes the wait, and the
// process ends with the run's exit code, not with the console's own for Ctrl-C, at once and all
// its threads together, as a run that a control event ends does (endBySignal): the handler's
// thread may still be on its way out. Closing the window ends the program as Windows ends any
// program.
void waitForEnterIfAloneOnConsole(int exitCode) {
  std::array<DWORD, 2> processes{};
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleProcessList(processes.data(), processes.size()) != 1 || !isConsole(input, mode) ||
      !isConsole(output, mode))
    return;
  if (caught.event == nullptr) // after the answer to --help or --version, which needs none before
    installHandlers();
  FlushConsoleInputBuffer(input); // keys typed before the question do not answer it
  constexpr std::wstring_view ask = L"PRESS ENTER TO CLOSE THIS WINDOW";
  DWORD written = 0;
  WriteConsoleW(output, ask.data(), ask.size(), &written, nullptr);
  std::array<HANDLE, 2> events{input, caught.event};
  INPUT_RECORD record{};
  DWORD got = 0;
  while (caught.recorded.load() == 0 &&
         WaitForMultipleObjects(events.size(), events.data(), FALSE, INFINITE) == WAIT_OBJECT_0 &&
         ReadConsoleInputW(input, &record, 1, &got) && got == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
      break;
  }
  WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
  if (caught.recorded.load() != 0)
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
}

} // namespace tsedit::sys
