// tsedit --changes [--] OLD NEW: what differs between two save files, in the menu's and the
// listing's own lines, written as a command's output without a dialogue.
//
// Each file is opened for reading only, shared with every other opener, and read whole before a
// line is written: the header items, then each side's 200 records as the listing reads them (one
// block a record, at its place counted from that file's own end). So a file that cannot be read
// leaves standard output empty. The records are held as stored; a record's line is made by the
// roster from its display form, at that file's own turn.

#include "app.h"
#include "menu.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace tsedit {

namespace {

constexpr std::string_view refusal =
    "tsedit: --changes takes two save files: tsedit --changes OLD NEW";

constexpr int exitSame = 0;
constexpr int exitDiffers = 1;
constexpr int exitTrouble = 2;

constexpr std::size_t sides = 2;

constexpr std::size_t sideIndex(RosterSide side) { return side == RosterSide::axis ? 0 : 1; }

// What the report compares of one save file, as stored: the header items and both rosters.
struct SaveItems {
  std::string_view name; // as given
  std::array<std::uint8_t, titleWidth> title{};
  std::array<std::uint8_t, 2> prestige{}; // low byte first
  std::uint8_t turn = 0;
  std::array<std::array<UnitRecord, unitsPerSide>, sides> rosters{};

  std::string_view titleText() const {
    return {reinterpret_cast<const char *>(title.data()), title.size()};
  }
  UnitRecord &record(RosterSide side, std::uint16_t n) { return rosters[sideIndex(side)][n - 1u]; }
  const UnitRecord &record(RosterSide side, std::uint16_t n) const {
    return rosters[sideIndex(side)][n - 1u];
  }
};

constexpr RosterSide bothSides[] = {RosterSide::axis, RosterSide::allies};

// The items in the order the editor reads them: the title, the prestige and the turn, then each
// side's records. The first read that fails ends it.
StatusWord readItems(const FileHandle &handle, std::uint64_t size, SaveItems &save) {
  StatusWord status = readBlock(handle, titleOffset, titleWidth, 0, save.title);
  if (status == statusOk)
    status = readBlock(handle, offsetFromEnd(size, prestigeDistance), 2, 0, save.prestige);
  if (status == statusOk)
    status = readBlock(handle, offsetFromEnd(size, turnDistance), 1, 0, std::span(&save.turn, 1));
  for (RosterSide side : bothSides) {
    for (std::uint16_t n = 1; n <= unitsPerSide && status == statusOk; ++n)
      status = readBlock(handle, unitOffset(size, side, n), recordSize, 0, save.record(side, n));
  }
  return status;
}

// Why there is no report, on standard error: the arguments refused, or a file that cannot be read,
// as the dialogue reports it: the message and the file's name, then the status (none for a name
// that leads to no file).
struct Trouble {
  std::string_view message; // empty: none
  std::string_view name;
  std::optional<StatusWord> status;
};

Trouble readSave(SaveItems &save) {
  FileDetails details{};
  if (fileExists(save.name, details) != statusOk)
    return {"CANNOT FIND FILE ", save.name, std::nullopt};
  FileHandle handle;
  StatusWord status = openFile(save.name, AccessMode::readOnly, DenyMode::denyNone, 0, handle);
  if (status != statusOk)
    return {"ERROR OPENING FILE ", save.name, status};
  status = readItems(handle, sizeWhenOpened(handle), save);
  closeFile(handle); // only read: nothing of the file hangs on its close
  if (status != statusOk)
    return {"ERROR READING FILE ", save.name, status};
  return {};
}

// Standard error is written to only then.
void reportTrouble(const Trouble &trouble) {
  Report errors(ReportStream::errors);
  errors.show(trouble.message);
  errors.showName(trouble.name);
  errors.endLine();
  if (trouble.status) {
    std::array<char, 5> text = statusText(*trouble.status);
    errors.show("FILE STATUS IS: ");
    errors.show(textOf(text));
    errors.endLine();
  }
  errors.flush();
}

// A place's line in one file: none where the listing leaves the place out as empty.
std::optional<ListingLine> placeLine(UnitRecord record, std::uint8_t turn, std::uint16_t n) {
  applyNameDisplayRule(record);
  if (isEmptySlot(record))
    return std::nullopt;
  return listingLine(record, turn, n);
}

constexpr std::string_view otherBytes = "OTHER BYTES DIFFER:";
constexpr std::size_t reportWidth = 80; // no line of unit numbers passes it

// The report, line by line. The names of the two files come before its first line, and a side's
// name and the header line before that side's first line.
class ChangesReport {
public:
  ChangesReport(Report &output, const SaveItems &old, const SaveItems &now)
      : out_(output), old_(old), now_(now) {}

