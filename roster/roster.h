// The two rosters of unit records in the save file: where each record lies, the rules for its
// name and strength, the listing of a roster, and the change of one unit.
#pragma once

#include "savefile.h"
#include "services.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tsedit {

enum class RosterSide : std::uint8_t { axis, allies };

inline constexpr std::uint16_t unitsPerSide = 200;
inline constexpr std::size_t recordSize = 49;
using UnitRecord = std::array<std::uint8_t, recordSize>;

// The record's bytes that the editor interprets. Every other byte goes back as it came.
namespace at {
inline constexpr std::size_t name = 1; // 20 bytes; a shorter name ends at its first NUL
inline constexpr std::size_t nameLength = 20;
inline constexpr std::size_t tr = 24;
inline constexpr std::size_t strength = 32; // ST while the turn is not 0
inline constexpr std::size_t am = 37;
inline constexpr std::size_t en = 38;
inline constexpr std::size_t ex = 40;
inline constexpr std::size_t sr = 41;
inline constexpr std::size_t strengthAtTurn0 = 46; // ST while the turn is 0
inline constexpr std::size_t ki = 47;
} // namespace at

// The two rosters are interleaved: axis unit 1, allied unit 1, axis unit 2, ... every 98 bytes,
// from 24006 bytes before the end of the file. Unsigned and wrapping, like every distance from
// the end.
FileOffset unitOffset(std::uint64_t fileSize, RosterSide side, std::uint16_t n);

// The name as shown: from its first NUL on, every name byte is a space.
void applyNameDisplayRule(UnitRecord &record);
// The name as stored: trailing bytes of 32 or less become NULs, down to the second byte.
void applyNameStorageRule(UnitRecord &record);

// The record rules, functions of the record alone and of the turn, which selects the byte that
// holds the strength.
bool isEmptySlot(const UnitRecord &record);
std::size_t strengthByte(std::uint8_t turn);
std::uint8_t shownStrength(const UnitRecord &record, std::uint8_t turn); // 0 to 99
inline bool isDestroyed(const UnitRecord &record, std::uint8_t turn) {
  return shownStrength(record, turn) == 0;
}

// The one unit record in memory, in its 49-byte form, and where it was read from: every readUnit
// replaces it.
class CurrentUnit {
public:
  explicit CurrentUnit(SaveBlocks &blocks);

  void readUnit(RosterSide side, std::uint16_t n);
  void writeUnit();                                 // back to where the last readUnit read it
  std::uint8_t turn() const { return blocks.turn; } // the current turn, as the header holds it

  std::span<char, at::nameLength> name();
  std::uint8_t &strengthInUse(); // the strength byte that shownStrength reads

  UnitRecord record{};
  SaveBlocks &blocks;

private:
  FileOffset readFrom_ = 0;
};

inline constexpr std::size_t listingWidth = 46;
using ListingLine = std::array<char, listingWidth>;
inline constexpr std::string_view headerLine = "#### NAME                 ST AM EN SR EX KI TR";
static_assert(headerLine.size() == listingWidth);

// Unit n's line in the listing columns, from a record in its display form (as readUnit leaves
// it) at the turn given; for a destroyed unit, the listing file's destroyed form.
ListingLine listingLine(const UnitRecord &record, std::uint8_t turn, std::uint16_t n);
// The same for the current unit at the current turn.
ListingLine listingLine(const CurrentUnit &unit, std::uint16_t n);

// The unit's line on the screen: the listing line, or for a destroyed unit its number and name
// followed by " DESTROYED".
void showUnitLine(Console &console, const CurrentUnit &unit, const ListingLine &line);

void listRoster(CurrentUnit &unit, ListingFile &listing, Console &console, RosterSide side);
void closeListingIfOpen(ListingFile &listing);
void changeUnits(CurrentUnit &unit, Console &console, RosterSide side);

} // namespace tsedit
