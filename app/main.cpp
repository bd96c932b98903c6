#include "app.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "Usage: tsedit [--help | --version]\n"
    "Edits a TORVASKMELDRIN save file in place: start it without arguments, then type the\n"
    "save file's name (GAME.SV#) at its prompt. There is no undo: copy a save file before\n"
    "changing it. See tsedit(1).\n";

// The program is driven from its prompts alone. --help and --version answer and end the run (the
// result: exit code 0, or 1 when the answer could not be written); any other argument is answered
// on standard error and the session starts all the same (-1).
int answerArguments(int argc, char **argv) {
  std::string_view answer;
  for (int i = 1; i < argc && answer.empty(); ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help")
      answer = usage;
    else if (argument == "--version")
      answer = "tsedit " TSEDIT_VERSION "\n";
  }
  if (answer.empty()) {
    if (argc > 1)
      std::fputs("tsedit takes no arguments: type the save file's name at the prompt (see "
                 "tsedit(1))\n",
                 stderr);
    return -1;
  }
  bool written = std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  if (int answered = answerArguments(argc, argv); answered >= 0)
    return answered;
  tsedit::prepareProcess();
  int exitCode = 0;
  int signal = 0;
  {
    tsedit::Session session(tsedit::standardConsole());
    exitCode = session.run();
    signal = session.endingSignal();
  } // the terminal is back in its first state here
  tsedit::endBySignal(signal);
  return exitCode;
}