  // True when the report has a line.
  bool write() {
    if (old_.title != now_.title) {
      for (const SaveItems *save : {&old_, &now_}) {
        line(markOf(*save), save->titleText().substr(0, titleFirstLine));
        line(markOf(*save), save->titleText().substr(titleFirstLine));
      }
    }
    if (old_.turn != now_.turn) {
      for (const SaveItems *save : {&old_, &now_}) {
        std::array<char, turnDigits> turn{};
        putDigits(save->turn, turn);
        line(markOf(*save), turnLabel, textOf(turn));
      }
    }
    if (old_.prestige != now_.prestige) {
      for (const SaveItems *save : {&old_, &now_}) {
        std::array<char, prestigeDigits> prestige{};
        putDigits(prestigeOf(save->prestige[0], save->prestige[1]), prestige);
        line(markOf(*save), prestigeLabel, textOf(prestige));
      }
    }
    for (RosterSide side : bothSides)
      writeSide(side);
    return begun_;
  }

private:
  std::string_view markOf(const SaveItems &save) const { return &save == &old_ ? "- " : "+ "; }

  // Before the report's first line: the names, as given.
  void begin() {
    if (begun_)
      return;
    begun_ = true;
    for (const SaveItems *save : {&old_, &now_}) {
      out_.show(markOf(*save));
      out_.showName(save->name);
      out_.endLine();
    }
  }

  // A line of the report in up to three pieces.
  void line(std::string_view first, std::string_view second = {}, std::string_view third = {}) {
    begin();
    for (std::string_view piece : {first, second, third})
      out_.show(piece);
    out_.endLine();
  }

  // Before a side's first line: its name and the header line, marked so that the columns stand
  // under it.
  void beginSide(RosterSide side, bool &begun) {
    if (begun)
      return;
    begun = true;
    line(side == RosterSide::axis ? "AXIS" : "ALLIES");
    line("  ", headerLine);
  }

  // By unit number, each place whose line differs, as each file lists it (a place empty in one file
  // has no line from it); then the places whose lines are the same though their bytes are not.
  // A place whose records are the same, or that is empty in both, is left out.
  void writeSide(RosterSide side) {
    bool begun = false;
    std::array<std::uint16_t, unitsPerSide> others{};
    std::size_t otherCount = 0;
    for (std::uint16_t n = 1; n <= unitsPerSide; ++n) {
      const UnitRecord &oldRecord = old_.record(side, n);
      const UnitRecord &newRecord = now_.record(side, n);
      if (oldRecord == newRecord)
        continue;
      std::optional<ListingLine> oldLine = placeLine(oldRecord, old_.turn, n);
      std::optional<ListingLine> newLine = placeLine(newRecord, now_.turn, n);
      if (oldLine == newLine) {
        if (oldLine)
          others[otherCount++] = n;
        continue;
      }
      beginSide(side, begun);
      if (oldLine)
        line(markOf(old_), textOf(*oldLine));
      if (newLine)
        line(markOf(now_), textOf(*newLine));
    }
    if (otherCount == 0)
      return;
    beginSide(side, begun);
    std::size_t width = 0;
    for (std::uint16_t n : std::span(others).first(otherCount)) {
      std::array<char, 5> number{' '};
      putDigits(n, std::span(number).subspan(1));
      if (width == 0 || width + number.size() > reportWidth) {
        if (width > 0)
          out_.endLine();
        out_.show(otherBytes);
        width = otherBytes.size();
      }
      out_.show(textOf(number));
      width += number.size();
    }
    out_.endLine();
  }

  Report &out_;
  const SaveItems &old_;
  const SaveItems &now_;
  bool begun_ = false; // the names are written
};

// Both files read, then the report written: the exit code.
int compare(std::span<const std::string_view, 2> names) {
  SaveItems old{.name = names[0]};
  SaveItems now{.name = names[1]};
  for (SaveItems *save : {&old, &now}) {
    if (Trouble trouble = readSave(*save); !trouble.message.empty()) {
      reportTrouble(trouble);
      return exitTrouble;
    }
  }
  Report output(ReportStream::output);
  bool differs = ChangesReport(output, old, now).write();
  if (!output.flush())
    return exitTrouble;
  return differs ? exitDiffers : exitSame;
}

} // namespace

// The arguments: changesOption is the only option taken, and there must be two names.
void ChangesArguments::takeOption(std::string_view option) {
  if (option == changesOption)
    asked_ = true;
  else
    otherOption_ = true;
}

void ChangesArguments::takeName(std::string_view name) {
  if (nameCount_ < 2)
    names_[static_cast<std::size_t>(nameCount_)] = name;
  ++nameCount_;
}

// A signal that ends the run while the report waits for its output ends the process by that
// signal, as it ends a session.
int showChanges(const ChangesArguments &arguments) {
  prepareProcess();
  int exitCode = exitTrouble;
  std::optional<RunEnded> end = runUntilEnded([&] {
    if (arguments.otherOption_ || arguments.nameCount_ != 2)
      reportTrouble({refusal, {}, std::nullopt});
    else
      exitCode = compare(arguments.names_);
  });
  if (end) {
    endBySignal(end->signal);
    exitCode = end->exitCode;
  }
  return endProgram(exitCode);
}

} // namespace tsedit
