// Builds save files for the tests and the demo: a byte image of a chosen size with the header
// items and unit records placed where the editor looks for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace saveimage {

enum class Side { axis, allies };

struct Unit {
  std::string_view name; // up to 20 bytes; a shorter name ends at a NUL
  std::uint8_t st = 50;  // the strength byte (used while the turn is not 0)
  std::uint8_t am = 0, en = 0, sr = 0, ex = 0, ki = 0, tr = 0;
  std::uint8_t st0 = 50; // the strength byte used while the turn is 0
};

// Record offsets of the unit's bytes.
namespace at {
constexpr std::size_t name = 1, tr = 24, st = 32, am = 37, en = 38, ex = 40, sr = 41, st0 = 46,
                      ki = 47;
}
constexpr std::size_t recordSize = 49;

constexpr std::uint64_t prestigeDistance = 3751;
constexpr std::uint64_t turnDistance = 4134;

std::uint64_t unitOffset(std::uint64_t size, Side side, int n);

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

} // namespace saveimage
