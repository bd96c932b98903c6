#include "roster.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace tsedit;

TEST(UnitOffset, InterleavesTheRostersFromTheEnd) {
  struct {
    RosterSide side;
    std::uint16_t n;
    FileOffset expected;
  } const cases[] = {{RosterSide::axis, 1, 75994},
                     {RosterSide::allies, 1, 76043},
                     {RosterSide::axis, 200, 95496},
                     {RosterSide::allies, 200, 95545}};
  for (const auto &c : cases)
    EXPECT_EQ(unitOffset(100000, c.side, c.n), c.expected);
  EXPECT_EQ(unitOffset(100, RosterSide::axis, 1), FileOffset{100} - layout::axisDistance); // wraps
}

UnitRecord withName(std::initializer_list<std::uint8_t> name) {
  UnitRecord record{};
  record.fill(0xa5);
  std::fill_n(record.begin() + at::name, at::nameLength, 0);
  std::copy(name.begin(), name.end(), record.begin() + at::name);
  return record;
}

std::string nameOf(const UnitRecord &record) {
  return std::string(reinterpret_cast<const char *>(record.data() + at::name), at::nameLength);
}

TEST(NameRules, ShowUpToTheFirstNulAndStoreTrailingBlanksAsNul) {
  UnitRecord record = withName({'A', 'B', 'C', 0, 'X', 'Y', 'Z'});
  applyNameDisplayRule(record);
  EXPECT_EQ(nameOf(record), "ABC                 ");
  applyNameStorageRule(record);
  EXPECT_EQ(nameOf(record), std::string("ABC") + std::string(17, '\0'));
  EXPECT_EQ(record[0], 0xa5); // the bytes around the name are not touched
  EXPECT_EQ(record[21], 0xa5);

  UnitRecord blank = withName({});
  std::fill_n(blank.begin() + at::name, at::nameLength, ' ');
  applyNameStorageRule(blank);
  EXPECT_EQ(nameOf(blank), std::string(" ") + std::string(19, '\0'));

  UnitRecord controls = withName({'A', 'B', 'C', ' ', 1, ' ', ' '});
  std::fill(controls.begin() + at::name + 7, controls.begin() + at::name + 20, ' ');
  applyNameStorageRule(controls);
  EXPECT_EQ(nameOf(controls), std::string("ABC") + std::string(17, '\0'));

  UnitRecord full = withName({});
  std::fill_n(full.begin() + at::name, at::nameLength, 'Q');
  applyNameDisplayRule(full);
  applyNameStorageRule(full);
  EXPECT_EQ(nameOf(full), std::string(20, 'Q'));
}

// A unit record in memory, with the turn that selects its strength byte.
class Units : public ::testing::Test {
protected:
  StatusWord status = 0;
  int nowhere = ::open("/dev/null", O_RDWR);
  Console console{{nowhere, nowhere}};
  SaveFile file;
  SaveBlocks blocks{console, file, status};
  tsedit::CurrentUnit units{blocks};
  ~Units() override { ::close(nowhere); }

  void name(std::initializer_list<std::uint8_t> bytes) {
    units.record = withName(bytes);
    applyNameDisplayRule(units.record);
  }
};

TEST_F(Units, OnlyTheFirstNonSpaceByteDecidesAnEmptySlot) {
  struct {
    std::initializer_list<std::uint8_t> name;
    bool empty;
  } const cases[] = {
      {{}, true},               // 20 NULs
      {{' ', ' ', ' '}, true},  // spaces, then NULs
      {{5, 'A', 'B'}, true},    // a control code first
      {{' ', 5, 'A'}, true},    //
      {{233}, false},           // a byte above 127
      {{'!'}, false},           //
      {{' ', ' ', 'Z'}, false}, //
  };
  for (const auto &c : cases) {
    name(c.name);
    EXPECT_EQ(isEmptySlot(units.record), c.empty);
  }
  units.record = withName({});
  std::fill_n(units.record.begin() + at::name, 19, ' ');
  units.record[at::name + 19] = 'K';
  EXPECT_FALSE(isEmptySlot(units.record));
}

TEST_F(Units, TheTurnSelectsTheStrengthByte) {
  units.record[at::strength] = 115;
  units.record[at::strengthAtTurn0] = 100;
  blocks.turn = 3;
  EXPECT_EQ(shownStrength(units.record, blocks.turn), 15);
  EXPECT_FALSE(isDestroyed(units.record, blocks.turn));
  blocks.turn = 0;
  EXPECT_EQ(shownStrength(units.record, blocks.turn), 0);
  EXPECT_TRUE(isDestroyed(units.record, blocks.turn));
  for (std::uint8_t source : {0, 100, 200}) {
    units.record[at::strengthAtTurn0] = source;
    EXPECT_TRUE(isDestroyed(units.record, blocks.turn)) << int(source);
  }
}

TEST_F(Units, TheListingLineShowsEveryValueModulo100) {
  name({'T', 'I', 'G', 'E', 'R'});
  blocks.turn = 1;
  units.record[at::strength] = 250;
  units.record[at::am] = 7;
  units.record[at::en] = 150;
  units.record[at::sr] = 41;
  units.record[at::ex] = 40;
  units.record[at::ki] = 123;
  units.record[at::tr] = 200;
  ListingLine line = listingLine(units, 12);
  EXPECT_EQ(std::string(line.data(), line.size()),
            "0012 TIGER                50 07 50 41 40 23 00");
  units.record[at::strength] = 100;
  line = listingLine(units, 200);
  EXPECT_EQ(std::string(line.data(), line.size()),
            "0200 TIGER                DESTORYED           ");
}

} // namespace

namespace {

TEST(ListingFile, ClosingIfOpenWritesOutWhatIsHeldAndOnlyOnce) {
  support::Workspace workspace;
  int nowhere = ::open("/dev/null", O_RDWR);
  {
    tsedit::Console console({nowhere, nowhere});
    tsedit::ListingFile listing(console);
    tsedit::closeListingIfOpen(listing); // closed: nothing happens
    EXPECT_EQ(listing.status, tsedit::listingOk);
    std::string name = workspace.path("OUT.TXT");
    std::copy(name.begin(), name.end(), listing.name.begin());
    tsedit::openListing(listing);
    ASSERT_EQ(listing.status, tsedit::listingOk);
    std::copy(tsedit::headerLine.begin(), tsedit::headerLine.end(), listing.lineArea.begin());
    tsedit::writeListingLine(listing);
    EXPECT_EQ(workspace.get("OUT.TXT").size(), 0u); // held in the buffer
    tsedit::closeListingIfOpen(listing);
    EXPECT_FALSE(listing.isOpen());
    std::string expected = std::string(tsedit::headerLine) + "\r\n";
    EXPECT_EQ(workspace.get("OUT.TXT"), support::Bytes(expected.begin(), expected.end()));
  }
  ::close(nowhere);
}

} // namespace
