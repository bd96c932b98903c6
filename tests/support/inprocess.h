// Runs whole editor sessions inside the calling process: the scripted answers are the session's
// input file and everything it shows is captured, so that many sessions run quickly and under the
// sanitizers of the test build. The session names its save files as the script types them, so a
// script should name them by absolute path: the working directory is shared by the whole process.
#pragma once

#include "runner.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tsedit {
class Session;
}

namespace inprocess {

struct Outcome {
  std::string output; // every byte the session wrote to its console
  int exitCode = -1;  // what Session::run returned
};

// Runs one session with input as everything typed; the input ends after its last byte. Then, if
// given, hands the session to afterRun before it is destroyed (for its second entry). Such a
// session makes no backups, as with --no-backup: the many sessions of a test or a fuzzer would
// fill their folders with them (the end-to-end tests check the backups).
Outcome run(std::string_view input,
            const std::function<void(tsedit::Session &)> &afterRun = nullptr);

// One turn of a dialogue, as the runner of the built editor has it: the input typed, the text that
// ends the display it brings up ("" goes on at once), and what is done just before the input goes
// (another program's change).
using Step = support::Step;

// Runs one session step by step: a typist types each step's input into a pipe only once the
// output shows what the step before waited for, as at the keyboard; then the input ends. The
// session sees a pipe, which it waits for as it waits for a user.
Outcome run(const std::vector<Step> &steps,
            const std::function<void(tsedit::Session &)> &afterRun = nullptr);

// How many descriptors this process has open; a session must leave the count as it found it.
int openDescriptors();

} // namespace inprocess
