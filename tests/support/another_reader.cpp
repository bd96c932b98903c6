// A preload library for the tests: another reader of the program's terminal, which takes what was
// typed just after the program heard that it had come. The first time ppoll says that a terminal
// has input, that input is taken away (flushed) before the program can read it, as a second
// reader of the same terminal would take it.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool taken = false;

} // namespace

// NOLINTBEGIN(readability-identifier-naming)
extern "C" int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout,
                     const sigset_t *mask) {
  using Next = int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
  static auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "ppoll"));
  int ready = next(fds, count, timeout, mask);
  for (nfds_t i = 0; ready > 0 && !taken && i < count; ++i) {
    if ((fds[i].revents & POLLIN) != 0 && ::isatty(fds[i].fd) == 1) {
      ::tcflush(fds[i].fd, TCIFLUSH);
      taken = true;
    }
  }
  return ready;
}
// NOLINTEND(readability-identifier-naming)
