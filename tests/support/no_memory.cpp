// A preload library for the tests: a heap with nothing left. Every allocation fails, from the
// program's first, so that whatever the program still does needs no memory at all.
#include <cerrno>
#include <cstddef>

extern "C" {

// NOLINTBEGIN(readability-identifier-naming)
void *malloc(std::size_t) noexcept {
  errno = ENOMEM;
  return nullptr;
}

void *calloc(std::size_t, std::size_t) noexcept { return malloc(0); }
void *realloc(void *, std::size_t) noexcept { return malloc(0); }
void *aligned_alloc(std::size_t, std::size_t) noexcept { return malloc(0); }
void *memalign(std::size_t, std::size_t) noexcept { return malloc(0); }
void *valloc(std::size_t) noexcept { return malloc(0); }
void *pvalloc(std::size_t) noexcept { return malloc(0); }
int posix_memalign(void **, std::size_t, std::size_t) noexcept { return ENOMEM; }
// NOLINTEND(readability-identifier-naming)

} // extern "C"
