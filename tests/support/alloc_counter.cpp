// A preload library that counts the heap allocations of the program it is loaded into:
//   LD_PRELOAD=libtsedit_alloc_counter.so TSEDIT_ALLOCATIONS=FILE program
// writes the number of calls to malloc, calloc, realloc and the aligned allocators (operator new
// ends in malloc) into FILE when the program exits. Each call is passed on to the C library's own
// allocator under its internal name, so nothing here looks a symbol up and nothing allocates.
//
// Counting in the real binary, from the outside, catches every allocation wherever it is made
// (the editor's code, the C++ library, the C library), which a replaced operator new in a test
// executable would not.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// The C library's allocator under the names it exports for exactly this use.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *old, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace {

std::atomic<unsigned long> allocations{0};

void count() { allocations.fetch_add(1, std::memory_order_relaxed); }

__attribute__((destructor)) void report() {
  const char *path = std::getenv("TSEDIT_ALLOCATIONS");
  if (path == nullptr)
    return;
  char digits[24];
  std::size_t length = 0;
  unsigned long value = allocations.load();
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

void *malloc(std::size_t size) noexcept {
  count();
  return __libc_malloc(size);
}

void *calloc(std::size_t number, std::size_t size) noexcept {
  count();
  return __libc_calloc(number, size);
}

void *realloc(void *old, std::size_t size) noexcept {
  count();
  return __libc_realloc(old, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  count();
  return __libc_memalign(alignment, size);
}

void *memalign(std::size_t alignment, std::size_t size) noexcept {
  count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) noexcept {
  count();
  if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  void *block = __libc_memalign(alignment, size);
  if (block == nullptr)
    return ENOMEM;
  *out = block;
  return 0;
}

} // extern "C"
