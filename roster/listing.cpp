// The roster listing: every unit of one side, to the screen page by page, or through the listing
// file to a disk file, the printer or the console.

#include "roster.h"

#include <algorithm>

namespace tsedit {

namespace {

constexpr std::size_t pageUnits = 20; // unit lines on a screen page

// A listing-file failure: its return code is the StatusWord of the last save-file operation,
// which the listing does not touch.
[[noreturn]] void reportListingError(Console &console, const CurrentUnit &unit,
                                     const ListingFile &listing, std::string_view message) {
  stopWithFileError(console, message, textOf(listing.name), textOf(listing.status),
                    unit.blocks.status());
}

void pause(Console &console) {
  console.showLine("PRESS ENTER TO CONTINUE");
  std::array<char, 1> ignored{};
  console.acceptField(ignored);
}

void writeLine(Console &console, const CurrentUnit &unit, ListingFile &listing,
               std::string_view line) {
  std::fill(std::copy(line.begin(), line.end(), listing.lineArea.begin()), listing.lineArea.end(),
            ' ');
  writeListingLine(listing);
  if (listing.status != listingOk)
    reportListingError(console, unit, listing, "ERROR WRITING FILE ");
}

// Asks for the listing file's name; Enter alone is the console. A name typed longer than the
// field is not taken for the file that its first 64 characters would name.
void askListingName(Console &console, ListingFile &listing) {
  listing.name.fill(' ');
  console.showLine("ENTER OUTPUT FILE NAME. PRN = PRINTER");
  listing.nameCut = !console.acceptName(listing.name);
  if (isBlank(listing.name)) {
    constexpr std::string_view console = "CON";
    std::copy(console.begin(), console.end(), listing.name.begin());
  }
}

} // namespace

ListingLine listingLine(const UnitRecord &record, std::uint8_t turn, std::uint16_t n) {
  ListingLine line;
  line.fill(' ');
  putDigits(n, std::span(line).first(4));
  auto name = record.begin() + at::name;
  std::copy(name, name + at::nameLength, line.begin() + 5);
  if (isDestroyed(record, turn)) {
    constexpr std::string_view destroyed = "DESTORYED";
    std::copy(destroyed.begin(), destroyed.end(), line.begin() + 26);
    return line;
  }
  const std::uint8_t values[] = {shownStrength(record, turn),
                                 record[at::am],
                                 record[at::en],
                                 record[at::sr],
                                 record[at::ex],
                                 record[at::ki],
                                 record[at::tr]};
  std::size_t column = 26;
  for (std::uint8_t value : values) {
    putDigits(value, std::span(line).subspan(column, 2));
    column += 3;
  }
  return line;
}

ListingLine listingLine(const CurrentUnit &unit, std::uint16_t n) {
  return listingLine(unit.record, unit.turn(), n);
}

void showUnitLine(Console &console, const CurrentUnit &unit, const ListingLine &line) {
  if (isDestroyed(unit.record, unit.turn())) {
    console.show(textOf(std::span(line).first(25)));
    console.showLine(" DESTROYED");
  } else {
    console.showLine(textOf(line));
  }
}

void listRoster(CurrentUnit &unit, ListingFile &listing, Console &console, RosterSide side) {
  console.showLine("WRITE TO A FILE Y OR N");
  std::array<char, 1> answer{};
  console.acceptField(answer);
  bool toFile = answer[0] == 'Y' || answer[0] == 'y';
  if (toFile) {
    askListingName(console, listing);
    openListing(listing);
    if (listing.status != listingOk)
      reportListingError(console, unit, listing, "ERROR OPENING FILE OUT ");
  }

  unsigned counter = 1; // two decimal digits: wraps from 99 to 00
  for (std::uint16_t n = 1; n <= unitsPerSide; ++n) {
    unit.readUnit(side, n);
    if (isEmptySlot(unit.record))
      continue;
    ListingLine line = listingLine(unit, n);
    if (toFile) {
      if (counter == 1)
        writeLine(console, unit, listing, headerLine);
      writeLine(console, unit, listing, textOf(line));
    } else {
      if (counter == 1)
        console.showLine(headerLine);
      showUnitLine(console, unit, line);
    }
    counter = (counter + 1) % 100;
    if (!toFile && counter == pageUnits + 1) {
      counter = 1;
      pause(console);
    }
  }

  if (toFile) {
    closeListing(listing);
    if (listing.status != listingOk)
      reportListingError(console, unit, listing, "ERROR CLOSING FILE ");
  }
  pause(console);
}

void closeListingIfOpen(ListingFile &listing) {
  if (listing.isOpen())
    closeListing(listing);
}

} // namespace tsedit
