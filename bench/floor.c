/* The floor of the benchmark session: a C program that makes the system calls that the design
 * asks of the editor in the session, and nothing else: the session's transfers (the save file's
 * reads and writes, the listing files, the keys read and the screens written) and the checks
 * before each write (the stat of the name, the reservation, the sync), one for one, with the same
 * descriptors, names, flags, sizes and offsets as the editor's. The calls were recorded from the
 * built editor under strace by bench/record_floor.cpp into a header generated into the build
 * (FLOOR_CALLS names it); each result is checked against the editor's. The program's own
 * start-up is that of a C program with the system's default linking.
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
#include <unistd.h>

/* What the calls take and give; not static, since a session need not use each of them. */
char buffer[65536]; /* what is read, and what is written: bytes of the right count */
struct stat status;

static void expect(long got, long wanted, int line) {
  if (got != wanted) {
    fprintf(stderr, "floor: the floor's calls, line %d, gave %ld where the editor got %ld\n",
            line, got, wanted);
    exit(1);
  }
}

#define CALL(call, wanted) expect((long)(call), (wanted), __LINE__)

#include FLOOR_CALLS

int main(void) {
  replay();
  return 0;
}
