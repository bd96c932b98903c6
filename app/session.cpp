#include "app.h"
#include "menu.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace tsedit {

namespace {

// The banner. Lines 4 and 10 to 12 name the author, to whom contributions go.
constexpr std::string_view bannerLines[] = {
    " ",
    "        TORVASKMELDRIN SAVE FILE EDITOR        ",
    "                  VERSION 2.0        ",
    "                BY IVAR KOLBERG",
    " ",
    "  If you find this program of use and would    ",
    "like to support future programs such as this ",
    "please send $4.00 to:",
    " ",
    "                  IVAR KOLBERG",
    "                  P.O. BOX 417",
    "                  NOWHERE, MN 56999",
    " ",
    "Thank You. And remember to pass this progam",
    "on to fellow Torvaskmeldrins.",
};

constexpr std::string_view menuLines[] = {
    "ENTER CHOICE",     "  0-NEW FILE",       "  1-CHANGE PRESTEGE",
    "  2-CHANGE TURN",  "  3-DISPLAY AXIS",   "  4-DISPLAY ALLIES",
    "  5-CHANGE  AXIS", "  6-CHANGE  ALLIES", "  9-QUIT",
};

} // namespace

Session::Session(ConsoleHandles handles)
    : console_(handles), blocks_(console_, saveFile_, status_), unit_(blocks_), listing_(console_) {
}

Session::~Session() {
  if (saveFile_.handle.isOpen())
    closeFile(saveFile_.handle);
}

// Every way out of a run passes through stopRun: the user's own (Enter alone at the file prompt,
// choice 9), a file error, the end of the input, a signal. The rest of the screen goes out after
// it; while it waits for the output, a signal may still end the run, by that signal. A run that a
// signal ended waits for nothing more.
int Session::run() {
  RunEnded end = *runUntilEnded([this] { converse(); }); // it returns only by stopRun
  if (end.signal == 0) {
    if (std::optional<RunEnded> later = runUntilEnded([this] { console_.flush(); }))
      end = *later;
  }
  if (end.signal != 0)
    console_.flushWithoutWaiting();
  endingSignal_ = end.signal;
  // At the end of the input the run ends as if the user had quit there.
  return end.inputEnded ? exitCodeOf(status_) : end.exitCode;
}

// The banner, the file prompt and the menu, again after every choice 0, until the run ends.
void Session::converse() {
  for (;;) {
    showBanner();
    askSaveFile();
    openSaveFile();
    blocks_.readHeader();
    runMenu();
  }
}

void Session::stopProgram() { stopRun(status_); }

std::int32_t Session::cleanupEntry() {
  closeListingIfOpen(listing_);
  return returnToCaller(status_);
}

void Session::showBanner() {
  console_.clearScreen();
  for (std::string_view line : bannerLines)
    console_.showLine(line);
  if (notice_) {
    console_.flush();
    showNotice(*std::exchange(notice_, std::nullopt));
  }
}

// The first prompt of a run may have its answer already, a name given whole: it stands on the
// line after the prompt, where a typed name stands once typed, an empty one as an empty line.
void Session::askSaveFile() {
  for (;;) {
    console_.showLine(" ");
    console_.showLine("TYPE IN A SAVED FILE (GAME.SV#) NAME");
    console_.showLine("OR PRESS ENTER TO QUIT");
    FileDetails details{};
    saveFile_.given = std::exchange(firstAnswer_, std::nullopt);
    if (saveFile_.given) {
      console_.showNameLine(saveFile_.given->empty() ? " " : *saveFile_.given);
      status_ = fileExists(*saveFile_.given, details);
    } else {
      saveFile_.name.fill(' ');
      bool whole = console_.acceptName(saveFile_.name);
      if (isBlank(saveFile_.name))
        stopProgram();
      status_ = whole ? fileExists(saveFile_.name, details) : statusNotFound;
    }
    if (status_ == statusOk)
      return; // its size is taken at the open
    console_.show("CANNOT FIND FILE ");
    console_.showName(saveFile_.nameInUse());
    console_.showLine(" TRY AGAIN");
  }
}

// Every position is counted from the size of the file opened: another program may have changed
// the file since fileExists looked at it.
void Session::openSaveFile() {
  constexpr AccessMode access = AccessMode::readWrite;
  constexpr DenyMode deny = DenyMode::denyAll;
  status_ = saveFile_.given ? openFile(*saveFile_.given, access, deny, 0, saveFile_.handle)
                            : openFile(saveFile_.name, access, deny, 0, saveFile_.handle);
  if (status_ != statusOk)
    blocks_.reportFileError("ERROR OPENING FILE ");
  saveFile_.size = sizeWhenOpened(saveFile_.handle);
}

void Session::runMenu() {
  for (;;) {
    console_.clearScreen();
    console_.showLine(textOf(blocks_.title).substr(0, titleFirstLine));
    console_.showLine(textOf(blocks_.title).substr(titleFirstLine));
    std::array<char, turnDigits> turn{};
    putDigits(blocks_.turn, turn);
    console_.show(turnLabel);
    console_.showLine(textOf(turn));
    std::array<char, prestigeDigits> prestige{};
    putDigits(blocks_.prestige, prestige);
    console_.show(prestigeLabel);
    console_.showLine(textOf(prestige));
    console_.showLine(" ");
    for (std::string_view line : menuLines)
      console_.showLine(line);

    std::array<char, 1> choice{};
    console_.acceptField(choice);
    switch (choice[0]) {
    case '0':
      status_ = closeFile(saveFile_.handle); // a failed close here passes unreported
      return;
    case '1':
      changePrestige(blocks_, console_);
      break;
    case '2':
      changeTurn(blocks_, console_);
      break;
    case '3':
      listRoster(unit_, listing_, console_, RosterSide::axis);
      break;
    case '4':
      listRoster(unit_, listing_, console_, RosterSide::allies);
      break;
    case '5':
      changeUnits(unit_, console_, RosterSide::axis);
      break;
    case '6':
      changeUnits(unit_, console_, RosterSide::allies);
      break;
    case '9':
      status_ = closeFile(saveFile_.handle);
      stopProgram();
    default:
      break;
    }
  }
}

} // namespace tsedit
