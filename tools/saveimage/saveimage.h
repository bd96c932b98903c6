// Builds save files for the tests, the benchmarks and the demo: a byte image of a chosen size with
// the header items and unit records placed where the editor looks for them.
#pragma once

#include "layout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace saveimage {

using layout::Side;

struct Unit {
  std::string_view name; // up to 20 bytes; a shorter name ends at a NUL
  std::uint8_t st = 50;  // the strength byte (used while the turn is not 0)
  std::uint8_t am = 0, en = 0, sr = 0, ex = 0, ki = 0, tr = 0;
  std::uint8_t st0 = 50; // the strength byte used while the turn is 0
};

namespace at = layout::at;
using layout::recordSize;
using layout::unitOffset;

struct Image {
  std::vector<std::uint8_t> bytes;

  explicit Image(std::size_t size, std::uint8_t fill = 0) : bytes(size, fill) {}

  Image &title(std::string_view text); // 44 bytes at offset 1, padded with spaces
  Image &turn(std::uint8_t value);
  Image &prestige(std::uint16_t value);
  Image &unit(Side side, int n, const Unit &unit);
  std::uint8_t *record(Side side, int n); // the 49 bytes of a unit

  void write(const std::string &path) const;
};

// Fills bytes with a reproducible pseudo-random pattern, so that every byte the editor must
// leave alone has a value of its own.
void scramble(std::vector<std::uint8_t> &bytes, std::uint32_t seed);

// A unit in its slot of a roster.
struct Placed {
  Side side;
  int n; // 1 to 200
  Unit unit;
};

// A save file as the tests, the benchmarks and the demo make one: scrambled bytes, the header
// items, both rosters emptied or left scrambled, and the units placed in them.
struct SaveFile {
  std::size_t size = 30000;
  std::uint32_t seed = 0; // of the scrambled bytes
  std::string_view title;
  std::uint8_t turn = 4;
  std::uint16_t prestige = 500;
  bool emptyRosters = false; // every slot of both rosters empty before the units go in
  std::vector<Placed> units = {};
};

Image build(const SaveFile &file);

} // namespace saveimage
