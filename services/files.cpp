// Byte-stream files: the save file is reached by name and handle, and every transfer is one
// positioned read or write of a block, so the file is never loaded or rewritten whole.

#include "console_io.h"
#include "names.h"
#include "services.h"
#include "system.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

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

// How a backup's copy is made: the first way that the folder's file system takes.
enum class Way : std::uint8_t {
  unnamed, // a file without a name until it is whole, on the disk and checked, then named
  named,   // under a name of the run's own (NAME.PID.part), renamed to the backup's once checked
  direct,  // straight under the backup's name: the file system names nothing without replacing
};

// A backup while it is made: kept while a signal that stopped its copy is answered, so that after
// a suspension the copy goes on where it stopped.
struct BackupCopy {
  Way way = Way::unnamed;
  bool open = false; // the copy is open, under handle
  sys::Handle handle = 0;
  bool named = false;    // a name is the copy's (on the named and direct ways)
  std::uint64_t at = 0;  // the save file's bytes before this are copied
  sys::LocalTime time{}; // the backup's, for its name
  Path save; // the save file's name as the system takes it, which the backup's names are made of
  Path part; // the copy's own name, on the named way
};

// What the file services keep of an open file, behind the number its FileHandle holds: the
// system's handle, the name the file was opened by, and which file that was, with its size then,
// so that every write can make sure that the name still leads to that file and that its length
// has not changed (every item is placed from the end of the file); and its backup. Every member
// starts as zero: a free entry is one that is not open.
struct OpenFile {
  bool open = false; // the entry holds a file, under system
  sys::Handle system = 0;
  Path path;
  sys::FileIdentity identity;
  bool backedUp = false;     // this opening's backup is made
  bool backupFailed = false; // the last write failed because its backup could not be made
  Path backup;               // the backup's name (or the name it was to have)
  BackupCopy copy;
};

bool backups = true; // made before the first write of each opening

// The editor holds one save file at a time; a few more may be open in a test.
std::array<OpenFile, 4> openFiles;

OpenFile *openFileOf(const FileHandle &handle) {
  if (handle.value < 0 || static_cast<std::size_t>(handle.value) >= openFiles.size())
    return nullptr;
  OpenFile &file = openFiles[static_cast<std::size_t>(handle.value)];
  return file.open ? &file : nullptr;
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
                           [](const OpenFile &file) { return !file.open; });
  if (free == openFiles.end())
    return failure(sys::errorTooMany);
  sys::Result result = sys::openExisting(path.text.data(), static_cast<int>(access),
                                         static_cast<int>(deny), free->system, free->identity);
  if (!result.ok())
    return failure(result.error);
  free->open = true;
  free->path = path;
  free->backedUp = false;
  free->backupFailed = false;
  free->copy.way = Way::unnamed;
  free->copy.named = false;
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

// The backup's name: the save file's, the local time and from the second on a number, so
// GAME.SV1.20261225-163100.BAK, then GAME.SV1.20261225-163100-2.BAK. False when it is too long.
bool backupName(Path &out, const char *save, const sys::LocalTime &time, unsigned number) {
  std::array<char, 16> numbered{}; // "-N" from the second on
  if (number > 1)
    std::snprintf(numbered.data(), numbered.size(), "-%u", number);
  int length = std::snprintf(out.text.data(), out.text.size(), "%s.%04d%02d%02d-%02d%02d%02d%s.BAK",
                             save, time.year, time.month, time.day, time.hour, time.minute,
                             time.second, numbered.data());
  out.valid = length > 0 && static_cast<std::size_t>(length) < out.text.size();
  return out.valid;
}

// What a backup's name adds to the save file's, from the second on less: .YYYYMMDD-HHMMSS.BAK.
constexpr std::size_t backupNameAdds = 20;

// The copy's own name while it is written, on the named way: the run's, so that no other living
// run's can be it, and numbered where a run of the same number left its copy (a run killed in a
// container, where numbers repeat): GAME.SV1.4711.part, then GAME.SV1.4711-2.part.
bool partName(Path &out, const char *save, unsigned number) {
  std::array<char, 16> numbered{};
  if (number > 1)
    std::snprintf(numbered.data(), numbered.size(), "-%u", number);
  int length = std::snprintf(out.text.data(), out.text.size(), "%s.%u%s.part", save,
                             sys::processNumber(), numbered.data());
  out.valid = length > 0 && static_cast<std::size_t>(length) < out.text.size();
  return out.valid;
}

