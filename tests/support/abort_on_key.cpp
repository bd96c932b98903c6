// A preload library for the tests: a key that makes the program end inside its read of the
// keyboard, as a bug in it would, to show that the terminal comes back all the same. Ctrl-]
// aborts; Ctrl-^ ends by std::terminate; Ctrl-_ overflows the stack.
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <unistd.h>

namespace {

// Recurses until the stack is gone (the depth always passes the limit): the fault comes on the
// stack itself.
[[gnu::noinline]] std::size_t overflow(std::size_t depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == static_cast<std::size_t>(-1))
    return frame[0];
  return overflow(depth + 1) + static_cast<std::size_t>(frame[0]);
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer,
                        size_t count) { // NOLINT(readability-identifier-naming)
  using Read = ssize_t (*)(int, void *, size_t);
  static auto next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  ssize_t got = next(fd, buffer, count);
  bool keyboard =
      ::isatty(fd) == 1; // the editor reads its terminal through a descriptor of its own
  for (ssize_t i = 0; keyboard && i < got; ++i) {
    char c = static_cast<char *>(buffer)[i];
    if (c == '\x1d')
      std::abort();
    if (c == '\x1e')
      std::terminate();
    if (c == '\x1f')
      return static_cast<ssize_t>(overflow(0));
  }
  return got;
}
