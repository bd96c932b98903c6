// A preload library for the tests: the faults of a disk that the editor's writes must survive,
// on the file named GAME.SV1 only, and the file systems and faults that its backup meets.
// TSEDIT_WRITE_FAULT chooses, one or more words separated by commas:
//   full       fallocate finds no room (ENOSPC); a pwrite made all the same is recorded in the
//              file PWRITTEN, in the current folder (the editor reserves room only in a save
//              file with holes)
//   short      fallocate, where it is made, is not supported (EOPNOTSUPP); the first pwrite takes
//              half its bytes, the next fails with ENOSPC, and the writes after that go through
//   broken     the same, but the next fails with EIO
//   lost       the same as short, and every pwrite after that fails with EIO too
//   slow       the first fdatasync or close of the save file takes its time: it makes the file
//              BUSY in the current folder and goes on only once a file GO is there (20 s at most)
//   late       so does the first open of the save file for reading and writing, before it opens
//   copying    so does the first copy_file_range, the copy of a backup
//   recopying  so does the first copy_file_range into a file named as a backup (NAME...BAK)
//   named      a file system without unnamed files: open with O_TMPFILE fails (EOPNOTSUPP)
//   direct     the same, and one that names nothing without replacing: renameat2 fails with
//              EINVAL, link with EPERM
//   oldkernel  a kernel without renameat2 (ENOSYS)
//   swapped    right after a backup is given its name (in the call that names it), the file SWAP
//              in the current folder is renamed over GAME.SV1
//   copysync   the fdatasync of any file but the save file (a backup's copy) fails with EIO
//   foldersync the fsync of a folder fails with EIO
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the descriptor's file, as /proc names it, ends with the text.
bool fileEndsWith(int fd, const char *end) {
  char link[32] = "/proc/self/fd/";
  char *at = link + std::strlen(link);
  char digits[12];
  int count = 0;
  for (unsigned value = static_cast<unsigned>(fd); count == 0 || value > 0; value /= 10)
    digits[count++] = static_cast<char>('0' + value % 10);
  while (count > 0)
    *at++ = digits[--count];
  *at = '\0';
  char target[4096];
  ssize_t length = ::readlink(link, target, sizeof target - 1);
  auto endLength = static_cast<ssize_t>(std::strlen(end));
  return length >= endLength && std::memcmp(target + length - endLength, end, endLength) == 0;
}

bool isSaveFile(int fd) { return fileEndsWith(fd, "/GAME.SV1"); }

const char *fault() {
  const char *chosen = std::getenv("TSEDIT_WRITE_FAULT");
  return chosen == nullptr ? "" : chosen;
}

// Whether the mode is one of the words chosen.
bool is(const char *mode) {
  std::size_t length = std::strlen(mode);
  for (const char *word = fault(); *word != '\0';) {
    const char *end = std::strchr(word, ',');
    std::size_t wordLength =
        end == nullptr ? std::strlen(word) : static_cast<std::size_t>(end - word);
    if (wordLength == length && std::strncmp(word, mode, length) == 0)
      return true;
    if (end == nullptr)
      break;
    word = end + 1;
  }
  return false;
}

bool failsWrites() { return is("full") || is("short") || is("broken") || is("lost"); }

int pwrites = 0; // to the save file, so far

// The editor is busy in a call on the save file until the test lets it go on, once.
void busy() {
  static bool done = false;
  if (done)
    return;
  done = true;
  int marker = ::open("BUSY", O_WRONLY | O_CREAT, 0644);
  if (marker >= 0)
    ::close(marker);
  for (int waited = 0; waited < 2000 && ::access("GO", F_OK) != 0; ++waited)
    ::usleep(10000);
  ::unlink("GO");
}

// Whether a path names the save file, GAME.SV1 in any folder.
bool namesSaveFile(const char *path) {
  constexpr char name[] = "GAME.SV1";
  std::size_t length = std::strlen(path);
  constexpr std::size_t nameLength = sizeof name - 1;
  return length >= nameLength && std::strcmp(path + length - nameLength, name) == 0 &&
         (length == nameLength || path[length - nameLength - 1] == '/');
}

} // namespace

