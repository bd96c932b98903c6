// What the services share of the console beyond services.h: the answer to a signal that a wait
// was cut short by, and the end of the input.
#pragma once

#include "services.h"

namespace tsedit {

// Acts on a signal recorded while waiting. A suspension flushes the output, stops the process and
// returns once it is continued; a continue after a stop made by another program takes the
// terminal's modes back; anything else ends the run by the signal. No signal (0: a resize cut the
// wait short, or nothing came) does nothing.
enum class SignalAnswer : std::uint8_t {
  none,    // nothing to answer
  resumed, // continued after a stop: whatever stood on the screen may have been written over
};
SignalAnswer handleSignal(int signal, Output &output);

// The same on the console that is there (see Console in services.h), for the services that are
// given none: the file services, while a backup is copied.
SignalAnswer handleSignalOnConsole(int signal);

bool endsRun(int signal); // what handleSignal ends the run for (0 is no signal: it ends nothing)

// The input has ended: the run ends, by a signal that came before, if one did.
[[noreturn]] void endOfInput(Output &output);

// The output of a console, for the other services: a listing to "CON".
Output &outputOf(Console &console);

} // namespace tsedit
