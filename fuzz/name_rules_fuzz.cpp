// The name rules on any record: the display rule leaves no NUL in the name and keeps the bytes
// before the first one; the storage rule ends the name in NULs from its last byte above 32 and
// touches nothing else; both touch no byte outside the name, and applying either twice changes
// nothing more. A name read, written back unchanged and read again shows the same unit or the
// same empty slot.
#include "roster.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using tsedit::UnitRecord;
namespace at = tsedit::at;

void require(bool holds, const char *what) {
  if (!holds) {
    std::fprintf(stderr, "name rules: %s\n", what);
    std::abort();
  }
}

bool sameOutsideName(const UnitRecord &a, const UnitRecord &b, std::size_t first) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    bool name = i >= first && i < at::name + at::nameLength;
    if (!name && a[i] != b[i])
      return false;
  }
  return true;
}

} // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  UnitRecord stored{};
  std::copy_n(data, std::min(size, stored.size()), stored.begin());
  const std::size_t nameEnd = at::name + at::nameLength;

  UnitRecord shown = stored;
  tsedit::applyNameDisplayRule(shown);
  require(sameOutsideName(stored, shown, at::name), "display: a byte outside the name changed");
  auto nul = std::find(stored.begin() + at::name, stored.begin() + nameEnd, 0);
  auto kept = static_cast<std::size_t>(nul - stored.begin());
  require(std::equal(stored.begin() + at::name, nul, shown.begin() + at::name),
          "display: a byte before the first NUL changed");
  require(std::all_of(shown.begin() + static_cast<std::ptrdiff_t>(kept), shown.begin() + nameEnd,
                      [](std::uint8_t c) { return c == ' '; }),
          "display: the name does not end in spaces from its first NUL");
  UnitRecord shownTwice = shown;
  tsedit::applyNameDisplayRule(shownTwice);
  require(shownTwice == shown, "display: a second application changed the name");

  UnitRecord written = shown;
  tsedit::applyNameStorageRule(written);
  require(sameOutsideName(shown, written, at::name + 1),
          "storage: a byte outside positions 2 to 20 changed");
  std::size_t last = nameEnd - 1; // the last byte above 32 among positions 2 to 20, or 1
  while (last > at::name && shown[last] <= 32)
    --last;
  for (std::size_t i = at::name + 1; i < nameEnd; ++i) {
    require(i <= last ? written[i] == shown[i] : written[i] == 0,
            "storage: not NULs after the last byte above 32, and the rest as it was");
  }
  UnitRecord writtenTwice = written;
  tsedit::applyNameStorageRule(writtenTwice);
  require(writtenTwice == written, "storage: a second application changed the name");

  UnitRecord readAgain = written;
  tsedit::applyNameDisplayRule(readAgain);
  require(tsedit::isEmptySlot(readAgain) == tsedit::isEmptySlot(shown),
          "a name written back unchanged turns a unit into an empty slot or back");
  return 0;
}
