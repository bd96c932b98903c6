#include "app.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "Usage: tsedit [--help | --version]\n"
    "Edits a TORVASKMELDRIN save file in place: start it without arguments, then type the\n"
    "save file's name (GAME.SV#) at its prompt. There is no undo: copy a save file before\n"
    "changing it. See ";
constexpr std::string_view faults = ".\n"
                                    "\n"
                                    "Report faults at <" TSEDIT_HOMEPAGE "/issues>.\n";

constexpr std::string_view version =
    "tsedit " TSEDIT_VERSION "\n"
    "Copyright (C) 2026 the tsedit authors.\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

constexpr std::string_view strayNotice =
    "tsedit takes no arguments: type the save file's name at the prompt (see tsedit --help)\n";

bool write(std::string_view text, std::FILE *to) {
  return std::fwrite(text.data(), 1, text.size(), to) == text.size();
}

// The program is driven from its prompts alone. --help (and the platform's other ways of asking
// for help) and --version answer and end the run (the result: exit code 0, or 1 when the answer
// could not be written); any other argument is answered on standard error once the banner stands
// (the notice), and the session starts all the same (-1).
int answerArguments(int argc, char **argv, bool &stray) {
  int asked = 0; // 1: help, 2: version
  for (int i = 1; i < argc && asked == 0; ++i) {
    std::string_view argument = argv[i];
    if (tsedit::asksForHelp(argument))
      asked = 1;
    else if (argument == "--version")
      asked = 2;
  }
  stray = argc > 1;
  if (asked == 0)
    return -1;
  bool written = asked == 2 ? write(version, stdout)
                            : write(usage, stdout) && write(tsedit::guideName(), stdout) &&
                                  write(faults, stdout);
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  bool stray = false;
  if (int answered = answerArguments(argc, argv, stray); answered >= 0)
    return answered;
  tsedit::prepareProcess();
  int exitCode = 0;
  int signal = 0;
  {
    tsedit::Session session(tsedit::standardConsole());
    if (stray)
      session.noteAfterBanner(strayNotice);
    exitCode = session.run();
    signal = session.endingSignal();
  } // the terminal is back in its first state here
  tsedit::endBySignal(signal);
  tsedit::endProgram();
  return exitCode;
}
