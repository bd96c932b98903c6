// Files: the save file opened for exclusive use (a share mode of none, so that a second opener
// that Windows arbitrates meets a sharing violation), positioned reads and writes with the checks
// before each write, and the listing file; and the backup's steps: its copy made under a name of
// the run's own (Windows has no file without a name), marked sparse where the save file is, its
// data copied range by range, and its name given without replacing, through to the disk.

#include "back_end.h"

#include <winioctl.h> // the sparse files' controls

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace tsedit::sys {

namespace {

// The files' state: how many times the last open of an existing file asked the system.
struct Files {
  std::atomic<unsigned> triesMade{0};
};

Files state;

// A file's time, in the system's steps of 100 ns since 1601.
std::int64_t ticksOf(FILETIME time) {
  return (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

constexpr std::int64_t fileTimeAt1970 = 116444736000000000; // 100 ns steps since 1601

std::int64_t secondsSince1970(FILETIME time) {
  std::int64_t since = ticksOf(time) - fileTimeAt1970;
  return since / 10000000 - (since % 10000000 < 0 ? 1 : 0);
}

DWORD accessOf(int access) {
  return (access & 1 ? GENERIC_READ : 0) | (access & 2 ? GENERIC_WRITE : 0);
}

// deny 0: none of the others; 1: not their reading; 2: not their writing; 3: nothing denied.
DWORD shareOf(int deny) {
  switch (deny) {
  case 1:
    return FILE_SHARE_WRITE;
  case 2:
    return FILE_SHARE_READ;
  case 3:
    return FILE_SHARE_READ | FILE_SHARE_WRITE;
  default:
    return 0;
  }
}

// Opens as asked. Windows has no limit of open handles to raise: too many open handles is the
// answer at once.
HANDLE createFile(const WideName &name, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(name.text.data(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// A save file that an indexer, a virus scanner or a cloud client holds for a moment is tried
// again, for about a second, before it counts as in use; a recorded signal ends the tries.
constexpr unsigned inUseTries = 20;
constexpr DWORD inUsePauseMs = 50;

bool heldByAnother(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

HANDLE createHeldFile(const WideName &name, DWORD access, DWORD share, DWORD &error) {
  state.triesMade.store(0);
  for (;;) {
    state.triesMade.fetch_add(1);
    HANDLE handle = createFile(name, access, share, OPEN_EXISTING);
    error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (handle != INVALID_HANDLE_VALUE || !heldByAnother(error) ||
        state.triesMade.load() >= inUseTries || caught.recorded.load() != 0)
      return handle;
    if (caught.event != nullptr)
      WaitForSingleObject(caught.event, inUsePauseMs);
    else
      Sleep(inUsePauseMs);
  }
}

// The file behind a handle, in one look: its volume's serial number, its index on the volume, its
// size, the time of its last write; and its attributes.
bool identityOf(HANDLE handle, FileIdentity &identity, DWORD &attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info))
    return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity.modified = ticksOf(info.ftLastWriteTime);
  identity.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                     GetFileType(handle) == FILE_TYPE_DISK;
  identity.sparse = (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
  attributes = info.dwFileAttributes;
  return true;
}

// The identity of a file just opened. A file opened for writing that nobody may write (the
// read-only attribute) is refused: Windows refuses to open it for writing itself (access denied);
// wine, run by root, opens it, and the attribute refuses it then.
Result checkOpened(HANDLE handle, bool writing, FileIdentity &identity) {
  DWORD attributes = 0;
  if (!identityOf(handle, identity, attributes))
    return lastOpenFailure();
  if (writing && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return {0, errorDenied};
  return done();
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// Offsets are signed to the system: a position past the largest one lies beyond the end of any
// file.
constexpr std::uint64_t largestOffset = std::numeric_limits<std::int64_t>::max();

bool beyondAnyFile(std::uint64_t offset, std::size_t count) {
  return offset > largestOffset - count;
}

bool standardInfo(HANDLE handle, FILE_STANDARD_INFO &info) {
  return GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) != 0;
}

// A character device is opened again, for reading as well as writing, where it lets itself be: a
// console is told apart by its modes, which only a handle that may read can ask for, and a console
// opened for writing alone would get a listing's bytes in place of its glyphs. A device that opens
// one way only (Windows opens the console as CON, \\.\CON, for reading or for writing) is opened
// for writing again. Nothing is lost by letting go of the first handle: its open made nothing and
// emptied nothing, and a name cannot be told to be a device before it is open.
HANDLE reopenDevice(const WideName &name, HANDLE writing) {
  CloseHandle(writing);
  HANDLE both = createFile(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  if (both != INVALID_HANDLE_VALUE)
    return both;
  return createFile(name, GENERIC_WRITE, 0, OPEN_EXISTING);
}

} // namespace

Result fileInfo(const char *name, FileInfo &info) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return {0, errorBadName};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.text.data(), GetFileExInfoStandard, &data))
    return lastOpenFailure();
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.changed = secondsSince1970(data.ftLastWriteTime);
  return done();
}

unsigned windows::openTries() { return state.triesMade.load(); }

// A read-only file is not opened for writing (checkOpened).
Result openExisting(const char *name, int access, int deny, Handle &handle,
                    FileIdentity &identity) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return {0, errorBadName};
  DWORD error = 0;
  HANDLE opened = createHeldFile(wide, accessOf(access), shareOf(deny), error);
  if (opened == INVALID_HANDLE_VALUE)
    return nameFailure(wide, error);
  Result result = checkOpened(opened, (access & 2) != 0, identity);
  if (!result.ok()) {
    CloseHandle(opened);
    return result;
  }
  handle = fromWin(opened);
  return result;
}

// The file is opened for writing without being emptied, with no sharing, and emptied once it is
// held: a file that another opener holds (the save file itself, or a listing held by another
// editor) keeps every byte, and so does a read-only one (checkOpened), as at the open of a save
// file. A character device is opened again (reopenDevice): a console is taken as a terminal,
// another device (NUL, LPT1) is written as it is. A pipe is refused, as its reader could hold the
// listing, and the editor, forever.
Result openListingFile(const char *name, Handle &handle, bool &terminal) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return {0, errorBadName};
  HANDLE opened = createFile(wide, GENERIC_WRITE, 0, OPEN_ALWAYS);
  if (opened == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_INVALID_DRIVE;
    if (missing && namesMissingDrive(name))
      return {0, errorNoDrive};
    return nameFailure(wide, error);
  }
  DWORD type = GetFileType(opened);
  if (type == FILE_TYPE_CHAR) {
    opened = reopenDevice(wide, opened);
    if (opened == INVALID_HANDLE_VALUE)
      return lastOpenFailure();
    type = GetFileType(opened);
  }
  DWORD mode = 0;
  Result result = done();
  if (type == FILE_TYPE_DISK) {
    FileIdentity identity;
    FILE_END_OF_FILE_INFO empty{};
    result = checkOpened(opened, true, identity);
    if (result.ok() && !SetFileInformationByHandle(opened, FileEndOfFileInfo, &empty, sizeof empty))
      result = lastOpenFailure();
  } else if (type != FILE_TYPE_CHAR) {
    result = {0, errorDenied};
  }
  if (!result.ok()) {
    CloseHandle(opened);
    return result;
  }
  terminal = type == FILE_TYPE_CHAR && isConsole(opened, mode);
  handle = fromWin(opened);
  return result;
}

bool isDeviceName(std::string_view name, std::string_view device) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return name.size() == device.size() &&
         std::equal(name.begin(), name.end(), device.begin(),
                    [&](char a, char b) { return upper(a) == upper(b); });
}

Result readAt(Handle handle, void *buffer, std::size_t count, std::uint64_t offset) {
  if (beyondAnyFile(offset, count))
    return done(0);
  auto *into = static_cast<char *>(buffer);
  std::size_t moved = 0;
  while (moved < count) {
    OVERLAPPED position = at(offset + moved);
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(count - moved, 1U << 30));
    DWORD got = 0;
    if (!ReadFile(toWin(handle), into + moved, part, &got, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF)
        break;
      return lastTransferFailure();
    }
    if (got == 0)
      break;
    moved += got;
  }
  return done(moved);
}

Result writeAt(Handle handle, const void *bytes, std::size_t count, std::uint64_t offset) {
  if (beyondAnyFile(offset, count))
    return {0, errorOther};
  const auto *from = static_cast<const char *>(bytes);
  std::size_t moved = 0;
  while (moved < count) {
    OVERLAPPED position = at(offset + moved);
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(count - moved, 1U << 30));
    DWORD written = 0;
    if (!WriteFile(toWin(handle), from + moved, part, &written, &position))
      return {moved, lastTransferFailure().error}; // value: what went out before
    if (written == 0)
      break;
    moved += written;
  }
  return done(moved);
}

