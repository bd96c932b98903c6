// Files: the save file opened for exclusive use (a lock on the open file), positioned reads and
// writes with the checks before each write, and the listing file; and the backup's steps: its
// copy made with no name (O_TMPFILE) or under a name of the run's own, its data and holes copied,
// its owner, group and permissions given, its name given without replacing, its folder synced.

#include "back_end.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio> // renameat2
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsedit::sys {

namespace {

constexpr unsigned raisedFileLimit = 256;

bool raiseOpenFileLimit() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur >= raisedFileLimit)
    return false; // raising would not help
  if (now.rlim_max != RLIM_INFINITY && now.rlim_max < raisedFileLimit)
    return false;
  now.rlim_cur = raisedFileLimit;
  return ::setrlimit(RLIMIT_NOFILE, &now) == 0;
}

// The folder that a name lies in: "." for a name without one, "/" for a name in the root. False
// when it is too long for the buffer.
bool folderOf(const char *name, char (&folder)[PATH_MAX]) {
  const char *slash = std::strrchr(name, '/');
  auto length = slash == nullptr ? 0 : static_cast<std::size_t>(slash - name);
  if (length >= sizeof folder)
    return false;
  std::memcpy(folder, name, length);
  if (length == 0) // "." without a slash, "/" for the root
    folder[length++] = slash == nullptr ? '.' : '/';
  folder[length] = '\0';
  return true;
}

// A name whose file is missing: 9 when a directory on its way is missing too, else 13.
std::uint8_t missingNumber(const char *name) {
  char parent[PATH_MAX];
  if (!folderOf(name, parent))
    return errorBadName;
  struct stat info {};
  return ::stat(parent, &info) == 0 ? errorNoFile : errorNoDirectory;
}

// Every open of the editor's: the descriptor closed in every program the editor starts, and on
// too many open files the limit raised and the open tried once more (errno EMFILE again when the
// limit cannot be raised).
int openRaising(const char *name, int flags, mode_t mode) {
  auto attempt = [&] { return retried([&] { return ::open(name, flags | O_CLOEXEC, mode); }); };
  int fd = attempt();
  if (fd < 0 && errno == EMFILE) {
    if (!raiseOpenFileLimit()) {
      errno = EMFILE;
      return -1;
    }
    fd = attempt();
  }
  return fd;
}

// Opens without waiting (a device or a pipe cannot hold the open; reads and writes of a regular
// file never wait all the same), and without taking a terminal as the process's own.
Result openName(const char *name, int flags, bool created, int &fd) {
  fd = openRaising(name, flags | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    if (errno == ENOENT) // with O_CREAT, a missing name means a missing directory
      return {0, created ? errorNoDirectory : missingNumber(name)};
    return failed(Step::open);
  }
  return done();
}

// No write bit at all: nobody may write the file. root may all the same, but the editor, as vim
// does without an override, takes such a file as read-only.
bool nobodyMayWrite(const struct stat &status) {
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Exclusive use is an advisory lock of each kind on the open file, so that another editor and any
// program that locks the file (lockf, fcntl, an open file description's lock) are kept out and
// the editor is kept out of a file they hold: flock, and a write lock of the open file description
// over the whole file (a read lock where the file is open for reading only). Neither waits. A
// system with no record locks to give (a kernel before 3.15, NFS without a lock service) still
// has flock: that is no failure.
Result lockExclusive(int fd, bool writing) {
  if (retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0)
    return failed(Step::open);
  struct flock whole {};
  whole.l_type = writing ? F_WRLCK : F_RDLCK;
  whole.l_whence = SEEK_SET; // from the start, to the end however long it grows (l_len 0)
  if (retried([&] { return ::fcntl(fd, F_OFD_SETLK, &whole); }) == 0 || errno == EINVAL ||
      errno == ENOLCK)
    return done();
  if (errno == EAGAIN || errno == EACCES)
    return {0, errorInUse};
  return failed(Step::open);
}

// The time of the last change, in nanoseconds.
std::int64_t modifiedOf(const struct stat &status) {
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

off_t offsetOf(std::uint64_t offset) { return static_cast<off_t>(offset); }

// A position past the largest the system can address lies beyond the end of any file; so does
// one computed below zero, which has wrapped to near 2^64.
bool beyondAnyFile(std::uint64_t offset, std::size_t count) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset > largest - count;
}

} // namespace

