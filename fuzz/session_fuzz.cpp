// A whole session, run in this process, typed by the fuzzer: the input is everything typed, one
// answer a line, against a save file GAME.SV1 of 30000 bytes in a folder of its own, which is the
// working directory. The file's bytes are put back before every input.
//
// After every session: the exit code is 0 or 255; no descriptor is left open; and unless the
// session replaced the file (a listing onto it while another file was open), the file keeps its
// length and every byte outside the prestige, the turn and the unit records, and every unit
// record that changed holds values of 0 to 99 and a name stored by the storage rule.
//
// A slash typed becomes an underscore, so that every name stays inside the folder; the search
// path is the folder too, so that "PRN" finds no spooler.
#include "inprocess.h"
#include "saveimage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t fileSize = 30000;
using layout::recordSize;
constexpr std::size_t rosterStart = fileSize - layout::axisDistance;
constexpr std::size_t rosterEnd = fileSize - layout::rosterEndDistance;
constexpr std::size_t turnAt = fileSize - layout::turnDistance;
constexpr std::size_t prestigeAt = fileSize - layout::prestigeDistance;

void require(bool holds, const char *what) {
  if (!holds) {
    std::fprintf(stderr, "session: %s\n", what);
    std::abort();
  }
}

std::string folder;
std::vector<std::uint8_t> original;

void removeFolder() {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// The save file: scrambled bytes, a header, and some units of each side worth changing.
std::vector<std::uint8_t> makeSaveFile() {
  saveimage::SaveFile file{
      .size = fileSize, .seed = 1994, .title = "FUZZED CAMPAIGN", .turn = 3, .prestige = 4321};
  for (int n = 1; n <= 12; ++n) {
    std::uint8_t v = static_cast<std::uint8_t>(n * 11);
    file.units.push_back({saveimage::Side::axis, n, {"AXIS UNIT", v, v, v, v, v, v, v, v}});
    file.units.push_back({saveimage::Side::allies, n, {"ALLIED UNIT", v, v, v, v, v, v, v, v}});
  }
  saveimage::Image image = saveimage::build(file);
  image.record(saveimage::Side::axis, 13)[saveimage::at::name] = 0; // an empty slot
  return image.bytes;
}

// GAME.SV1 as it was, and nothing else in the folder.
void resetFolder() {
  for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "GAME.SV1")
      fs::remove_all(entry.path());
  }
  int fd = ::open("GAME.SV1", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  require(fd >= 0, "cannot write the save file");
  require(::write(fd, original.data(), original.size()) == static_cast<ssize_t>(original.size()),
          "cannot write the save file");
  ::close(fd);
}

bool isValueByte(std::size_t at) {
  namespace item = layout::at;
  return at == item::tr || at == item::st || at == item::am || at == item::en || at == item::ex ||
         at == item::sr || at == item::st0 || at == item::ki;
}

void checkSaveFile() {
  std::vector<std::uint8_t> now(fileSize + 1);
  int fd = ::open("GAME.SV1", O_RDONLY | O_CLOEXEC);
  require(fd >= 0, "the save file is gone");
  ssize_t got = ::read(fd, now.data(), now.size());
  ::close(fd);
  std::string_view start(reinterpret_cast<const char *>(now.data()), 9);
  bool listing = got == 0 || start == "#### NAME"; // its first line; none for an empty roster
  if (got != static_cast<ssize_t>(fileSize) && listing)
    return; // replaced by a listing
  require(got == static_cast<ssize_t>(fileSize), "the save file changed its length");
  for (std::size_t at = 0; at < fileSize; ++at) {
    bool item = (at >= rosterStart && at < rosterEnd) || at == turnAt || at == prestigeAt ||
                at == prestigeAt + 1;
    require(item || now[at] == original[at], "a byte outside the items changed");
  }
  for (std::size_t record = rosterStart; record < rosterEnd; record += recordSize) {
    if (std::equal(now.begin() + static_cast<std::ptrdiff_t>(record),
                   now.begin() + static_cast<std::ptrdiff_t>(record + recordSize),
                   original.begin() + static_cast<std::ptrdiff_t>(record)))
      continue;
    // A written record: the values of its write are 0 to 99 (a strength byte that the write did
    // not use keeps what it held), the bytes between the items are as they were.
    for (std::size_t i = 0; i < recordSize; ++i) {
      std::uint8_t before = original[record + i], after = now[record + i];
      bool name = i >= layout::at::name && i < layout::at::name + layout::at::nameWidth;
      if (isValueByte(i))
        require(after <= 99 || after == before, "a value above 99 written");
      else if (!name)
        require(after == before, "a byte between the items of a record changed");
    }
    std::size_t last = 20;
    while (last > 1 && now[record + last] == 0)
      --last;
    require(last == 1 || now[record + last] > 32, "a name not stored by the storage rule");
  }
}

} // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
  std::string pattern = base + "/tsedit-fuzz-XXXXXX";
  require(::mkdtemp(pattern.data()) != nullptr, "cannot make the folder");
  folder = pattern;
  std::atexit(removeFolder);
  require(::chdir(folder.c_str()) == 0, "cannot enter the folder");
  ::setenv("PATH", folder.c_str(), 1);
  original = makeSaveFile();
  return 0;
}

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  resetFolder();
  std::string typed(reinterpret_cast<const char *>(data), size);
  std::replace(typed.begin(), typed.end(), '/', '_');
  int descriptors = inprocess::openDescriptors();
  inprocess::Outcome outcome = inprocess::run(typed);
  require(outcome.exitCode == 0 || outcome.exitCode == 255, "an exit code other than 0 or 255");
  require(inprocess::openDescriptors() == descriptors, "a descriptor left open");
  checkSaveFile();
  return 0;
}
