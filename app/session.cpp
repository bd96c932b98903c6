#include "app.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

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

// The user's own ways out (Enter alone at the file prompt, choice 9) end the run here, without
// stopRun: ending a run through stopRun unwinds through the C++ runtime's tables and touches pages
// of them that a run never needs otherwise, about a quarter of a megabyte of resident memory. The
// exit code is the one stopRun makes of the StatusWord.
int Session::run() {
  std::optional<RunEnded> end = runUntilEnded([this] { converse(); });
  // The rest of the screen. While it waits for the output, a signal may still end the run, by
  // that signal; a run that a signal ended waits for nothing: a stopped terminal must not hold
  // the way out.
  if (!end || end->signal == 0) {
    if (std::optional<RunEnded> later = runUntilEnded([this] { console_.flush(); }))
      end = later;
  }
  if (!end)
    return exitCodeOf(status_);
  if (end->signal != 0)
    console_.flushWithoutWaiting();
  endingSignal_ = end->signal;
  // At the end of the input the run ends as if the user had quit there.
  return end->inputEnded ? exitCodeOf(status_) : end->exitCode;
}

void Session::converse() {
  do {
    showBanner();
    if (!askSaveFile())
      return;
    openSaveFile();
    blocks_.readHeader();
  } while (runMenu());
}

std::int32_t Session::cleanupEntry() {
  closeListingIfOpen(listing_);
  return returnToCaller(status_);
}

void Session::showBanner() {
  console_.clearScreen();
  for (std::string_view line : bannerLines)
    console_.showLine(line);
  if (!notice_.empty()) {
    console_.flush();
    std::fwrite(notice_.data(), 1, notice_.size(), stderr);
    std::fflush(stderr);
    notice_ = {};
  }
}

bool Session::askSaveFile() {
  for (;;) {
    console_.showLine(" ");
    console_.showLine("TYPE IN A SAVED FILE (GAME.SV#) NAME");
    console_.showLine("OR PRESS ENTER TO QUIT");
    saveFile_.name.fill(' ');
    // A name typed past the field, cut, could name another file: it leads to none.
    bool cut = console_.acceptField(saveFile_.name) &&
               std::find(saveFile_.name.begin(), saveFile_.name.end(), ' ') == saveFile_.name.end();
    if (isBlank(saveFile_.name))
      return false;
    FileDetails details{};
    status_ = cut ? statusNotFound : fileExists(saveFile_.name, details);
    if (status_ == statusOk) {
      saveFile_.size = detailsSize(details);
      return true;
    }
    console_.show("CANNOT FIND FILE ");
    console_.showName(textOf(saveFile_.name));
    console_.showLine(" TRY AGAIN");
  }
}

void Session::openSaveFile() {
  status_ = openFile(saveFile_.name, AccessMode::readWrite, DenyMode::denyAll, 0, saveFile_.handle);
  if (status_ != statusOk)
    blocks_.reportFileError("ERROR OPENING FILE ");
}

bool Session::runMenu() {
  for (;;) {
    console_.clearScreen();
    console_.showLine(textOf(blocks_.title).substr(0, 14));
    console_.showLine(textOf(blocks_.title).substr(14));
    std::array<char, 2> turn{};
    putDigits(blocks_.turn, turn);
    console_.show("TURN #  :");
    console_.showLine(textOf(turn));
    std::array<char, 5> prestige{};
    putDigits(blocks_.prestige, prestige);
    console_.show("PRESTEGE:");
    console_.showLine(textOf(prestige));
    console_.showLine(" ");
    for (std::string_view line : menuLines)
      console_.showLine(line);

    std::array<char, 1> choice{};
    console_.acceptField(choice);
    switch (choice[0]) {
    case '0':
      status_ = closeFile(saveFile_.handle); // a failed close here passes unreported
      return true;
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
      return false;
    default:
      break;
    }
  }
}

} // namespace tsedit
