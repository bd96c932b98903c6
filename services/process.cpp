// The process: how a run ends, and what the real program sets up before its session.

#include "services.h"
#include "system.h"

namespace tsedit {

[[noreturn]] void stopRun(std::int32_t returnCode, int signal) {
  throw RunEnded{exitCodeOf(returnCode), signal, false};
}

[[noreturn]] void endOfInput() { throw RunEnded{0, 0, true}; }

int exitCodeOf(std::int32_t returnCode) {
  return returnCode >= 0 && returnCode <= 255 ? returnCode : 255;
}

std::int32_t returnToCaller(std::int32_t returnCode) { return returnCode; }

void prepareProcess() {
  sys::guardStandardHandles();
  sys::installHandlers();
}

void endBySignal(int signal) {
  if (signal != 0)
    sys::endBySignal(signal);
}

bool asksForHelp(std::string_view argument) { return sys::asksForHelp(argument); }

std::string_view guideName() { return sys::guide(); }

void endProgram() { sys::holdLoneConsole(); }

} // namespace tsedit