namespace {

// What the name leads to now: the name opened for its attributes only, which no share mode keeps
// out, and the file looked at by the same GetFileInformationByHandle as at the open (identity,
// length and time of the last write in one look). errorNoFile where the name leads nowhere (the
// file removed, on its way out, renamed away).
Result lookAtName(const char *name, FileIdentity &now) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return {0, errorNoFile};
  HANDLE named =
      CreateFileW(wide.text.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE)
    return {0, errorNoFile};
  DWORD attributes = 0;
  bool known = identityOf(named, now, attributes);
  DWORD error = known ? 0 : GetLastError();
  CloseHandle(named);
  return known ? done() : transferFailure(error);
}

bool sameFile(const FileIdentity &one, const FileIdentity &other) {
  return one.volume == other.volume && one.index == other.index;
}

} // namespace

// Held without sharing, the file is kept from every opener that Windows arbitrates: no other
// Windows program on this system can open, remove, rename or resize it. Writers outside that are
// not kept out: a program of the host under wine, a program of another wine server, another
// computer writing a share that a system other than Windows serves. So before every write the
// name must still lead to the file held, with the length it had and the time of its last write
// that the editor last knew.
Result stillAsKnown(const char *name, Handle /*handle*/, const FileIdentity &opened) {
  FileIdentity now;
  Result looked = lookAtName(name, now);
  if (!looked.ok())
    return looked;
  if (!sameFile(now, opened))
    return {0, errorNoFile};
  if (now.size != opened.size)
    return {0, errorShort};
  if (now.modified != opened.modified)
    return {0, errorNoFile}; // changed by another program since the editor knew it
  return done();
}

