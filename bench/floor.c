/* The time floor of the benchmark session: a C program that makes exactly the system calls that
 * the editor makes in the session after its start-up, one for one, with the same descriptors,
 * names, flags, sizes and offsets, and nothing else. The calls were recorded from the built editor
 * under strace by bench/record_floor.cpp into floor_calls.h, which is generated into the build;
 * each result is checked against the editor's. The program's own start-up is that of a C program
 * with the system's default linking.
 *
 * It runs in a folder of its own that holds a copy of the session's save file, with the session's
 * keys as its standard input, as the editor does.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* What the calls take and give; not static, since a session need not use each of them. */
char buffer[65536]; /* what is read, and what is written: bytes of the right count */
struct stat status;
struct termios terminal;
struct sigaction catching;
struct sigaction ignoring;
struct sigaction defaulting;
struct sigaction previous;
sigset_t previousSignals;
sigset_t noSignals;
static volatile sig_atomic_t caught;

static void record(int signal) { caught = signal; }

static void expect(long got, long wanted, int line) {
  if (got != wanted) {
    fprintf(stderr, "floor: floor_calls.h:%d gave %ld where the editor got %ld\n", line, got,
            wanted);
    exit(1);
  }
}

#define CALL(call, wanted) expect((long)(call), (wanted), __LINE__)
#define SIGNAL(number) (1UL << ((number)-1))

/* A set of signals given as bits. */
static const sigset_t *signals(unsigned long bits) {
  static sigset_t set;
  sigemptyset(&set);
  for (int number = 1; number <= 64; ++number) {
    if (bits & SIGNAL(number))
      sigaddset(&set, number);
  }
  return &set;
}

/* ppoll on one descriptor; timeoutNs < 0 waits without a limit. */
static int waitReadable(int fd, long timeoutNs, const sigset_t *mask) {
  struct pollfd watch = {fd, POLLIN, 0};
  struct timespec limit = {timeoutNs / 1000000000L, timeoutNs % 1000000000L};
  return ppoll(&watch, 1, timeoutNs < 0 ? NULL : &limit, mask);
}

#include "floor_calls.h"

int main(void) {
  catching.sa_handler = record;
  ignoring.sa_handler = SIG_IGN;
  defaulting.sa_handler = SIG_DFL;
  sigemptyset(&catching.sa_mask);
  sigemptyset(&ignoring.sa_mask);
  sigemptyset(&defaulting.sa_mask);
  sigemptyset(&noSignals);
  replay();
  return 0;
}
