#include "app.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "Usage: tsedit [--no-backup] [--] [SAVE-FILE]\n"
    "       tsedit --changes [--] OLD NEW\n"
    "Changes a TORVASKMELDRIN save file in place. Name the save file (GAME.SV#)\n"
    "here, or start without it and type its name at the prompt. A name given here\n"
    "is taken whole, spaces and all, and may be longer than a typed one (64\n"
    "characters). After --, every argument is a name: a save file named --help is\n"
    "opened by tsedit -- --help.\n"
    "\n"
    "With --changes, shows what differs between two save files, in the menu's and\n"
    "the listing's own lines, and changes neither: exit code 1 when something\n"
    "differs, 0 when nothing does, 2 when a file cannot be read. What a backup would\n"
    "undo, for example:\n"
    "  tsedit --changes GAME.SV1.20261225-163100.BAK GAME.SV1\n"
    "\n"
    "  --no-backup  make no backup before the first change: for scripts that change\n"
    "               a save many times\n"
    "  --changes    show what differs from OLD to NEW (see above)\n"
    "  --help       show this help and end\n"
    "  --version    show the version and end\n"
    "\n"
    "See ";

constexpr std::string_view version =
    "tsedit " TSEDIT_VERSION "\n"
    "Copyright (C) 2026 the tsedit authors.\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The notice of arguments that were not used: an option that the program does not know (shown
// as a name is shown), or more than one name. Its last line is the same for both.
constexpr std::string_view unknownOption = "tsedit: unknown option '";
constexpr std::string_view afterOption =
    "'\ntsedit: none of the arguments was used (see tsedit --help)\n";
constexpr std::string_view noneUsed = afterOption.substr(2);
constexpr std::string_view manyNames = "tsedit: more than one save file named\n";

// What the command line asks for. Before --, an argument that begins with - is an option (so is
// the platform's other way of asking for help, /? on Windows); every other argument is a name.
// The arguments are used when they name one save file at most and hold no option that the
// program does not know; otherwise none of them is (--no-backup neither), and the notice says so.
// Every option but --help and --version, and every name, goes to the other entry's arguments as
// well, which take them by their own rules when --changes asks for that entry.
struct Command {
  enum class Answer : std::uint8_t { none, help, version };
  Answer answer = Answer::none;         // the first of --help and --version given
  tsedit::ChangesArguments changes;     // for tsedit --changes
  std::optional<std::string_view> name; // the save file named, when the arguments are used
  bool noBackup = false;                // --no-backup given, when the arguments are used
  std::optional<tsedit::Notice> notice; // when they are not used
};

Command readCommand(int argc, char **argv) {
  Command command;
  bool noBackup = false;
  std::string_view unknown; // the first option that the program does not know
  std::string_view name;    // the first name
  int names = 0;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && (argument.starts_with('-') || tsedit::asksForHelp(argument))) {
      bool first = command.answer == Command::Answer::none;
      if (tsedit::asksForHelp(argument)) {
        if (first)
          command.answer = Command::Answer::help;
      } else if (argument == "--version") {
        if (first)
          command.answer = Command::Answer::version;
      } else {
        command.changes.takeOption(argument);
        if (argument == "--no-backup")
          noBackup = true;
        else if (argument != tsedit::changesOption && unknown.empty())
          unknown = argument;
      }
    } else {
      command.changes.takeName(argument);
      if (names == 0)
        name = argument;
      ++names;
    }
  }
  // The one place that decides whether the arguments are used.
  if (!unknown.empty()) {
    command.notice = tsedit::Notice{unknownOption, unknown, afterOption};
  } else if (names > 1) {
    command.notice = tsedit::Notice{manyNames, {}, noneUsed};
  } else {
    if (names == 1)
      command.name = name;
    command.noBackup = noBackup;
  }
  return command;
}

bool write(std::string_view text, std::FILE *to) {
  return std::fwrite(text.data(), 1, text.size(), to) == text.size();
}

// The answer to --help or --version, which ends the run: exit code 0, or 1 when the answer could
// not be written.
int answer(Command::Answer asked) {
  bool written =
      asked == Command::Answer::version
          ? write(version, stdout)
          : write(usage, stdout) && write(tsedit::guideName(), stdout) && write(".\n", stdout);
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  tsedit::programArguments(argc, argv);
  Command command = readCommand(argc, argv);
  if (command.answer != Command::Answer::none)
    return tsedit::endProgram(answer(command.answer));
  if (command.changes.asked())
    return tsedit::showChanges(command.changes);
  tsedit::prepareProcess();
  if (command.noBackup)
    tsedit::setBackups(false);
  int exitCode = 0;
  int signal = 0;
  {
    tsedit::Session session(tsedit::standardConsole());
    if (command.name)
      session.answerFirstPrompt(*command.name);
    if (command.notice)
      session.noteAfterBanner(*command.notice);
    exitCode = session.run();
    signal = session.endingSignal();
  } // the terminal is back in its first state here
  tsedit::endBySignal(signal);
  return tsedit::endProgram(exitCode);
}
