/*
 * A session runs on two in-memory files instead of a console: the input is stored in full before
 * it starts, and the output is read back after it is destroyed. Nothing has to be fed or drained
 * while it runs, so one thread is enough.
 */
#include "inprocess.h"

#include "app.h"
#include "check.h"

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

namespace inprocess {

using support::check;

namespace {

// A file in memory, closed on every way out.
class MemoryFile {
public:
  explicit MemoryFile(const char *name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
    check(fd_ >= 0, "memfd_create");
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

} // namespace

Outcome run(std::string_view input, const std::function<void(tsedit::Session &)> &afterRun) {
  MemoryFile in("tsedit-input");
  MemoryFile out("tsedit-output");
  for (std::size_t sent = 0; sent < input.size();) {
    // pwrite leaves the file's own offset at 0, where the session's reads begin.
    ssize_t put =
        ::pwrite(in.fd(), input.data() + sent, input.size() - sent, static_cast<off_t>(sent));
    check(put > 0, "write of the input");
    sent += static_cast<std::size_t>(put);
  }
  Outcome outcome;
  tsedit::setBackups(false);
  {
    // The inner scope destroys the session before the output is read, so whatever its end still
    // writes is included.
    tsedit::Session session({in.fd(), out.fd()});
    outcome.exitCode = session.run();
    if (afterRun)
      afterRun(session);
  }
  char buffer[65536];
  for (off_t at = 0;;) {
    // The session's writes have moved the shared offset, so reading goes by explicit position from
    // 0.
    ssize_t got = ::pread(out.fd(), buffer, sizeof buffer, at);
    check(got >= 0, "read of the output");
    if (got == 0)
      break;
    outcome.output.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return outcome;
}

int openDescriptors() {
  DIR *dir = ::opendir("/proc/self/fd");
  check(dir != nullptr, "opendir /proc/self/fd");
  int count = 0;
  while (const dirent *entry = ::readdir(dir)) {
    // Skips "." and "..".
    if (entry->d_name[0] != '.')
      ++count;
  }
  ::closedir(dir);
  return count - 1; // the directory's own descriptor
}

} // namespace inprocess
