// A preload library for the tests that counts the heap allocations of the program it is loaded
// into from its main on, and can make the heap run out there:
//   LD_PRELOAD=libtsedit_alloc_counter.so TSEDIT_ALLOCATIONS=FILE [TSEDIT_ALLOCATIONS_LEFT=N]
//   program
// FILE gets the number of calls to malloc, calloc, realloc and the aligned allocators (operator new
// ends in malloc) made from main on, when the program exits. With TSEDIT_ALLOCATIONS_LEFT the
// first N of them succeed and every later one fails. Before main every allocation succeeds and
// none is counted (the C++ runtime takes its reserve there). Each call is passed on to the C
// library's own allocator under its internal name, so nothing here allocates.
//
// Counting in the real binary, from the outside, catches every allocation wherever it is made
// (the editor's code, the C++ library, the C library), which a replaced operator new in a test
// executable would not.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *old, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace {

using Main = int (*)(int, char **, char **);

std::atomic<bool> started{false};                    // main has begun
std::atomic<unsigned long> asked{0};                 // allocations asked for since
unsigned long left = static_cast<unsigned long>(-1); // of them, how many succeed
Main programMain = nullptr;

int countedMain(int argc, char **argv, char **env) {
  if (const char *limit = std::getenv("TSEDIT_ALLOCATIONS_LEFT"))
    left = std::strtoul(limit, nullptr, 10);
  started.store(true);
  return programMain(argc, argv, env);
}

// Whether this allocation may have memory.
bool granted() {
  if (!started.load())
    return true;
  if (asked.fetch_add(1) < left)
    return true;
  errno = ENOMEM;
  return false;
}

__attribute__((destructor)) void report() {
  const char *path = std::getenv("TSEDIT_ALLOCATIONS");
  if (path == nullptr)
    return;
  char digits[24];
  std::size_t length = 0;
  unsigned long value = asked.load();
  do {
    digits[sizeof digits - 1 - length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  ssize_t written = ::write(fd, digits + sizeof digits - length, length);
  static_cast<void>(written);
  ::close(fd);
}

} // namespace

extern "C" {

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
// The C library starts every program here: main is wrapped, so that counting begins with it.
using StartMain = int (*)(Main, int, char **, void (*)(), void (*)(), void (*)(), void *);
int __libc_start_main(Main main, int argc, char **argv, void (*init)(), void (*fini)(),
                      void (*rtldFini)(), void *stackEnd) {
  auto real = reinterpret_cast<StartMain>(::dlsym(RTLD_NEXT, "__libc_start_main"));
  programMain = main;
  return real(countedMain, argc, argv, init, fini, rtldFini, stackEnd);
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

void *malloc(std::size_t size) noexcept { return granted() ? __libc_malloc(size) : nullptr; }

void *calloc(std::size_t number, std::size_t size) noexcept {
  return granted() ? __libc_calloc(number, size) : nullptr;
}

void *realloc(void *old, std::size_t size) noexcept {
  return granted() ? __libc_realloc(old, size) : nullptr;
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return granted() ? __libc_memalign(alignment, size) : nullptr;
}

void *memalign(std::size_t alignment, std::size_t size) noexcept {
  return granted() ? __libc_memalign(alignment, size) : nullptr;
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  if (!granted())
    return ENOMEM;
  void *block = __libc_memalign(alignment, size);
  if (block == nullptr)
    return ENOMEM;
  *out = block;
  return 0;
}

} // extern "C"
