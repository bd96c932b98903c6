// The process: how a run ends, and what the real program sets up before its session.

#include "services.h"
#include "system.h"

#include <cstdlib>
#include <unwind.h>

namespace tsedit {

namespace {

// The end of a run travels up to runUntilEnded as an exception of the editor's own kind, raised
// through the unwinder itself. A C++ exception's object is taken from the heap when it is thrown,
// or from a reserve that the C++ runtime takes from the heap at start (and lacks when there was no
// memory even then); this one needs no memory at all. On the way the unwinder runs the
// destructors as for any exception, and catch (...) takes it; what it carries waits here.
constexpr _Unwind_Exception_Class endClass = 0x5453'4544'454e'4400; // "TSEDEND\0"
_Unwind_Exception endRaised;
RunEnded endCarried{};
bool endTravelling = false;

[[noreturn]] void endRun(RunEnded end) {
  endCarried = end;
  endTravelling = true;
  endRaised = {};
  endRaised.exception_class = endClass;
  _Unwind_RaiseException(&endRaised);
  std::abort(); // nothing took it: no run was going on
}

} // namespace

[[noreturn]] void stopRun(std::int32_t returnCode, int signal) {
  endRun({exitCodeOf(returnCode), signal, false});
}

[[noreturn]] void endOfInput() { endRun({0, 0, true}); }

RunEnded takeRunEnd() {
  if (!endTravelling)
    throw; // not the end of a run
  endTravelling = false;
  return endCarried;
}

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
