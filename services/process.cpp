// The process: how a run ends, and what the real program sets up before its session.

#include "console_io.h"
#include "services.h"
#include "system.h"

#include <cstdlib>
#include <exception>

namespace tsedit {

namespace {

// The one way out of a run's steps: the end of the run, thrown. Destructors run on the way.
[[noreturn]] void endRun(RunEnded end) { throw end; }

} // namespace

[[noreturn]] void stopRun(std::int32_t returnCode, int signal) {
  endRun({exitCodeOf(returnCode), signal, false});
}

// A signal sent before the input ended still ends the run by that signal.
[[noreturn]] void endOfInput(Output &output) {
  handleSignal(sys::takeSignal(), output);
  endRun({0, 0, true});
}

int exitCodeOf(std::int32_t returnCode) {
  return returnCode >= 0 && returnCode <= 255 ? returnCode : 255;
}

std::int32_t returnToCaller(std::int32_t returnCode) { return returnCode; }

// A fault of the program's own that reaches std::terminate (an exception that nothing takes, or
// one out of a noexcept function) puts the terminal back before the process aborts.
[[noreturn]] void onTerminate() {
  sys::restoreTerminalAtOnce();
  std::abort();
}

void prepareProcess() {
  sys::guardStandardHandles();
  sys::installHandlers();
  std::set_terminate(onTerminate);
}

void endBySignal(int signal) {
  if (signal != 0)
    sys::endBySignal(signal);
}

bool asksForHelp(std::string_view argument) { return sys::asksForHelp(argument); }

std::string_view guideName() { return sys::guideName(); }

void programArguments(int &count, char **&values) { sys::programArguments(count, values); }

int endProgram(int exitCode) {
  sys::waitForEnterIfAloneOnConsole(exitCode);
  return exitCode;
}

} // namespace tsedit
