// The editor's entries: a session runs the banner, the file prompt and the main menu on a console
// until the run ends, and the second entry closes an open listing for a calling program; the
// report of tsedit --changes runs without a dialogue.
#pragma once

#include "roster.h"
#include "savefile.h"
#include "services.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tsedit {

class Session {
public:
  // A session on the given console. The real program passes standardConsole(); a test passes a
  // scripted input and a captured output.
  explicit Session(ConsoleHandles handles);
  ~Session(); // closes what a run left open, as the end of the process does
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // The main entry: runs until the run ends, and returns the process exit code made of the last
  // StatusWord (0 after success, 255 after a failure; 128 and the signal when a signal ended it).
  int run();
  int endingSignal() const { return endingSignal_; } // the signal that ended the run, or 0

  // A name given whole (the real program's argument, which lives as long as the process): the
  // answer to the first file prompt, shown after the prompt as a typed name stands there. From
  // there the dialogue goes on as after a typed name; later prompts are answered at the console.
  void answerFirstPrompt(std::string_view name) { firstAnswer_ = name; }

  // A notice for standard error (showNotice), of texts that live as long as the session, written
  // once, after the first banner (whose clearing of the screen would blank it if it came before):
  // the real program's notice of arguments it did not use.
  void noteAfterBanner(const Notice &notice) { notice_ = notice; }

  // The second entry: closes the listing file if it is open and hands back the StatusWord.
  std::int32_t cleanupEntry();

private:
  [[noreturn]] void converse(); // the banner, the file prompt and the menu, until the run ends
  void showBanner();
  void askSaveFile(); // returns with an existing file named; Enter alone ends the run
  void openSaveFile();
  void runMenu();                  // returns for another file (choice 0); choice 9 ends the run
  [[noreturn]] void stopProgram(); // the run ends with the StatusWord as its return code

  StatusWord status_ = statusOk; // of the last operation on the save file
  Console console_;
  SaveFile saveFile_;
  SaveBlocks blocks_;
  CurrentUnit unit_;
  ListingFile listing_; // set up once per run, used by the roster listing, on the console
  int endingSignal_ = 0;
  std::optional<std::string_view> firstAnswer_; // until the first prompt takes it
  std::optional<Notice> notice_;                // until the first banner shows it
};

// The other entry, beside the session: tsedit --changes [--] OLD NEW reads two save files and
// reports on standard output, without a dialogue, what differs between them in the menu's and the
// listing's own lines. Its exit code is 1 when the report has a line, 0 when it has none, and 2
// when a file cannot be read (standard error says why), the report cannot be written, or the
// arguments are not two names and --changes alone.
inline constexpr std::string_view changesOption = "--changes";

// Its arguments, as main's one reading of the command line hands them over, in order: every
// option but those that main answers itself (--help, --version), and every name. Which of them
// the entry takes is its own rule (showChanges).
class ChangesArguments {
public:
  void takeOption(std::string_view option);
  void takeName(std::string_view name);
  bool asked() const { return asked_; } // changesOption was among the options

private:
  friend int showChanges(const ChangesArguments &arguments);

  std::array<std::string_view, 2> names_{}; // the first two names
  int nameCount_ = 0;
  bool asked_ = false;
  bool otherOption_ = false; // an option besides changesOption
};

// Runs the entry on the arguments, and returns its exit code (main's to return).
int showChanges(const ChangesArguments &arguments);

} // namespace tsedit
