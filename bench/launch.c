/* Runs a program once, as a whole process, and reports its time and its peak resident memory:
 *
 *   launch [-m] [-C FOLDER] [-i INPUT] [-o OUTPUT] PROGRAM [ARGUMENT...]
 *
 * runs PROGRAM in FOLDER with INPUT as its standard input and OUTPUT as its standard output (both
 * /dev/null unless given), and prints one line: the nanoseconds from the fork to the reaping, the
 * child's peak resident size in KiB (ru_maxrss from wait4), its exit status (-1 when a signal
 * ended it), the KiB of private memory this launcher had when it forked, and, with -m, the
 * program's exact peak resident size in KiB (else -1).
 *
 * ru_maxrss is approximate: the kernel counts resident pages in per-CPU batches and folds them
 * into the process's count only now and then, so a small program's figure can be off by tens or
 * hundreds of KiB. With -m the launcher traces the child (ptrace) and stops it at its exit, before
 * its memory is given back, and reads the peak that the kernel keeps for the program's own memory
 * from /proc (VmHWM): exact, and the program's alone, since exec starts it afresh. The two stops
 * cost time, so a run with -m is for memory only.
 *
 * A peak resident size is the child's whole life, from the fork: the kernel keeps the larger of
 * what the process held before its exec and what the program holds after it. A forked child
 * starts with the parent's private pages; a child of vfork or posix_spawn shares the parent's
 * memory until its exec and takes on the parent's whole peak, shared libraries and all. So the
 * parent must be small, and forking: this is a static C program that touches little, and its
 * child starts with the launcher's few private pages (the last figure of the line, about 60 KiB
 * here), far below any program measured. Everything the parent can do before the clock starts
 * (the folder, opening the files) is done before it.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void fail(const char *what) {
  fprintf(stderr, "launch: %s: %s\n", what, strerror(errno));
  exit(125);
}

/* A size in KiB from a process's status in /proc ("self" for this one): the field's figure, or
 * -1. RssAnon is the private (anonymous) memory, VmHWM the peak resident size. */
static long statusKiB(const char *process, const char *field) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%s/status", process);
  FILE *status = fopen(path, "r");
  char line[256];
  long kib = -1;
  if (status == NULL)
    return -1;
  size_t length = strlen(field);
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, field, length) == 0)
      kib = strtol(line + length, NULL, 10);
  }
  fclose(status);
  return kib;
}

int main(int argc, char **argv) {
  const char *input = "/dev/null";
  const char *output = "/dev/null";
  int exact = 0;
  int option;
  while ((option = getopt(argc, argv, "+mC:i:o:")) != -1) {
    if (option == 'm')
      exact = 1;
    else if (option == 'C' && chdir(optarg) != 0)
      fail(optarg);
    else if (option == 'i')
      input = optarg;
    else if (option == 'o')
      output = optarg;
    else if (option == '?')
      return 125;
  }
  if (optind >= argc) {
    fprintf(stderr, "usage: launch [-C FOLDER] [-i INPUT] [-o OUTPUT] PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  int in = open(input, O_RDONLY | O_CLOEXEC);
  int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0)
    fail("open");
  long ownKiB = statusKiB("self", "RssAnon:");

  struct timespec start;
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0) {
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0)
      _exit(126);
    if (exact && ptrace(PTRACE_TRACEME, 0, 0, 0) != 0)
      _exit(126);
    execv(argv[optind], argv + optind);
    _exit(127);
  }
  /* A traced child stops after its exec and at its exit, before its memory is given back: there
   * its peak is read. Every other stop passes its signal on. */
  int status = 0;
  long exactKiB = -1;
  struct rusage usage;
  for (;;) {
    if (wait4(pid, &status, 0, &usage) < 0) {
      if (errno == EINTR)
        continue;
      fail("wait4");
    }
    if (!WIFSTOPPED(status))
      break;
    int signal = WSTOPSIG(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      char process[24];
      snprintf(process, sizeof process, "%d", (int)pid);
      exactKiB = statusKiB(process, "VmHWM:");
      signal = 0;
    } else if (signal == SIGTRAP) { /* the exec */
      ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACEEXIT);
      signal = 0;
    }
    ptrace(PTRACE_CONT, pid, 0, signal);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  long long ns =
      (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
  printf("%lld %ld %d %ld %ld\n", ns, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
         ownKiB, exactKiB);
  return 0;
}