// NOLINTBEGIN(readability-identifier-naming)
extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  using Next = int (*)(int, int, off_t, off_t);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "fallocate"));
  if (isSaveFile(fd) && is("full")) {
    errno = ENOSPC;
    return -1;
  }
  if (isSaveFile(fd) && failsWrites()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return next(fd, mode, offset, length);
}

extern "C" ssize_t pwrite(int fd, const void *bytes, size_t count, off_t offset) {
  using Next = ssize_t (*)(int, const void *, size_t, off_t);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "pwrite"));
  if (!isSaveFile(fd) || !failsWrites())
    return next(fd, bytes, count, offset);
  int call = ++pwrites;
  if (is("full")) {
    int marker = ::open("PWRITTEN", O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (marker >= 0)
      ::close(marker);
    return next(fd, bytes, count, offset);
  }
  if (call == 1)
    return next(fd, bytes, count / 2, offset);
  if (call == 2 || is("lost")) {
    errno = is("broken") || is("lost") ? EIO : ENOSPC;
    return -1;
  }
  return next(fd, bytes, count, offset);
}

extern "C" int open(const char *path, int flags, ...) {
  using Next = int (*)(const char *, int, ...);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "open"));
  va_list rest;
  va_start(rest, flags);
  auto mode = static_cast<mode_t>(va_arg(rest, unsigned));
  va_end(rest);
  if (is("late") && (flags & O_ACCMODE) == O_RDWR && namesSaveFile(path))
    busy();
  if ((is("named") || is("direct")) && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return next(path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  auto mode = static_cast<mode_t>(va_arg(rest, unsigned));
  va_end(rest);
  return open(path, flags, mode);
}

extern "C" ssize_t copy_file_range(int from, loff_t *fromAt, int to, loff_t *toAt, size_t count,
                                   unsigned flags) {
  using Next = ssize_t (*)(int, loff_t *, int, loff_t *, size_t, unsigned);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "copy_file_range"));
  if (is("copying") || (is("recopying") && fileEndsWith(to, ".BAK")))
    busy();
  return next(from, fromAt, to, toAt, count, flags);
}

// Right after a backup has its name, another program puts a new file under the save file's.
int swappedAfter(int named) {
  if (named == 0 && is("swapped"))
    ::rename("SWAP", "GAME.SV1");
  return named;
}

extern "C" int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags) {
  using Next = int (*)(int, const char *, int, const char *, int);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "linkat"));
  return swappedAfter(next(fromFolder, from, toFolder, to, flags));
}

extern "C" int link(const char *from, const char *to) {
  using Next = int (*)(const char *, const char *);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "link"));
  if (is("direct")) {
    errno = EPERM;
    return -1;
  }
  return swappedAfter(next(from, to));
}

extern "C" int renameat2(int fromFolder, const char *from, int toFolder, const char *to,
                         unsigned flags) {
  using Next = int (*)(int, const char *, int, const char *, unsigned);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "renameat2"));
  if (is("direct") || is("oldkernel")) {
    errno = is("direct") ? EINVAL : ENOSYS;
    return -1;
  }
  return swappedAfter(next(fromFolder, from, toFolder, to, flags));
}

extern "C" int fsync(int fd) {
  using Next = int (*)(int);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "fsync"));
  struct stat status {};
  if (is("foldersync") && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  using Next = int (*)(int);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "fdatasync"));
  if (isSaveFile(fd) && is("slow"))
    busy();
  if (!isSaveFile(fd) && is("copysync")) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}

extern "C" int close(int fd) {
  using Next = int (*)(int);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "close"));
  if (isSaveFile(fd) && is("slow"))
    busy();
  return next(fd);
}

extern "C" ssize_t pwrite64(int fd, const void *bytes, size_t count, off_t offset) {
  return pwrite(fd, bytes, count, offset);
}
// NOLINTEND(readability-identifier-naming)
