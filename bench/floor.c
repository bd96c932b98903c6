/* The floor of a benchmark session: a C program that makes the system calls that the design asks
 * of the editor in the session, and nothing else: the session's transfers (the save file's reads
 * and writes, the listing files, the keys read and the screens written) and the checks around each
 * write (the stat of the name, the reservation where the file may have holes, the read of the
 * bytes it replaces, the sync, the fstat for the file's new time), one for one, with the same
 * descriptors, names, flags, sizes and offsets as the editor's. The calls were recorded from the
 * built editor under strace by bench/record_floor.cpp into a table generated into the build
 * (FLOOR_CALLS names it), which this program runs through; each result is checked against the
 * editor's. A table and a loop keep the program small however long the session: its cost is the
 * calls'. Its start-up is that of a C program linked as it is built: with the system's default
 * linking, or static-pie as the release program.
 *
 * It runs in a folder of its own that holds a copy of the session's save file, with the session's
 * keys as its standard input, as the editor does.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum Operation {
  READ,
  WRITE,
  PREAD,
  PWRITE,
  STAT,
  FSTAT,
  OPEN,
  FLOCK,
  LOCK, /* the write lock of the open file description, over the whole file */
  FTRUNCATE,
  FALLOCATE,
  FDATASYNC,
  CLOSE,
  /* the backup's */
  FCHOWN, /* flags: the owner, count: the group */
  FCHMOD, /* flags: the mode */
  LSEEK,  /* flags: whence */
  COPY,   /* flags: the descriptor copied to, at the same offset */
  LINK,   /* names[flags] given to the file that names[name] (/proc's way to it) leads to */
  FSYNC
};

/* One call, made repeat times, its offset growing by step each time. */
struct Call {
  unsigned char operation;
  signed char fd;
  signed char name; /* in names, for STAT, OPEN and LINK */
  int flags;        /* open's flags, flock's operation, fallocate's mode, the backup's (above) */
  unsigned count;   /* bytes moved, fallocate's length, open's mode, fchown's group */
  long long offset; /* pread's, pwrite's, fallocate's; ftruncate's length */
  long long result;
  unsigned repeat;
  long long step;
};

#include FLOOR_CALLS

static char buffer[65536]; /* what is read, and what is written: bytes of the right count */

static long make(const struct Call *call, long long offset) {
  struct stat status;
  struct flock whole = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  switch (call->operation) {
  case READ:
    return read(call->fd, buffer, call->count);
  case WRITE:
    return write(call->fd, buffer, call->count);
  case PREAD:
    return pread(call->fd, buffer, call->count, offset);
  case PWRITE:
    return pwrite(call->fd, buffer, call->count, offset);
  case STAT:
    return stat(names[call->name], &status);
  case FSTAT:
    return fstat(call->fd, &status);
  case OPEN:
    return open(names[call->name], call->flags, call->count);
  case FLOCK:
    return flock(call->fd, call->flags);
  case LOCK:
    return fcntl(call->fd, F_OFD_SETLK, &whole);
  case FTRUNCATE:
    return ftruncate(call->fd, offset);
  case FALLOCATE:
    return fallocate(call->fd, call->flags, offset, call->count);
  case FDATASYNC:
    return fdatasync(call->fd);
  case CLOSE:
    return close(call->fd);
  case FCHOWN:
    return fchown(call->fd, (uid_t)call->flags, (gid_t)call->count);
  case FCHMOD:
    return fchmod(call->fd, (mode_t)call->flags);
  case LSEEK:
    return lseek(call->fd, offset, call->flags);
  case COPY: {
    loff_t in = offset;
    loff_t out = offset;
    return copy_file_range(call->fd, &in, call->flags, &out, call->count, 0);
  }
  case LINK:
    return linkat(AT_FDCWD, names[call->name], AT_FDCWD, names[call->flags], AT_SYMLINK_FOLLOW);
  case FSYNC:
    return fsync(call->fd);
  }
  return -2;
}

int main(void) {
  for (size_t at = 0; at < sizeof calls / sizeof calls[0]; ++at) {
    const struct Call *call = &calls[at];
    for (unsigned i = 0; i < call->repeat; ++i) {
      long got = make(call, call->offset + call->step * (long long)i);
      if (got != call->result) {
        fprintf(stderr, "floor: call %zu gave %ld where the editor got %lld\n", at, got,
                call->result);
        return 1;
      }
    }
  }
  return 0;
}
