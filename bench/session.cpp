#include "session.h"

#include <algorithm>
#include <vector>

namespace session {

namespace {

std::string digits(int value, int width) {
  std::string text = std::to_string(value);
  return std::string(static_cast<std::size_t>(std::max(0, width - int(text.size()))), '0') + text;
}

} // namespace

saveimage::Image saveImage() {
  static std::vector<std::string> names; // the image's units refer to their names
  names.clear();
  names.reserve(2 * layout::unitsPerSide);
  saveimage::SaveFile file{.size = saveSize,
                           .seed = 1944,
                           .title = "BENCHMARK CAMPAIGN OF THE FOUR HUNDRED UNITS",
                           .units = {}};
  for (int n = 1; n <= layout::unitsPerSide; ++n) {
    for (layout::Side side : {layout::Side::axis, layout::Side::allies}) {
      names.push_back((side == layout::Side::axis ? "AXIS UNIT " : "ALLIED UNIT ") +
                      std::to_string(n));
      auto v = static_cast<std::uint8_t>(n % 90 + 1);
      file.units.push_back({side, n, {names.back(), v, v, v, v, v, v, v, v}});
    }
  }
  return saveimage::build(file);
}

std::string keys(const std::string &saveName) {
  std::string script = saveName + "\n";
  for (int round = 0; round < listingRounds; ++round) {
    script += "3\nY\n" + std::string(axisListing) + "\n\n";
    script += "4\nY\n" + std::string(alliedListing) + "\n\n";
  }
  for (layout::Side side : {layout::Side::axis, layout::Side::allies}) {
    script += side == layout::Side::axis ? "5\n" : "6\n";
    for (const Change &change : changes) {
      if (change.side != side)
        continue;
      script += std::to_string(change.n) + "\n";
      script += "CHANGED " + digits(change.n, 3) + "\n"; // the name
      for (int value : {45, 12, 33, 7, 21, 3, 11})       // ST AM EN SR EX KI TR
        script += std::to_string(value) + "\n";
    }
    script += "0\n";
  }
  script += "2\n" + std::to_string(newTurn) + "\n";
  script += "1\n" + std::to_string(newPrestige) + "\n";
  script += "9\n";
  return script;
}

std::string openAndQuit(const std::string &saveName) { return saveName + "\n9\n"; }

std::string editKeys(const std::string &saveName, int edits) {
  std::string script = saveName + "\n";
  for (int block = 0; block < edits / 100; ++block) {
    script += block % 2 == 0 ? "5\n" : "6\n";
    for (int k = 0; k < 100; ++k) {
      int n = 1 + (block * 100 + k) % layout::unitsPerSide;
      script += std::to_string(n) + "\nEDITED " + digits(k, 3) + "\n45\n12\n33\n7\n21\n3\n11\n";
    }
    script += "0\n";
  }
  return script + "9\n";
}

} // namespace session
