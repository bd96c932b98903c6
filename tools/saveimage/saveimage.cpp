/*
 * Turns a SaveFile description into a byte image and writes it to disk. build fills the image with
 * seeded noise, then the setters overwrite known fields, so bytes they leave alone keep their
 * noise. Everything but the title is placed by its distance from the end.
 */
#include "saveimage.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace saveimage {

Image &Image::title(std::string_view text) {
  for (std::size_t i = 0; i < layout::titleWidth; ++i)
    bytes.at(layout::titleOffset + i) = i < text.size() ? text[i] : ' ';
  return *this;
}

Image &Image::turn(std::uint8_t value) {
  bytes.at(bytes.size() - layout::turnDistance) = value;
  return *this;
}

Image &Image::prestige(std::uint16_t value) {
  // Low byte first: 1250 is stored as 226, then 4.
  bytes.at(bytes.size() - layout::prestigeDistance) = static_cast<std::uint8_t>(value & 0xff);
  bytes.at(bytes.size() - layout::prestigeDistance + 1) = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

std::uint8_t *Image::record(Side side, int n) {
  // In a 40960-byte image, axis unit 1 starts at 16954 and allied unit 1 at 17003.
  std::uint64_t offset = unitOffset(bytes.size(), side, n);
  if (offset + recordSize > bytes.size())
    throw std::out_of_range("unit beyond the image");
  return bytes.data() + offset;
}

Image &Image::unit(Side side, int n, const Unit &unit) {
  std::uint8_t *r = record(side, n);
  // A name of 20 bytes or more leaves no NUL, and the excess is dropped.
  for (std::size_t i = 0; i < at::nameWidth; ++i) {
    r[at::name + i] = i < unit.name.size() ? static_cast<std::uint8_t>(unit.name[i]) : 0;
  }
  r[at::st] = unit.st;
  r[at::am] = unit.am;
  r[at::en] = unit.en;
  r[at::sr] = unit.sr;
  r[at::ex] = unit.ex;
  r[at::ki] = unit.ki;
  r[at::tr] = unit.tr;
  r[at::st0] = unit.st0;
  return *this;
}

void Image::write(const std::string &path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

void scramble(std::vector<std::uint8_t> &bytes, std::uint32_t seed) {
  // The + 1 keeps seed 0 from giving a zero state, which the shifts and xors could never leave.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t &b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state);
  }
}

Image build(const SaveFile &file) {
  Image image(file.size);
  scramble(image.bytes, file.seed);
  image.title(file.title).turn(file.turn).prestige(file.prestige);
  if (file.emptyRosters) {
    // Clears only the first name byte of each slot, before the units go in, or their names would
    // be cut to nothing.
    for (int n = 1; n <= layout::unitsPerSide; ++n) {
      image.record(Side::axis, n)[at::name] = 0;
      image.record(Side::allies, n)[at::name] = 0;
    }
  }
  for (const Placed &placed : file.units)
    image.unit(placed.side, placed.n, placed.unit);
  return image;
}

} // namespace saveimage