// Makes the copy's file in the backup's way, the first name that is free on the named ways; false
// when the way needs the next instead (unsupported), with status 0.
StatusWord createCopy(OpenFile &file, bool &nextWay) {
  BackupCopy &copy = file.copy;
  const char *save = copy.save.text.data();
  nextWay = false;
  if (copy.way == Way::unnamed) {
    sys::NamingResult made = sys::createUnnamed(save, copy.handle);
    copy.open = made.outcome == sys::Naming::done;
    nextWay = made.outcome == sys::Naming::unsupported;
    return made.outcome == sys::Naming::failed ? failure(made.error) : statusOk;
  }
  for (unsigned number = 1;; ++number) {
    Path &name = copy.way == Way::named ? copy.part : file.backup;
    bool named = copy.way == Way::named ? partName(name, save, number)
                                        : backupName(name, save, copy.time, number);
    if (!named)
      return failure(sys::errorBadName);
    sys::NamingResult made = sys::createNamed(name.text.data(), file.identity, copy.handle);
    copy.open = made.outcome == sys::Naming::done;
    copy.named = copy.open;
    if (made.outcome != sys::Naming::taken)
      return made.outcome == sys::Naming::failed ? failure(made.error) : statusOk;
  }
}

// Starts the copy anew: the backup's time and its first name (which a failure's report shows),
// and the copy's file, in the first way that the file system takes. The names are made from the
// save file's name as the system takes it (on Windows, GAME.SV1. is GAME.SV1), not as given.
StatusWord beginCopy(OpenFile &file) {
  BackupCopy &copy = file.copy;
  const char *save = copy.save.text.data();
  copy.time = sys::localTime();
  copy.at = 0;
  file.backup.valid = false;
  if (!sys::nameAsTaken(file.path.text.data(), copy.save.text.data(), copy.save.text.size()) ||
      !backupName(file.backup, save, copy.time, 1) || !sys::roomToGrow(save, backupNameAdds))
    return failure(sys::errorBadName);
  for (;;) {
    bool nextWay = false;
    StatusWord made = createCopy(file, nextWay);
    if (!nextWay)
      return made;
    copy.way = Way::named; // the unnamed way is the only one that can be unsupported here
  }
}

// Closes the copy where it is open.
void closeCopy(BackupCopy &copy) {
  if (copy.open)
    sys::close(copy.handle);
  copy.open = false;
}

// Closes the copy, and removes it where it has a name of its own (the named and direct ways): no
// part of a copy is ever left.
void dropCopy(OpenFile &file) {
  BackupCopy &copy = file.copy;
  closeCopy(copy);
  if (copy.named)
    sys::removeFile(copy.way == Way::named ? copy.part.text.data() : file.backup.text.data());
  copy.named = false;
}

// Copies the save file into the copy from where it stopped, its holes kept, then gives the copy
// the file's length (a hole at the end is no data to copy) and puts it on the disk. It answers no
// signal: at one that has come, it stops and says so, and goes on from there when called again.
StatusWord copyWhole(OpenFile &file, bool &signalCame) {
  BackupCopy &copy = file.copy;
  std::uint64_t size = file.identity.size;
  for (;;) {
    signalCame = sys::signalRecorded();
    if (signalCame)
      return statusOk;
    if (copy.at >= size)
      break;
    sys::Result copied = sys::copyData(file.system, copy.handle, copy.at, size);
    if (!copied.ok())
      return failure(copied.error);
  }
  sys::Result ended = sys::setLength(copy.handle, size);
  if (!ended.ok())
    return failure(ended.error);
  sys::Result synced = sys::sync(copy.handle);
  return synced.ok() ? statusOk : failure(synced.error);
}

// Gives the copy the backup's name, never one that is there: the first free of NAME.STAMP.BAK,
// NAME.STAMP-2.BAK, NAME.STAMP-3.BAK and so on.
sys::NamingResult giveName(OpenFile &file) {
  BackupCopy &copy = file.copy;
  const char *save = copy.save.text.data();
  for (unsigned number = 1;; ++number) {
    if (!backupName(file.backup, save, copy.time, number))
      return {sys::Naming::failed, sys::errorBadName};
    const char *name = file.backup.text.data();
    sys::NamingResult named = copy.way == Way::unnamed
                                  ? sys::nameUnnamed(copy.handle, name)
                                  : sys::renameNamed(copy.part.text.data(), name);
    if (named.outcome != sys::Naming::taken)
      return named;
  }
}

// What making the backup came to: its status, and whether a failure is the backup's (its report
// shows the backup's name) or the save file's own (the write's checks, made again after the copy);
// or that a signal came during the copy and stopped it, to be answered before the backup goes on.
struct BackupMade {
  StatusWord status = statusOk;
  bool backupsFault = false;
  bool signalCame = false;
};

BackupMade backupsFailure(StatusWord status) { return {status, true, false}; }

