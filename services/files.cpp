// Byte-stream files: the save file is reached by name and handle, and every transfer is one
// positioned read or write of a block, so the file is never loaded or rewritten whole.

#include "console_io.h"
#include "names.h"
#include "services.h"
#include "system.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace tsedit {

namespace {

constexpr StatusWord failure(std::uint8_t errorNumber) {
  return static_cast<StatusWord>(14592 + errorNumber);
}

void putBigEndian(FileDetails &details, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    details[at + width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// The time of a file's last change, in UTC: the editor uses only the size, so the time is not
// worth loading the time-zone database for.
void putChanged(FileDetails &details, std::int64_t changed) {
  using namespace std::chrono;
  sys_seconds time{seconds{changed}};
  sys_days day = floor<days>(time);
  year_month_day date{day};
  hh_mm_ss clock{time - day};
  details[8] = static_cast<std::uint8_t>(static_cast<unsigned>(date.day()));
  details[9] = static_cast<std::uint8_t>(static_cast<unsigned>(date.month()));
  putBigEndian(details, 10, static_cast<std::uint64_t>(static_cast<int>(date.year())), 2);
  details[12] = static_cast<std::uint8_t>(clock.hours().count());
  details[13] = static_cast<std::uint8_t>(clock.minutes().count());
  details[14] = static_cast<std::uint8_t>(clock.seconds().count() & ~1);
  details[15] = 0;
}

// What the file services keep of an open file, behind the number its FileHandle holds: the
// system's handle, the name the file was opened by, and which file that was, with its size then,
// so that every write can make sure that the name still leads to that file and that its length
// has not changed (every item is placed from the end of the file).
struct OpenFile {
  sys::Handle system = sys::noHandle;
  Path path;
  sys::FileIdentity identity;
  bool backedUp = false; // this opening's backup is made
  Path failedBackup;     // the backup that the last write could not make, if that failed it
};

bool backups = true; // made before the first write of each opening

// The editor holds one save file at a time; a few more may be open in a test.
std::array<OpenFile, 4> openFiles;

OpenFile *openFileOf(const FileHandle &handle) {
  if (handle.value < 0 || static_cast<std::size_t>(handle.value) >= openFiles.size())
    return nullptr;
  OpenFile &file = openFiles[static_cast<std::size_t>(handle.value)];
  return file.system == sys::noHandle ? nullptr : &file;
}

} // namespace

std::uint64_t detailsSize(const FileDetails &details) {
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < 8; ++i)
    size = (size << 8) | details[i];
  return size;
}

namespace {

StatusWord fileExistsAt(const Path &path, FileDetails &details) {
  sys::FileInfo info;
  if (!path.valid || !sys::fileInfo(path.text.data(), info).ok())
    return statusNotFound;
  putBigEndian(details, 0, info.size, 8);
  putChanged(details, info.changed);
  return statusOk;
}

StatusWord openFileAt(const Path &path, AccessMode access, DenyMode deny, FileHandle &handle) {
  if (!path.valid)
    return failure(sys::errorBadName);
  auto free = std::find_if(openFiles.begin(), openFiles.end(),
                           [](const OpenFile &file) { return file.system == sys::noHandle; });
  if (free == openFiles.end())
    return failure(sys::errorTooMany);
  sys::Result result = sys::openExisting(path.text.data(), static_cast<int>(access),
                                         static_cast<int>(deny), free->system, free->identity);
  if (!result.ok()) {
    free->system = sys::noHandle;
    return failure(result.error);
  }
  free->path = path;
  free->backedUp = false;
  free->failedBackup = Path{};
  handle.value = static_cast<std::int32_t>(free - openFiles.begin());
  return statusOk;
}

} // namespace

StatusWord fileExists(const NameField &name, FileDetails &details) {
  return fileExistsAt(pathOf(name), details);
}

StatusWord fileExists(std::string_view whole, FileDetails &details) {
  return fileExistsAt(pathOf(whole), details);
}

StatusWord openFile(const NameField &name, AccessMode access, DenyMode deny,
                    std::uint8_t /*device*/, FileHandle &handle) {
  return openFileAt(pathOf(name), access, deny, handle);
}

StatusWord openFile(std::string_view whole, AccessMode access, DenyMode deny,
                    std::uint8_t /*device*/, FileHandle &handle) {
  return openFileAt(pathOf(whole), access, deny, handle);
}

StatusWord readBlock(const FileHandle &handle, FileOffset offset, ByteCount count,
                     std::uint8_t /*flags*/, std::span<std::uint8_t> buffer) {
  if (count == 0)
    return statusOk;
  const OpenFile *file = openFileOf(handle);
  if (file == nullptr || count > buffer.size())
    return failure(sys::errorOther);
  sys::Result got = sys::readAt(file->system, buffer.data(), count, offset);
  if (!got.ok())
    return failure(got.error);
  return got.count == count ? statusOk : statusShortRead;
}

// ---- The backup ---------------------------------------------------------------------------

namespace {

// A name made of a path and what follows it, NUL-terminated; false when it would be too long.
bool joined(Path &out, std::string_view first, std::string_view rest) {
  if (first.size() + rest.size() > longestPath)
    return false;
  std::fill(out.text.begin(), out.text.end(), '\0');
  std::copy(rest.begin(), rest.end(), std::copy(first.begin(), first.end(), out.text.begin()));
  out.valid = true;
  return true;
}

// How many decimal digits a number has.
std::size_t digitsOf(unsigned number) {
  std::size_t digits = 1;
  for (; number >= 10; number /= 10)
    ++digits;
  return digits;
}

// The backup's name: the save file's, the local time, and from the second on a number, so
// GAME.SV1.20261225-163100.BAK, then GAME.SV1.20261225-163100-2.BAK.
bool backupName(Path &out, std::string_view save, const sys::LocalTime &time, unsigned number) {
  std::array<char, 32> stamp{};
  std::span<char> at(stamp);
  auto put = [&](std::uint64_t value, std::size_t digits) {
    putDigits(value, at.first(digits));
    at = at.subspan(digits);
  };
  at[0] = '.';
  at = at.subspan(1);
  put(static_cast<std::uint64_t>(time.year), 4);
  put(static_cast<std::uint64_t>(time.month), 2);
  put(static_cast<std::uint64_t>(time.day), 2);
  at[0] = '-';
  at = at.subspan(1);
  put(static_cast<std::uint64_t>(time.hour), 2);
  put(static_cast<std::uint64_t>(time.minute), 2);
  put(static_cast<std::uint64_t>(time.second), 2);
  if (number > 1) {
    at[0] = '-';
    at = at.subspan(1);
    put(number, digitsOf(number));
  }
  std::string_view bak = ".BAK";
  std::copy(bak.begin(), bak.end(), at.begin());
  std::size_t length = stamp.size() - at.size() + bak.size();
  return joined(out, save, std::string_view(stamp.data(), length));
}

// The copy's own name while it is written: the run's, so that no other run's can be it.
bool temporaryName(Path &out, std::string_view save) {
  std::array<char, 24> own{'.'};
  unsigned pid = sys::processNumber();
  std::size_t digits = digitsOf(pid);
  putDigits(pid, std::span(own).subspan(1, digits));
  std::string_view part = ".part";
  std::copy(part.begin(), part.end(), own.begin() + static_cast<std::ptrdiff_t>(1 + digits));
  return joined(out, save, std::string_view(own.data(), 1 + digits + part.size()));
}

// Copies the whole file into the new one, its holes kept; between blocks, and after the last, a
// signal that came is answered: one that ends the run removes the copy first.
StatusWord copyInto(OpenFile &file, sys::Handle copy, const Path &copyName) {
  for (std::uint64_t at = 0;;) {
    if (sys::signalRecorded()) {
      int signal = sys::takeSignal();
      if (endsRun(signal)) {
        sys::close(copy);
        sys::removeFile(copyName.text.data());
      }
      handleSignalOnConsole(signal); // returns after a suspension or a resize
    }
    if (at >= file.identity.size)
      break;
    sys::Result copied = sys::copySome(file.system, copy, at, file.identity.size);
    if (!copied.ok())
      return failure(copied.error);
  }
  sys::Result ended = sys::setLength(copy, file.identity.size);
  if (!ended.ok())
    return failure(ended.error);
  return sys::sync(copy).ok() ? statusOk : failure(sys::errorOther);
}

// Where the file system gives no name without replacing (no hard links: FAT), the backup is
// written under its own name directly, created anew: a crash during the copy leaves it partial.
StatusWord copyDirectly(OpenFile &file, Path &name, const sys::LocalTime &time) {
  std::string_view save(file.path.text.data());
  for (unsigned number = 1;; ++number) {
    if (!backupName(name, save, time, number))
      return failure(sys::errorBadName);
    sys::Handle copy = sys::noHandle;
    sys::Result created = sys::createNew(name.text.data(), file.identity, copy);
    if (created.error == sys::errorNameTaken)
      continue;
    if (!created.ok())
      return failure(created.error);
    StatusWord copied = copyInto(file, copy, name);
    sys::close(copy);
    if (copied != statusOk)
      sys::removeFile(name.text.data());
    return copied;
  }
}

// The backup of an opening, made before its first write: the file as the editor found it, copied
// under a name of the run's own, on the disk, and only then given its name, which no other file
// has (a backup is never replaced); its folder's entry on the disk too. If the file changed during
// the copy (the checks of the write, again), the copy is removed and the write refused. name: the
// backup's name, for the report of a failure.
StatusWord makeBackup(OpenFile &file, Path &name) {
  std::string_view save(file.path.text.data());
  sys::LocalTime time = sys::localTime();
  Path temporary;
  if (!temporaryName(temporary, save) || !backupName(name, save, time, 1))
    return failure(sys::errorBadName);
  sys::Handle copy = sys::noHandle;
  sys::Result created = sys::createNew(temporary.text.data(), file.identity, copy);
  if (!created.ok())
    return failure(created.error == sys::errorNameTaken ? sys::errorInUse : created.error);
  StatusWord copied = copyInto(file, copy, temporary);
  sys::close(copy);
  sys::Result holds = sys::checkStillHolds(save.data(), file.system, file.identity);
  if (copied != statusOk || !holds.ok()) {
    sys::removeFile(temporary.text.data());
    if (copied == statusOk)
      name = Path{}; // the save file's own failure, not the backup's
    return copied != statusOk ? copied : failure(holds.error);
  }
  sys::Result named{0, sys::errorNameTaken};
  for (unsigned number = 2; named.error == sys::errorNameTaken; ++number) {
    named = sys::nameAnew(temporary.text.data(), name.text.data());
    if (named.error == sys::errorNameTaken && !backupName(name, save, time, number))
      named = {0, sys::errorBadName};
  }
  if (named.error == sys::errorNoLinks) {
    sys::removeFile(temporary.text.data());
    StatusWord direct = copyDirectly(file, name, time);
    if (direct != statusOk)
      return direct;
  } else if (!named.ok()) {
    sys::removeFile(temporary.text.data());
    return failure(named.error);
  }
  return sys::syncFolderOf(name.text.data()).ok() ? statusOk : failure(sys::errorOther);
}

} // namespace

// A write replaces bytes inside the file and nothing else. Before it, the name must still lead to
// the file opened (another program may have renamed, replaced or removed it), the file must still
// have its length (every item is placed from the end: in a longer or shorter file the item lies
// elsewhere) and no other program may have changed it since (the editor would write from a stale
// copy); otherwise nothing is written. The room for the item is reserved, so that a full disk is
// unlikely to stop the write half-way; the item's old bytes are kept all the same (a file system
// that shares its blocks between files reserves nothing for an overwrite, a size limit can fall
// inside the item) and put back after a write that stopped half-way. So "disk full" and
// "write-protected" always mean that the file is as it was, and a failure that may have left part
// of the item written is "any other failure". Only a change that is on the disk is reported as
// made; its new time of change is taken then, so that it is not taken for another program's.
StatusWord writeBlock(const FileHandle &handle, FileOffset offset, ByteCount count,
                      std::uint8_t /*flags*/, std::span<const std::uint8_t> buffer) {
  if (count == 0)
    return statusOk; // would only move the end of the file; never asked for
  OpenFile *file = openFileOf(handle);
  std::array<std::uint8_t, 2048> before;
  if (file == nullptr || count > buffer.size() || count > before.size())
    return failure(sys::errorOther);
  if (offset > UINT64_MAX - count)
    return statusShortRead; // a position computed below zero: the file is too short
  sys::Handle system = file->system;
  const char *name = file->path.text.data();
  sys::Result holds = sys::checkStillHolds(name, system, file->identity);
  if (!holds.ok())
    return failure(holds.error);
  file->failedBackup = Path{};
  if (backups && !file->backedUp && file->identity.regular) {
    StatusWord backedUp = makeBackup(*file, file->failedBackup);
    if (backedUp != statusOk)
      return backedUp;
    file->failedBackup = Path{};
    file->backedUp = true;
  }
  sys::Result reserving = sys::reserve(system, offset, count);
  if (!reserving.ok())
    return failure(reserving.error);
  bool kept = sys::readAt(system, before.data(), count, offset).count == count;
  sys::Result put = sys::writeAt(system, buffer.data(), count, offset);
  if (put.ok() && put.count == count) {
    if (!sys::sync(system).ok())
      return failure(sys::errorOther); // written, but maybe not kept
    sys::noteOwnChange(name, system, file->identity);
    return statusOk;
  }
  bool untouched = put.count == 0;
  if (!untouched && kept) { // what went out is put back
    sys::Result back = sys::writeAt(system, before.data(), put.count, offset);
    untouched = back.ok() && back.count == put.count && sys::sync(system).ok();
  }
  if (!untouched)
    return failure(sys::errorOther); // part of the item may be in the file
  return failure(put.ok() ? sys::errorDiskFull : put.error);
}

std::string_view backupThatFailed(const FileHandle &handle) {
  const OpenFile *file = openFileOf(handle);
  return file == nullptr || !file->failedBackup.valid
             ? std::string_view()
             : std::string_view(file->failedBackup.text.data());
}

// The size of the file that the handle holds, when it was opened.
std::uint64_t sizeWhenOpened(const FileHandle &handle) {
  const OpenFile *file = openFileOf(handle);
  return file == nullptr ? 0 : file->identity.size;
}

void setBackups(bool on) { backups = on; }

StatusWord closeFile(FileHandle &handle) {
  OpenFile *file = openFileOf(handle);
  handle.value = -1;
  if (file == nullptr)
    return failure(sys::errorClose);
  sys::Handle closing = file->system;
  file->system = sys::noHandle;
  return sys::close(closing).ok() ? statusOk : failure(sys::errorClose);
}

} // namespace tsedit
