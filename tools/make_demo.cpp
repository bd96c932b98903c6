// Writes the demo save file: an invented scenario with an axis roster of two screen pages, a short
// allied one, some units destroyed, a turn and a prestige. Usage: make_demo [--] PATH
#include "arguments.h"
#include "saveimage.h"

#include <string>

using saveimage::Side;
using saveimage::Unit;

int main(int argc, char **argv) {
  const arguments::Given given = arguments::read(
      argc, argv, "usage: make_demo [--] PATH   (writes the demo save file)\n", {}, 1, 1);
  saveimage::SaveFile file{.size = 40960,
                           .seed = 1944,
                           .title = "DEMO CAMPAIGN THE VALLEY OF KOLVIK, SPRING",
                           .turn = 7,
                           .prestige = 1250,
                           .emptyRosters = true, // every slot empty first
                           .units = {}};
  // The axis fills more than a screen page (20 units), with an empty slot at 13 and three units
  // destroyed: 4, 17, and 7, whose strength of 100 shows as 00.
  const Unit axis[] = {
      {"1ST GRENADIER BN", 87, 12, 40, 3, 15, 2, 6, 90},
      {"2ND GRENADIER BN", 64, 8, 22, 5, 9, 4, 6, 90},
      {"3RD GRENADIER BN", 71, 10, 35, 4, 12, 3, 6, 90},
      {"HEAVY MORTAR CO", 0, 0, 0, 0, 0, 0, 1, 80},
      {"ASSAULT GUN BTY", 45, 20, 31, 7, 11, 9, 8, 70},
      {"RECON TROOP", 99, 5, 60, 12, 30, 0, 10, 99},
      {"FIELD ARTILLERY", 100, 14, 18, 2, 6, 6, 3, 100},
      {"PIONEER PLATOON", 33, 3, 25, 1, 4, 1, 5, 60},
      {"SIGNALS COY", 52, 2, 30, 6, 8, 0, 4, 55},
      {"MOUNTAIN RIFLES", 80, 11, 45, 9, 21, 5, 7, 85},
      {"FLAK BATTERY", 58, 24, 20, 3, 10, 7, 8, 60},
      {"SUPPLY COLUMN", 40, 30, 50, 0, 2, 0, 2, 45},
      {"", 0, 0, 0, 0, 0, 0, 0, 0}, // slot 13 stays empty
      {"MOTOR RIFLE BN", 76, 13, 55, 8, 17, 6, 9, 80},
      {"ANTITANK CO", 62, 18, 28, 5, 14, 12, 7, 65},
      {"PANZER COY A", 90, 22, 38, 10, 26, 15, 12, 95},
      {"PANZER COY B", 0, 0, 0, 0, 0, 0, 12, 95},
      {"ENGINEER BN", 68, 6, 33, 4, 13, 2, 6, 70},
      {"BRIDGING CO", 35, 1, 20, 2, 5, 0, 3, 40},
      {"MEDICAL COY", 30, 0, 25, 1, 3, 0, 1, 30},
      {"SKI PATROL", 44, 7, 65, 11, 19, 3, 9, 50},
      {"ROCKET BTY", 55, 26, 24, 6, 9, 8, 9, 60},
      {"HQ GUARD COY", 82, 9, 30, 7, 22, 4, 8, 85},
      {"CAVALRY SQN", 60, 8, 70, 14, 16, 5, 10, 65},
      {"LIGHT TANK PLT", 73, 15, 42, 9, 18, 7, 11, 75},
      {"RESERVE BN", 95, 10, 20, 2, 1, 0, 4, 95},
  };
  int n = 1;
  for (const Unit &unit : axis) {
    if (!unit.name.empty())
      file.units.push_back({Side::axis, n, unit});
    ++n;
  }
  const Unit allies[] = {
      {"KOLVIK RIFLES", 75, 10, 35, 6, 20, 3, 7, 80},
      {"HILL GUARDS", 0, 0, 0, 0, 0, 0, 2, 90},
      {"VALLEY LANCERS", 58, 9, 44, 8, 13, 7, 9, 60},
      {"1ST TANK SQN", 92, 16, 28, 4, 25, 11, 12, 95},
      {"MILITIA COY", 21, 2, 10, 0, 1, 0, 1, 40},
  };
  n = 1;
  for (const Unit &unit : allies)
    file.units.push_back({Side::allies, n++, unit});
  saveimage::build(file).write(std::string(given.names.front()));
  return 0;
}