// The backup of an opening, made before its first write: the file as the editor found it, copied
// with no name, or under a name of the run's own, and only once it is whole, on the disk, and the
// file is found unchanged (the checks of the write, again), given its access and its name, which
// no other file has (a backup never replaces a file); its folder's entry on the disk too. Where
// the file system can give a name only by replacing, the copy is made again under the backup's own
// name. A signal that comes during the copy stops it, and it goes on at the next call; a copy with
// a name is removed first, since the answer to any signal may end the run.
BackupMade makeBackup(OpenFile &file) {
  BackupCopy &copy = file.copy;
  for (;;) {
    if (!copy.open) {
      StatusWord begun = beginCopy(file);
      if (begun != statusOk)
        return backupsFailure(begun);
    }
    bool signalCame = false;
    StatusWord copied = copyWhole(file, signalCame);
    if (signalCame && copy.way != Way::unnamed)
      dropCopy(file);
    if (signalCame)
      return {statusOk, false, true};
    if (copied != statusOk) {
      dropCopy(file);
      return backupsFailure(copied);
    }
    sys::Result holds = sys::stillAsKnown(file.path.text.data(), file.system, file.identity);
    if (!holds.ok()) {
      dropCopy(file);
      return {failure(holds.error), false, false};
    }
    sys::Result access = sys::giveAccessOf(copy.handle, file.identity);
    if (!access.ok()) {
      dropCopy(file);
      return backupsFailure(failure(access.error));
    }
    if (copy.way == Way::direct)
      break;
    if (copy.way == Way::named) // Windows renames no file that is open without sharing
      closeCopy(copy);
    sys::NamingResult named = giveName(file);
    if (named.outcome == sys::Naming::done)
      break;
    dropCopy(file);
    if (named.outcome != sys::Naming::unsupported)
      return backupsFailure(failure(named.error));
    copy.way = Way::direct;
  }
  closeCopy(copy);
  copy.named = false; // it is the backup now
  sys::Result synced = sys::syncFolderOf(file.backup.text.data());
  return synced.ok() ? BackupMade{} : backupsFailure(failure(synced.error));
}

// The one place where the file services answer a signal: one that came during a backup's copy,
// which stopped there so that the signal is answered here, with the copy closed first where the
// signal ends the run (nothing of it is left). After a suspension the backup goes on.
void answerSignal(OpenFile &file) {
  int signal = sys::takeSignal();
  if (endsRun(signal))
    dropCopy(file);
  handleSignalOnConsole(signal);
}

} // namespace

// A write replaces bytes inside the file and nothing else. Before it, the name must still lead to
// the file opened (another program may have renamed, replaced or removed it), the file must still
// have its length (every item is placed from the end: in a longer or shorter file the item lies
// elsewhere) and no other program may have changed it since (the editor would write from a stale
// copy); otherwise nothing is written. Before the first write of an opening its backup is made,
// and the checks are made once more after it, right before the write: the backup's copy, its name
// and its folder's sync take their time. Where the file may have holes (fewer blocks than bytes,
// as the open found it), the room for the item is reserved, so that a full disk is unlikely to
// stop the write half-way; a file without holes is overwritten in place. The item's old bytes are
// read on every write all the same (a hole can go unseen, a file system that shares its blocks
// between files or writes elsewhere needs room that no reservation gives, a size limit can fall
// inside the item) and put back after a write that stopped half-way. So "disk full" and
// "write-protected" always mean that the file is as it was, and a failure that may have left part
// of the item written is "any other failure". Only a change that is on the disk is reported as
// made; its new time of change is taken then, so that it is not taken for another program's.
//
// So a change costs a look at the name, a read of the old bytes, the write, its sync and a look at
// the file held for its new time; a reservation where the file may have holes; and on the first
// write of an opening, its backup and a second look at the name.
//
// A signal that comes during the backup's copy is answered here, the one place in the file
// services: the copy stops at it, so that a suspension stops the editor at once and an ending
// signal ends the run with nothing of the copy left.
StatusWord writeBlock(const FileHandle &handle, FileOffset offset, ByteCount count,
                      std::uint8_t /*flags*/, std::span<const std::uint8_t> buffer) {
  if (count == 0)
    return statusOk; // would only move the end of the file; never asked for
  OpenFile *file = openFileOf(handle);
  std::array<std::uint8_t, 2048> before;
  if (file == nullptr || count > buffer.size() || count > before.size())
    return failure(sys::errorOther);
  sys::Handle system = file->system;
  const char *name = file->path.text.data();
  sys::Result holds = sys::stillAsKnown(name, system, file->identity);
  if (!holds.ok())
    return failure(holds.error);
  file->backupFailed = false;
  if (backups && !file->backedUp && file->identity.regular) {
    BackupMade made = makeBackup(*file);
    while (made.signalCame) {
      answerSignal(*file);
      made = makeBackup(*file);
    }
    file->backupFailed = made.backupsFault;
    if (made.status != statusOk)
      return made.status;
    file->backedUp = true;
    holds = sys::stillAsKnown(name, system, file->identity);
    if (!holds.ok())
      return failure(holds.error);
  }
  sys::Result reserving = sys::reserve(system, file->identity, offset, count);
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
  return file == nullptr || !file->backupFailed || !file->backup.valid
             ? std::string_view()
             : std::string_view(file->backup.text.data());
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
  file->open = false;
  closeCopy(file->copy); // a backup's copy that a run's end left open
  return sys::close(file->system).ok() ? statusOk : failure(sys::errorClose);
}

} // namespace tsedit
