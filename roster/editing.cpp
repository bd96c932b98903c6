// The change of one unit at a time: its line is shown in the listing columns, then its name and
// its seven values are overtyped in entry fields that lie over that line, and the record goes
// back to the save file at once.

#include "roster.h"

namespace tsedit {

namespace {

// The value entries after the name, in the order they are taken, with the column each stands at
// on line 24 (the line of the unit shown just before) and the record byte it changes. ST goes
// through a work value, stored in whichever strength byte the current turn selects.
struct ValueEntry {
  std::string_view position;
  std::size_t offset; // 0 for the ST work value
};

constexpr ValueEntry valueEntries[] = {
    {"2427", 0},      {"2430", at::am}, {"2433", at::en}, {"2436", at::sr},
    {"2439", at::ex}, {"2442", at::ki}, {"2445", at::tr},
};

// The two characters of a digit entry, each by its low four bits (a space counts as 0).
std::uint8_t entryValue(const std::array<char, 2> &entry) {
  unsigned tens = static_cast<unsigned char>(entry[0]) & 0x0f;
  unsigned units = static_cast<unsigned char>(entry[1]) & 0x0f;
  return static_cast<std::uint8_t>((tens * 10 + units) % 100);
}

void editUnit(CurrentUnit &unit, Console &console) {
  console.positionCursor("2406");
  console.acceptAt(textField20, unit.name());
  std::uint8_t strength = shownStrength(unit.record, unit.turn());
  for (const ValueEntry &entry : valueEntries) {
    std::uint8_t &value = entry.offset == 0 ? strength : unit.record[entry.offset];
    console.positionCursor(entry.position);
    std::array<char, 2> field{};
    putDigits(value, field);
    console.acceptAt(digitField2, field);
    value = entryValue(field);
  }
  unit.strengthInUse() = strength;
  unit.writeUnit();
}

} // namespace

void changeUnits(CurrentUnit &unit, Console &console, RosterSide side) {
  for (;;) {
    console.showLine("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT ");
    std::array<char, 4> typed{};
    console.acceptField(typed);
    std::array<char, 4> number{};
    toNumber(textOf(typed), number);
    std::uint32_t n = valueOf(textOf(number));
    if (n == 0)
      return;
    if (n > unitsPerSide) {
      console.showLine("MUST BE BETWEEN 1 AND 200");
      continue;
    }
    unit.readUnit(side, static_cast<std::uint16_t>(n));
    if (isEmptySlot(unit.record)) {
      console.showLine("NO TROOP AT THAT NUMBER");
      continue;
    }
    console.showLine(headerLine);
    ListingLine line = listingLine(unit, static_cast<std::uint16_t>(n));
    showUnitLine(console, unit, line);
    if (isDestroyed(unit.record, unit.turn()))
      continue; // never offered for change
    editUnit(unit, console);
    console.showLine(" ");
    console.showLine("UNIT CHANGED");
  }
}

} // namespace tsedit