Result fileInfo(const char *name, FileInfo &info) {
  struct stat status {};
  if (::stat(name, &status) != 0)
    return failed(Step::open);
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.changed = status.st_mtim.tv_sec;
  return done();
}

Result openExisting(const char *name, int access, int deny, Handle &handle,
                    FileIdentity &identity) {
  int flags = access == 1 ? O_RDONLY : access == 2 ? O_WRONLY : O_RDWR;
  int fd = -1;
  Result opened = openName(name, flags, false, fd);
  if (!opened.ok())
    return opened;
  struct stat status {};
  Result result = done();
  if (::fstat(fd, &status) != 0)
    result = failed(Step::open);
  // A directory opens for reading, but holds no file's bytes.
  else if (S_ISDIR(status.st_mode) || (access != 1 && nobodyMayWrite(status)))
    result = {0, errorDenied};
  // The locks cannot tell reading from writing, so any sharing short of full sharing takes the
  // exclusive lock.
  else if (deny != 3)
    result = lockExclusive(fd, access != 1);
  if (!result.ok()) {
    ::close(fd);
    return result;
  }
  identity = {static_cast<std::uint64_t>(status.st_dev),
              static_cast<std::uint64_t>(status.st_ino),
              static_cast<std::uint64_t>(status.st_size),
              modifiedOf(status),
              S_ISREG(status.st_mode),
              static_cast<std::uint64_t>(status.st_blocks) * 512 <
                  static_cast<std::uint64_t>(status.st_size),
              static_cast<std::uint32_t>(status.st_mode & 07777),
              static_cast<std::uint32_t>(status.st_uid),
              static_cast<std::uint32_t>(status.st_gid)};
  handle = fd;
  return done();
}

// A listing file is opened without being emptied and emptied only once it is locked: a file that
// another opener holds (the save file itself, or a file held by another editor) keeps every byte.
// A file made here is the editor's to write whatever its mode says; one that was there already
// and that nobody may write is refused.
Result openListingFile(const char *name, Handle &handle, bool &isTerminalFile) {
  int fd = -1;
  Result opened = openName(name, O_WRONLY, false, fd);
  bool created = !opened.ok() && opened.error == errorNoFile;
  if (created)
    opened = openName(name, O_WRONLY | O_CREAT | O_EXCL, true, fd);
  struct stat status {};
  if (!opened.ok() && opened.error == errorNotReady && ::stat(name, &status) == 0 &&
      S_ISFIFO(status.st_mode))
    return {0, errorDenied}; // a pipe without a reader: a pipe all the same
  if (!opened.ok())
    return opened;
  Result result = done();
  bool regular = false;
  if (::fstat(fd, &status) != 0) {
    result = failed(Step::open);
  } else if (S_ISREG(status.st_mode)) {
    regular = true;
    if (!created && nobodyMayWrite(status))
      result = {0, errorDenied};
  } else if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISBLK(status.st_mode)) {
    // A pipe's reader could hold the listing, and the editor, forever; a block device is a disk,
    // whose first bytes (its partition table) the listing would overwrite.
    result = {0, errorDenied};
  } // a terminal or another character device is written as it is, its descriptor non-blocking
  if (result.ok()) {
    Result locked = lockExclusive(fd, true);
    if (!locked.ok() && (regular || locked.error == errorInUse))
      result = locked; // a device that takes no lock is written all the same
  }
  if (result.ok() && regular && retried([&] { return ::ftruncate(fd, 0); }) != 0)
    result = failed(Step::transfer);
  if (!result.ok()) {
    ::close(fd);
    return result;
  }
  handle = fd;
  isTerminalFile = ::isatty(fd) == 1;
  return done();
}

