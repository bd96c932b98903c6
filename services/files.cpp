// Byte-stream files: the save file is reached by name and handle, and every transfer is one
// positioned read or write of a block, so the file is never loaded or rewritten whole.

#include "names.h"
#include "services.h"
#include "system.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace tsedit {

namespace {

constexpr StatusWord failure(std::uint8_t errorNumber) {
  return static_cast<StatusWord>(14592 + errorNumber);
}

constexpr off_t largestOffset = std::numeric_limits<off_t>::max();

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
  std::tm changed{};
  time_t seconds = info.st_mtim.tv_sec;
  localtime_r(&seconds, &changed);
  putBigEndian(details, 0, static_cast<std::uint64_t>(info.st_size), 8);
  details[8] = static_cast<std::uint8_t>(changed.tm_mday);
  details[9] = static_cast<std::uint8_t>(changed.tm_mon + 1);
  putBigEndian(details, 10, static_cast<std::uint64_t>(changed.tm_year) + 1900, 2);
  details[12] = static_cast<std::uint8_t>(changed.tm_hour);
  details[13] = static_cast<std::uint8_t>(changed.tm_min);
  details[14] = static_cast<std::uint8_t>(changed.tm_sec & ~1);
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