// Bytes inside a file whose every byte has its room on the disk are overwritten in place and need
// no more; in a file with holes or compressed (less room than bytes) the room of a range inside it
// cannot be given, so inside the file, where every write lies (the length it was opened with is
// checked before), the system is asked nothing. Past the end the room is asked for; a system that
// cannot be asked (wine) goes on without.
Result reserve(Handle handle, const FileIdentity &identity, std::uint64_t offset,
               std::size_t count) {
  if (beyondAnyFile(offset, count))
    return {0, errorOther};
  std::uint64_t end = offset + count;
  if (end <= identity.size)
    return done();
  FILE_STANDARD_INFO info{};
  if (!standardInfo(toWin(handle), info))
    return lastTransferFailure();
  auto size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
  auto room = static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
  if (room < size || end <= size)
    return done();
  FILE_ALLOCATION_INFO wanted{};
  wanted.AllocationSize.QuadPart = static_cast<LONGLONG>(end);
  if (SetFileInformationByHandle(toWin(handle), FileAllocationInfo, &wanted, sizeof wanted) != 0)
    return done();
  Result failed = lastTransferFailure();
  return failed.error == errorDiskFull ? failed : done();
}

// Called once FlushFileBuffers has returned: the time is taken by the same look as the check's.
void noteOwnChange(const char *name, Handle /*handle*/, FileIdentity &identity) {
  FileIdentity now;
  if (lookAtName(name, now).ok() && sameFile(now, identity))
    identity.modified = now.modified;
}

// ---- Backups --------------------------------------------------------------------------------

// An open's numbers for the name, as the save file's open has them (a name refused for its length
// is 4), but a full disk or a used-up quota is a full disk.
NamingResult windows::namingFailure(const WideName &name, DWORD error) {
  std::uint8_t number = nameFailure(name, error).error;
  if (transferFailure(error).error == errorDiskFull)
    number = errorDiskFull;
  return {Naming::failed, number};
}

namespace {

bool nameIsTaken(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

} // namespace

// GetFullPathNameW makes the name that CreateFileW opens: its last part is the file's name as
// Windows takes it (GAME.SV1. and GAME.SV1 are GAME.SV1). That part follows the folder as given, so
// that a backup's name stands as the save file's does in a message. After \\?\ Windows takes a
// name as it stands (GAME.SV1. is then a file of its own), and so is one whose whole path cannot be
// told in UTF-8 (a folder's name may hold half a surrogate pair alone, which NTFS allows).
bool nameAsTaken(const char *name, char *out, std::size_t room) {
  std::string_view given(name);
  std::size_t slash = given.find_last_of("\\/");
  std::size_t folder = 0; // the current folder
  if (slash != std::string_view::npos)
    folder = slash + 1;
  else if (given.size() > 1 && given[1] == ':')
    folder = 2; // C:GAME.SV1, the drive's current folder
  WideName wide = wideName(name);
  WideName full;
  if (wide.valid && !std::wstring_view(wide.text.data()).starts_with(L"\\\\?\\") &&
      fullPathOf(wide.text.data(), full) > 0 && folder < room) {
    std::wstring_view whole(full.text.data());
    std::size_t last = whole.rfind(L'\\') + 1; // a whole path has one: 0 otherwise
    std::memcpy(out, name, folder);
    if (toUtf8(full.text.data() + last, out + folder, room - folder) > 0)
      return true;
  }
  int length = std::snprintf(out, room, "%s", name);
  return length >= 0 && static_cast<std::size_t>(length) < room;
}

// A part of a name is at most 255 UTF-16 units.
bool roomToGrow(const char *name, std::size_t more) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return false;
  std::wstring_view whole(wide.text.data());
  std::size_t folder = whole.find_last_of(L"\\/:");
  std::size_t length = folder == std::wstring_view::npos ? whole.size() : whole.size() - folder - 1;
  return length + more <= 255;
}

