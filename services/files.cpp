// Byte-stream files: the save file is reached by name and handle, and every transfer is one
// positioned read or write of a block, so the file is never loaded or rewritten whole.

#include "names.h"
#include "services.h"
#include "system.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace tsedit {

namespace {

constexpr StatusWord failure(std::uint8_t errorNumber) {
  return static_cast<StatusWord>(14592 + errorNumber);
}

constexpr off_t largestOffset = std::numeric_limits<off_t>::max();

// A time of the system's clock as a date and the second of that day, in UTC. The editor uses only
// a file's size, so the time of its last change is not worth loading the time-zone database for
// (a fifth of a megabyte of memory at every start).
struct Moment {
  std::int64_t year;
  unsigned month; // 1 to 12
  unsigned day;   // 1 to 31
  unsigned second;
};

Moment momentOf(std::int64_t time) {
  std::int64_t days = time / 86400 - (time % 86400 < 0 ? 1 : 0);
  auto second = static_cast<unsigned>(time - days * 86400);
  // Days since 1970-01-01 to a civil date: eras of 400 years from 0000-03-01.
  std::int64_t shifted = days + 719468;
  std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  auto dayOfEra = static_cast<unsigned>(shifted - era * 146097);
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
  unsigned day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  unsigned month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, second};
}

void putBigEndian(FileDetails &details, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    details[at + width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

} // namespace

std::uint64_t detailsSize(const FileDetails &details) {
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < 8; ++i)
    size = (size << 8) | details[i];
  return size;
}

StatusWord fileExists(const NameField &name, FileDetails &details) {
  Path path = pathOf(name);
  struct stat info {};
  if (!path.valid || !sys::stat(path.text.data(), info).ok())
    return statusNotFound;
  Moment changed = momentOf(info.st_mtim.tv_sec);
  putBigEndian(details, 0, static_cast<std::uint64_t>(info.st_size), 8);
  details[8] = static_cast<std::uint8_t>(changed.day);
  details[9] = static_cast<std::uint8_t>(changed.month);
  putBigEndian(details, 10, static_cast<std::uint64_t>(changed.year), 2);
  details[12] = static_cast<std::uint8_t>(changed.second / 3600);
  details[13] = static_cast<std::uint8_t>(changed.second / 60 % 60);
  details[14] = static_cast<std::uint8_t>(changed.second % 60 & ~1);
  details[15] = 0;
  return statusOk;
}

StatusWord openFile(const NameField &name, AccessMode access, DenyMode deny,
                    std::uint8_t /*device*/, FileHandle &handle) {
  Path path = pathOf(name);
  if (!path.valid)
    return failure(sys::errorBadName);
  int flags = access == AccessMode::readOnly    ? O_RDONLY
              : access == AccessMode::writeOnly ? O_WRONLY
                                                : O_RDWR;
  sys::Result opened = sys::open(path.text.data(), flags);
  if (opened.error == EMFILE) {
    if (!sys::raiseOpenFileLimit(256).ok())
      return failure(sys::errorTooMany);
    opened = sys::open(path.text.data(), flags);
  }
  if (!opened.ok()) {
    if (opened.error == ENOENT)
      return failure(missingNumber(path));
    return failure(sys::errorNumber(sys::Step::open, opened.error));
  }
  int fd = static_cast<int>(opened.value);
  // Exclusive use is an advisory lock on the open file: another editor on the same file is
  // refused. The locks cannot tell reading from writing, so any sharing short of full sharing
  // takes the exclusive lock.
  if (deny != DenyMode::denyNone) {
    sys::Result locked = sys::lockExclusive(fd);
    if (!locked.ok()) {
      sys::close(fd);
      return failure(locked.error == EWOULDBLOCK ? sys::errorInUse : sys::errorOther);
    }
  }
  handle.fd = fd;
  return statusOk;
}

StatusWord readBlock(FileHandle handle, FileOffset offset, ByteCount count, std::uint8_t /*flags*/,
                     std::span<std::uint8_t> buffer) {
  if (count == 0)
    return statusOk;
  if (count > buffer.size())
    return failure(sys::errorOther);
  // A position past the largest the system can address lies beyond the end of any file; so does
  // one computed below zero, which has wrapped to near 2^64.
  if (offset > static_cast<FileOffset>(largestOffset - count))
    return statusShortRead;
  sys::Result got = sys::preadAll(handle.fd, buffer.data(), count, static_cast<off_t>(offset));
  if (!got.ok())
    return failure(sys::errorNumber(sys::Step::transfer, got.error));
  return got.value == static_cast<long>(count) ? statusOk : statusShortRead;
}

StatusWord writeBlock(FileHandle handle, FileOffset offset, ByteCount count, std::uint8_t /*flags*/,
                      std::span<const std::uint8_t> buffer) {
  if (count == 0)
    return statusOk; // would only move the end of the file; never asked for
  if (count > buffer.size())
    return failure(sys::errorOther);
  if (offset > static_cast<FileOffset>(largestOffset - count))
    return failure(sys::errorOther);
  sys::Result put = sys::pwriteAll(handle.fd, buffer.data(), count, static_cast<off_t>(offset));
  if (!put.ok())
    return failure(sys::errorNumber(sys::Step::transfer, put.error));
  if (put.value != static_cast<long>(count))
    return failure(sys::errorDiskFull);
  // A change that the menu shows as made must be on the disk.
  if (!sys::dataSync(handle.fd).ok())
    return failure(sys::errorOther);
  return statusOk;
}

StatusWord closeFile(FileHandle &handle) {
  int fd = handle.fd;
  handle.fd = -1;
  return sys::close(fd).ok() ? statusOk : failure(sys::errorClose);
}

[[noreturn]] void stopRun(std::int32_t returnCode, int signal) {
  throw RunEnded{exitCodeOf(returnCode), signal};
}

int exitCodeOf(std::int32_t returnCode) {
  return returnCode >= 0 && returnCode <= 255 ? returnCode : 255;
}

std::int32_t returnToCaller(std::int32_t returnCode) { return returnCode; }

void installSignalHandlers() { sys::installHandlers(); }

void endBySignal(int signal) {
  if (signal != 0)
    sys::endBySignal(signal);
}

} // namespace tsedit
