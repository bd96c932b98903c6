// Console input: what the standard input holds, read without blocking once ppoll says that
// something is there.

#include "back_end.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tsedit::sys {

namespace {

ssize_t readSomeOf(int fd, Way way, void *buffer, std::size_t capacity) {
  if (way == Way::socket)
    return ::recv(fd, buffer, capacity, MSG_DONTWAIT);
  return ::read(fd, buffer, capacity);
}

} // namespace

// Another reader of the same terminal or pipe may take what ppoll saw: the editor's own
// descriptor then finds nothing (EAGAIN), and the wait goes on. (A pipe that the editor could not
// open anew is read as it is: there such a reader can hold the read until more comes, though a
// signal still cuts it short.)
Wait readSome(Handle handle, void *buffer, std::size_t capacity, int timeoutMs, std::size_t &got) {
  got = 0;
  int fd = static_cast<int>(handle);
  Way way = wayOf(fd);
  for (;;) {
    Wait ready = waitFor(fd, POLLIN, timeoutMs);
    if (ready != Wait::done)
      return ready;
    ssize_t count = readSomeOf(fd, way, buffer, capacity);
    if (count >= 0) {
      got = static_cast<std::size_t>(count);
      return Wait::done;
    }
    if (errno == EINTR)
      return Wait::interrupted;
    if (errno != EAGAIN)
      return Wait::failed;
  }
}

} // namespace tsedit::sys
