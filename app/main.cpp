#include "app.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "Usage: tsedit [--no-backup] [--] [SAVE-FILE]\n"
    "       tsedit --changes [--] OLD NEW\n"
    "Changes a TORVASKMELDRIN save file in place. Name the save file (GAME.SV#)\n"
    "here, or drop it onto the program (on Windows, onto tsedit.exe); or start\n"
    "without it and type its name at the prompt. A name given here is taken whole,\n"
    "spaces and all, and may be longer than a typed one (64 characters). After --,\n"
    "every argument is a name: a save file named --help is opened by\n"
    "tsedit -- --help.\n"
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

// The notice of arguments that were not used: an option that the program does not know, or more
// than one name.
constexpr std::string_view unknownOption = "tsedit: unknown option '";
constexpr std::string_view noneUsed = ": none of the arguments was used (see tsedit --help)\n";
constexpr std::string_view afterOption = "'";
constexpr std::string_view manyNames = "tsedit: more than one save file named";

// What the command line asks for. Before --, an argument that begins with - is an option (so is
// the platform's other way of asking for help, /? on Windows); every other argument is a name.
struct Arguments {
  enum class Answer : std::uint8_t { none, help, version };
  Answer answer = Answer::none; // the first of --help and --version given
  bool noBackup = false;
  std::string_view unknown; // the first option that the program does not know, "" when none
  std::string_view name;    // the first name
  int names = 0;
  // One name and no unknown option: the arguments are used. Otherwise none of them is, and the
  // notice says so.
  bool used() const { return unknown.empty() && names <= 1; }
};

Arguments readArguments(int argc, char **argv) {
  Arguments read;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && (argument.starts_with('-') || tsedit::asksForHelp(argument))) {
      bool first = read.answer == Arguments::Answer::none;
      if (tsedit::asksForHelp(argument)) {
        if (first)
          read.answer = Arguments::Answer::help;
      } else if (argument == "--version") {
        if (first)
          read.answer = Arguments::Answer::version;
      } else if (argument == "--no-backup") {
        read.noBackup = true;
      } else if (read.unknown.empty()) {
        read.unknown = argument;
      }
    } else {
      if (read.names == 0)
        read.name = argument;
      ++read.names;
    }
  }
  return read;
}

bool write(std::string_view text, std::FILE *to) {
  return std::fwrite(text.data(), 1, text.size(), to) == text.size();
}

// The answer to --help or --version, which ends the run: exit code 0, or 1 when the answer could
// not be written.
int answer(Arguments::Answer asked) {
  bool written =
      asked == Arguments::Answer::version
          ? write(version, stdout)
          : write(usage, stdout) && write(tsedit::guideName(), stdout) && write(".\n", stdout);
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  Arguments arguments = readArguments(argc, argv);
  if (arguments.answer != Arguments::Answer::none)
    return answer(arguments.answer);
  if (tsedit::asksForChanges(argc, argv))
    return tsedit::showChanges(argc, argv);
  tsedit::prepareProcess();
  if (arguments.used() && arguments.noBackup)
    tsedit::setBackups(false);
  // Pieces of the notice, which the session writes out after the first banner.
  std::array<std::string_view, 4> notice{};
  std::size_t pieces = 0;
  if (!arguments.unknown.empty()) {
    notice = {unknownOption, arguments.unknown, afterOption, noneUsed};
    pieces = 4;
  } else if (arguments.names > 1) {
    notice = {manyNames, noneUsed};
    pieces = 2;
  }
  int exitCode = 0;
  int signal = 0;
  {
    tsedit::Session session(tsedit::standardConsole());
    if (arguments.used() && arguments.names == 1)
      session.answerFirstPrompt(arguments.name);
    session.noteAfterBanner(std::span(notice).first(pieces));
    exitCode = session.run();
    signal = session.endingSignal();
  } // the terminal is back in its first state here
  tsedit::endBySignal(signal);
  tsedit::endProgram();
  return exitCode;
}
