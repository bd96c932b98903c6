// Writes the demo save file: an invented scenario with both rosters partly filled, some units
// destroyed, a turn and a prestige. Usage: make_demo PATH
#include "saveimage.h"

#include <cstdio>

using saveimage::Side;
using saveimage::Unit;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo PATH\n");
    return 2;
  }
  saveimage::Image image(40960);
  saveimage::scramble(image.bytes, 1944);
  for (int n = 1; n <= 200; ++n) { // every slot empty first
    image.record(Side::axis, n)[saveimage::at::name] = 0;
    image.record(Side::allies, n)[saveimage::at::name] = 0;
  }
  image.title("DEMO CAMPAIGN THE VALLEY OF KOLVIK, SPRING").turn(7).prestige(1250);
  const Unit axis[] = {
      {"1ST GRENADIER BN", 87, 12, 40, 3, 15, 2, 6, 90},
      {"2ND GRENADIER BN", 64, 8, 22, 5, 9, 4, 6, 90},
      {"HEAVY MORTAR CO", 0, 0, 0, 0, 0, 0, 1, 80},
      {"ASSAULT GUN BTY", 45, 20, 31, 7, 11, 9, 8, 70},
      {"RECON TROOP", 99, 5, 60, 12, 30, 0, 10, 99},
      {"FIELD ARTILLERY", 100, 14, 18, 2, 6, 6, 3, 100},
      {"PIONEER PLATOON", 33, 3, 25, 1, 4, 1, 5, 60},
  };
  int n = 1;
  for (const Unit &unit : axis) {
    image.unit(Side::axis, n, unit);
    n += 2;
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
    image.unit(Side::allies, n++, unit);
  image.write(argv[1]);
  return 0;
}