bool isDeviceName(std::string_view name, std::string_view device) { return name == device; }

Result readAt(Handle handle, void *buffer, std::size_t count, std::uint64_t offset) {
  if (beyondAnyFile(offset, count))
    return done(0);
  auto *into = static_cast<char *>(buffer);
  std::size_t moved = 0;
  while (moved < count) {
    ssize_t got = retried([&] {
      return ::pread(static_cast<int>(handle), into + moved, count - moved,
                     offsetOf(offset + moved));
    });
    if (got < 0)
      return failed(Step::transfer);
    if (got == 0)
      break;
    moved += static_cast<std::size_t>(got);
  }
  return done(moved);
}

Result writeAt(Handle handle, const void *bytes, std::size_t count, std::uint64_t offset) {
  if (beyondAnyFile(offset, count))
    return {0, errorOther};
  const auto *from = static_cast<const char *>(bytes);
  std::size_t moved = 0;
  while (moved < count) {
    ssize_t put = retried([&] {
      return ::pwrite(static_cast<int>(handle), from + moved, count - moved,
                      offsetOf(offset + moved));
    });
    if (put < 0)
      return {moved, errorNumber(Step::transfer, errno)}; // value: what went out before
    if (put == 0)
      break;
    moved += static_cast<std::size_t>(put);
  }
  return done(moved);
}

namespace {

// Whether the name leads to the file opened, by one stat of the name (whose status it gives).
bool nameLeadsTo(const char *name, const FileIdentity &opened, struct stat &status) {
  return ::stat(name, &status) == 0 && static_cast<std::uint64_t>(status.st_dev) == opened.volume &&
         static_cast<std::uint64_t>(status.st_ino) == opened.index;
}

} // namespace

// One stat of the name: while it leads to the file opened, its size and time are the open file's.
Result stillAsKnown(const char *name, Handle /*handle*/, const FileIdentity &opened) {
  struct stat status {};
  if (!nameLeadsTo(name, opened, status))
    return {0, errorNoFile};
  if (!S_ISREG(status.st_mode))
    return done(); // a device has no length or time to keep
  if (static_cast<std::uint64_t>(status.st_size) != opened.size)
    return {0, errorShort};
  if (modifiedOf(status) != opened.modified)
    return {0, errorNoFile}; // changed by another program since the editor knew it
  return done();
}

// The descriptor's own file, which the name led to at the check before the write: the same inode
// as the check's stat of the name, so a network file system answers both from the same
// attributes, and the next check still asks the name, identity and all.
void noteOwnChange(const char * /*name*/, Handle handle, FileIdentity &identity) {
  struct stat status {};
  if (::fstat(static_cast<int>(handle), &status) == 0)
    identity.modified = modifiedOf(status);
}

// Inside a file with a block for every byte an overwrite needs no new block; a file with fewer
// blocks than bytes (holes, or compressed) may need some, and fallocate reserves them. (Where
// blocks are shared, as by a reflinked copy, fallocate reserves nothing for an overwrite either.)
Result reserve(Handle handle, const FileIdentity &identity, std::uint64_t offset,
               std::size_t count) {
  if (beyondAnyFile(offset, count))
    return {0, errorOther};
  if (!identity.sparse)
    return done();
  int made = retried([&] {
    return ::fallocate(static_cast<int>(handle), FALLOC_FL_KEEP_SIZE, offsetOf(offset),
                       static_cast<off_t>(count));
  });
  if (made != 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EROFS))
    return failed(Step::transfer);
  return done(); // reserved, or a file system (or a device) that cannot reserve
}

// ---- Backups --------------------------------------------------------------------------------

namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// Where copy_file_range cannot copy (another file system, one without it, an old kernel), the
// bytes go through the editor's memory, a block at a time.
bool cannotCopyInKernel(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

Result copyThroughMemory(int from, int to, std::uint64_t at, std::size_t count) {
  static std::array<char, 65536> block; // only read from after it is filled
  std::size_t moved = 0;
  while (moved < count) {
    std::size_t part = std::min(block.size(), count - moved);
    Result got = readAt(from, block.data(), part, at + moved);
    if (!got.ok())
      return got;
    if (got.count == 0)
      break;
    Result put = writeAt(to, block.data(), got.count, at + moved);
    if (!put.ok() || put.count < got.count)
      return {moved + put.count, put.ok() ? errorDiskFull : put.error};
    moved += got.count;
  }
  return done(moved);
}

// A step that makes a file or gives it a name failed: an open's numbers, but a full disk or a
// used-up quota is a full disk.
NamingResult namingFailure() { return {Naming::failed, errorNumber(Step::make, errno)}; }

// How /proc names an open descriptor of the editor's.
struct ProcName {
  char text[32];
};
ProcName procNameOf(int fd) {
  ProcName name{};
  std::snprintf(name.text, sizeof name.text, "/proc/self/fd/%d", fd);
  return name;
}

// Whether /proc/self/fd/N leads to the file that descriptor N holds: another /proc (a mount of
// another's making, or none) could lead anywhere, the save file itself too.
bool procLeadsTo(int fd) {
  struct stat viaProc {
  }, own{};
  return ::stat(procNameOf(fd).text, &viaProc) == 0 && ::fstat(fd, &own) == 0 &&
         viaProc.st_dev == own.st_dev && viaProc.st_ino == own.st_ino;
}

// EPERM: not root, and not a group of the user's; EINVAL: an owner that the user namespace does
// not map, or a file system without owners.
bool ownerRefused(int error) { return error == EPERM || error == EINVAL; }

} // namespace

// The data and the holes as the file system tells them (SEEK_DATA, SEEK_HOLE; a file system that
// cannot tell has no holes, and ENXIO past the last data means the rest is a hole).
Result copyData(Handle from, Handle to, std::uint64_t &at, std::uint64_t size) {
  int source = static_cast<int>(from);
  off_t data = ::lseek(source, offsetOf(at), SEEK_DATA);
  if (data < 0 && errno == ENXIO) {
    at = size;
    return done();
  }
  if (data < 0 && errno != EINVAL)
    return failed(Step::transfer);
  if (data < 0)
    data = offsetOf(at);
  off_t hole = ::lseek(source, data, SEEK_HOLE);
  if (hole < 0)
    hole = static_cast<off_t>(size);
  std::size_t count =
      std::min(static_cast<std::size_t>(hole - data), mebibyte); // at least a byte: data < hole
  loff_t in = data;
  loff_t out = data;
  ssize_t copied =
      retried([&] { return ::copy_file_range(source, &in, static_cast<int>(to), &out, count, 0); });
  Result result = done(static_cast<std::uint64_t>(copied));
  if (copied < 0 && cannotCopyInKernel(errno))
    result =
        copyThroughMemory(source, static_cast<int>(to), static_cast<std::uint64_t>(data), count);
  else if (copied < 0)
    result = failed(Step::transfer);
  else if (copied == 0)
    result = {0, errorOther}; // the file ends before the size it had: it changed
  at = static_cast<std::uint64_t>(data) + result.count;
  return result;
}

Result setLength(Handle handle, std::uint64_t size) {
  if (retried([&] { return ::ftruncate(static_cast<int>(handle), offsetOf(size)); }) == 0)
    return done();
  return failed(Step::transfer);
}

// The name is the file's own: a backup's names are made from the name as it was given.
bool nameAsTaken(const char *name, char *out, std::size_t room) {
  int length = std::snprintf(out, room, "%s", name);
  return length >= 0 && static_cast<std::size_t>(length) < room;
}

bool roomToGrow(const char *name, std::size_t more) {
  const char *slash = std::strrchr(name, '/');
  std::size_t length = std::strlen(slash == nullptr ? name : slash + 1);
  return length + more <= NAME_MAX;
}

