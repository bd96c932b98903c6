// A preload library for the tests: a key that makes the program end inside its read of the
// keyboard, as a bug in it would, to show that the terminal comes back all the same. Ctrl-]
// aborts; Ctrl-^ ends by std::terminate.
#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <unistd.h>

extern "C" ssize_t read(int fd, void *buffer,
                        size_t count) { // NOLINT(readability-identifier-naming)
  using Read = ssize_t (*)(int, void *, size_t);
  static auto next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  ssize_t got = next(fd, buffer, count);
  for (ssize_t i = 0; fd == 0 && i < got; ++i) {
    char c = static_cast<char *>(buffer)[i];
    if (c == '\x1d')
      std::abort();
    if (c == '\x1e')
      std::terminate();
  }
  return got;
}