NamingResult createUnnamed(const char * /*beside*/, Handle & /*handle*/) {
  return {Naming::unsupported};
}

// The copy is made through the handle the editor holds: its share mode of none keeps CopyFileEx and
// every other opener out. A sparse file's copy is marked sparse before its data is written, so
// that what is not written stays a hole.
NamingResult createNamed(const char *name, const FileIdentity &like, Handle &handle) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return {Naming::failed, errorBadName};
  HANDLE made = CreateFileW(wide.text.data(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return nameIsTaken(error) ? NamingResult{Naming::taken} : windows::namingFailure(wide, error);
  }
  DWORD returned = 0;
  if (like.sparse)
    DeviceIoControl(made, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  handle = fromWin(made);
  return {};
}

// A new file takes the permissions that its folder gives its new files.
Result giveAccessOf(Handle /*handle*/, const FileIdentity & /*like*/) { return done(); }

NamingResult nameUnnamed(Handle /*handle*/, const char * /*name*/) {
  return {Naming::unsupported}; // there is no file without a name to name
}

namespace {

constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
constexpr DWORD copyBlock = 65536;

// The next range of the file from offset at on that holds data, as the file system tells it; a
// file system that cannot tell (or a file without holes) holds data throughout.
bool nextData(HANDLE file, std::uint64_t at, std::uint64_t size, std::uint64_t &start,
              std::uint64_t &length) {
  FILE_ALLOCATED_RANGE_BUFFER asked{};
  asked.FileOffset.QuadPart = static_cast<LONGLONG>(at);
  asked.Length.QuadPart = static_cast<LONGLONG>(size - at);
  FILE_ALLOCATED_RANGE_BUFFER found{};
  DWORD returned = 0;
  if (!DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &found,
                       sizeof found, &returned, nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    start = at;
    length = size - at;
    return true;
  }
  if (returned < sizeof found)
    return false; // the rest is a hole
  start = std::max(at, static_cast<std::uint64_t>(found.FileOffset.QuadPart));
  std::uint64_t end = static_cast<std::uint64_t>(found.FileOffset.QuadPart) +
                      static_cast<std::uint64_t>(found.Length.QuadPart);
  length = std::min(end, size) - start;
  return length > 0;
}

} // namespace

Result copyData(Handle from, Handle to, std::uint64_t &at, std::uint64_t size) {
  static std::array<char, copyBlock> block; // only read from after it is filled
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  if (!nextData(toWin(from), at, size, start, length)) {
    at = size;
    return done();
  }
  length = std::min(length, mebibyte);
  std::uint64_t moved = 0;
  while (moved < length) {
    DWORD part = static_cast<DWORD>(std::min<std::uint64_t>(copyBlock, length - moved));
    Result got = readAt(from, block.data(), part, start + moved);
    if (!got.ok())
      return got;
    if (got.count == 0) {
      at = start + moved;
      return {moved, errorOther}; // the file ends before the size it had: it changed
    }
    Result put = writeAt(to, block.data(), got.count, start + moved);
    if (!put.ok() || put.count < got.count) {
      at = start + moved;
      return {moved, put.ok() ? errorDiskFull : put.error};
    }
    moved += got.count;
  }
  at = start + moved;
  return done(moved);
}

Result setLength(Handle handle, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(toWin(handle), FileEndOfFileInfo, &end, sizeof end))
    return done();
  return lastTransferFailure();
}

// Never replacing, and through to the disk before it returns.
NamingResult renameNamed(const char *from, const char *to) {
  WideName source = wideName(from);
  WideName target = wideName(to);
  if (!source.valid || !target.valid)
    return {Naming::failed, errorBadName};
  if (MoveFileExW(source.text.data(), target.text.data(), MOVEFILE_WRITE_THROUGH))
    return {};
  DWORD error = GetLastError();
  return nameIsTaken(error) ? NamingResult{Naming::taken} : windows::namingFailure(target, error);
}

Result syncFolderOf(const char * /*name*/) { return done(); } // the move was written through

Result removeFile(const char *name) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return {0, errorBadName};
  return DeleteFileW(wide.text.data()) ? done() : lastOpenFailure();
}

Result sync(Handle handle) {
  return FlushFileBuffers(toWin(handle)) ? done() : lastTransferFailure();
}

Result close(Handle handle) { return CloseHandle(toWin(handle)) ? done() : Result{0, errorClose}; }

} // namespace tsedit::sys
