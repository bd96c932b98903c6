// The floor of the benchmark session: the same file transfers that the editor makes for it, and
// nothing else. It takes the save file's size from one stat, reads the header (3 preads), lists
// each roster five times (200 preads, then the listing's bytes in 4096-byte writes to a new
// file), changes fifty units (pread, pwrite, fdatasync each), then the turn and the prestige
// (pwrite, fdatasync each). It writes back the bytes it read, so the file keeps its state.
//
// Usage: floor SAVEFILE AXIS_LISTING_BYTES ALLIED_LISTING_BYTES
#include "plan.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what) {
  std::perror(what);
  std::exit(1);
}

void readAt(int fd, std::uint8_t *bytes, std::size_t count, std::uint64_t offset) {
  if (::pread(fd, bytes, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count))
    fail("pread");
}

void writeAt(int fd, const std::uint8_t *bytes, std::size_t count, std::uint64_t offset) {
  if (::pwrite(fd, bytes, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count))
    fail("pwrite");
  if (::fdatasync(fd) != 0)
    fail("fdatasync");
}

void list(int save, std::uint64_t size, plan::Side side, std::string_view name, std::size_t bytes) {
  std::array<std::uint8_t, plan::recordSize> record{};
  int out = ::open(std::string(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0)
    fail("open listing");
  for (int n = 1; n <= plan::unitsPerSide; ++n)
    readAt(save, record.data(), record.size(), plan::unitOffset(size, side, n));
  static const std::array<char, plan::listingBlock> block{};
  while (bytes > 0) {
    std::size_t part = bytes < block.size() ? bytes : block.size();
    if (::write(out, block.data(), part) != static_cast<ssize_t>(part))
      fail("write listing");
    bytes -= part;
  }
  if (::close(out) != 0)
    fail("close listing");
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor SAVEFILE AXIS_LISTING_BYTES ALLIED_LISTING_BYTES\n");
    return 2;
  }
  std::size_t axisBytes = std::strtoul(argv[2], nullptr, 10);
  std::size_t alliedBytes = std::strtoul(argv[3], nullptr, 10);
  struct stat info {};
  if (::stat(argv[1], &info) != 0)
    fail("stat");
  auto size = static_cast<std::uint64_t>(info.st_size);
  int save = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (save < 0)
    fail("open");

  std::array<std::uint8_t, plan::titleWidth> title{};
  std::array<std::uint8_t, 2> prestige{};
  std::array<std::uint8_t, 1> turn{};
  readAt(save, title.data(), title.size(), plan::titleOffset);
  readAt(save, prestige.data(), prestige.size(), size - plan::prestigeDistance);
  readAt(save, turn.data(), turn.size(), size - plan::turnDistance);

  for (int round = 0; round < plan::listingRounds; ++round) {
    list(save, size, plan::Side::axis, plan::axisListing, axisBytes);
    list(save, size, plan::Side::allies, plan::alliedListing, alliedBytes);
  }
  std::array<std::uint8_t, plan::recordSize> record{};
  for (const plan::Change &change : plan::changes) {
    std::uint64_t at = plan::unitOffset(size, change.side, change.n);
    readAt(save, record.data(), record.size(), at);
    writeAt(save, record.data(), record.size(), at);
  }
  writeAt(save, turn.data(), turn.size(), size - plan::turnDistance);
  writeAt(save, prestige.data(), prestige.size(), size - plan::prestigeDistance);
  if (::close(save) != 0)
    fail("close");
  return 0;
}
