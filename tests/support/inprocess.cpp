#include "inprocess.h"

#include "app.h"
#include "check.h"

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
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

// Everything written to the file so far.
std::string contentOf(const MemoryFile &file) {
  std::string content;
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t got = ::pread(file.fd(), buffer, sizeof buffer, at);
    check(got >= 0, "read of the output");
    if (got == 0)
      break;
    content.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return content;
}

void writeAll(int fd, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    ssize_t put = ::write(fd, bytes.data() + sent, bytes.size() - sent);
    check(put > 0, "write of the input");
    sent += static_cast<std::size_t>(put);
  }
}

// A session on the two descriptors, and its second entry if asked; then the output.
Outcome runSession(int in, const MemoryFile &out,
                   const std::function<void(tsedit::Session &)> &afterRun) {
  Outcome outcome;
  tsedit::setBackups(false);
  {
    tsedit::Session session({in, out.fd()});
    outcome.exitCode = session.run();
    if (afterRun)
      afterRun(session);
  }
  outcome.output = contentOf(out);
  return outcome;
}

} // namespace

Outcome run(std::string_view input, const std::function<void(tsedit::Session &)> &afterRun) {
  MemoryFile in("tsedit-input");
  MemoryFile out("tsedit-output");
  for (std::size_t sent = 0; sent < input.size();) {
    ssize_t put =
        ::pwrite(in.fd(), input.data() + sent, input.size() - sent, static_cast<off_t>(sent));
    check(put > 0, "write of the input");
    sent += static_cast<std::size_t>(put);
  }
  return runSession(in.fd(), out, afterRun);
}

// The typist waits for each text a bounded time, as the runner of the built editor does; a
// session that ended before showing it has nothing more to read.
Outcome run(const std::vector<Step> &steps,
            const std::function<void(tsedit::Session &)> &afterRun) {
  int pipe[2] = {-1, -1};
  check(::pipe2(pipe, O_CLOEXEC) == 0, "pipe");
  MemoryFile out("tsedit-output");
  std::thread typist([&] {
    std::size_t mark = 0;
    for (const Step &step : steps) {
      if (step.before)
        step.before();
      writeAll(pipe[1], step.input);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (std::size_t found = std::string::npos; !step.until.empty();) {
        found = contentOf(out).find(step.until, mark);
        if (found != std::string::npos) {
          mark = found + step.until.size();
          break;
        }
        if (std::chrono::steady_clock::now() > deadline)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ::close(pipe[1]);
  });
  Outcome outcome = runSession(pipe[0], out, afterRun);
  typist.join();
  ::close(pipe[0]);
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