// O_TMPFILE, refused as EOPNOTSUPP by a file system without it, and as EISDIR or EINVAL by a
// kernel without it (before 3.11).
NamingResult createUnnamed(const char *beside, Handle &handle) {
  char folder[PATH_MAX];
  if (!folderOf(beside, folder))
    return {Naming::failed, errorBadName};
  int fd = openRaising(folder, O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    return {Naming::unsupported};
  if (fd < 0)
    return namingFailure();
  if (!procLeadsTo(fd)) {
    ::close(fd);
    return {Naming::unsupported};
  }
  handle = fd;
  return {};
}

NamingResult createNamed(const char *name, const FileIdentity & /*like*/, Handle &handle) {
  int fd = openRaising(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600);
  if (fd < 0)
    return errno == EEXIST ? NamingResult{Naming::taken} : namingFailure();
  handle = fd;
  return {};
}

// The owner and group first, then the bits: a change of owner or group clears the set-ID bits,
// and the bits are decided by the group that the file has in the end.
Result giveAccessOf(Handle handle, const FileIdentity &like) {
  int fd = static_cast<int>(handle);
  auto owner = static_cast<uid_t>(like.owner);
  auto group = static_cast<gid_t>(like.group);
  bool theirGroup = ::fchown(fd, owner, group) == 0;
  if (!theirGroup && ownerRefused(errno))
    theirGroup = ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
  if (!theirGroup && !ownerRefused(errno))
    return failed(Step::make);
  struct stat status {};
  if (!theirGroup && ::fstat(fd, &status) != 0)
    return failed(Step::make);
  theirGroup = theirGroup || status.st_gid == group;
  auto bits = static_cast<mode_t>(like.permissions & 0777);
  if (!theirGroup) // the group's bits: what like gives both the others and its own group
    bits = (bits & 0707) | (bits & static_cast<mode_t>((bits & 07) << 3));
  if (::fchmod(fd, bits) != 0)
    return failed(Step::make);
  return done();
}

NamingResult nameUnnamed(Handle handle, const char *name) {
  int fd = static_cast<int>(handle);
  if (::linkat(AT_FDCWD, procNameOf(fd).text, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0)
    return errno == EEXIST ? NamingResult{Naming::taken} : namingFailure();
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_nlink != 1) {
    ::unlink(name);
    return {Naming::failed, errorOther};
  }
  return {};
}

// renameat2 with RENAME_NOREPLACE; where the file system cannot (EINVAL) or the kernel has no
// renameat2 (ENOSYS: before 3.15, or a sandbox that filters it), a hard link and the old name
// removed, which never replaces either; where there are no hard links (EPERM), no way at all.
NamingResult renameNamed(const char *from, const char *to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return {};
  if (errno == EEXIST)
    return {Naming::taken};
  if (errno != EINVAL && errno != ENOSYS)
    return namingFailure();
  if (::link(from, to) != 0) {
    if (errno == EEXIST)
      return {Naming::taken};
    return errno == EPERM ? NamingResult{Naming::unsupported} : namingFailure();
  }
  ::unlink(from);
  return {};
}

// A folder that the editor may write in but not read (mode 0300) cannot be opened to sync it
// (EACCES); a file system may have no sync of a folder (EINVAL).
Result syncFolderOf(const char *name) {
  char folder[PATH_MAX];
  if (!folderOf(name, folder))
    return {0, errorBadName};
  int fd = openRaising(folder, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0 && errno == EACCES)
    return done();
  if (fd < 0)
    return failed(Step::open);
  bool synced = retried([&] { return ::fsync(fd); }) == 0 || errno == EINVAL;
  Result result = synced ? done() : failed(Step::transfer);
  ::close(fd);
  return result;
}

Result removeFile(const char *name) { return ::unlink(name) == 0 ? done() : failed(Step::open); }

Result sync(Handle handle) {
  if (retried([&] { return ::fdatasync(static_cast<int>(handle)); }) == 0)
    return done();
  return failed(Step::transfer);
}

Result close(Handle handle) {
  return ::close(static_cast<int>(handle)) == 0 ? done() : failed(Step::transfer);
}

} // namespace tsedit::sys
