#include "pseudo_terminal.h"

#include "check.h"
#include "terminal.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace support {

int aboveStandard(int fd) {
  if (fd < 0 || fd > 2)
    return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  check(moved >= 0, "fcntl");
  ::close(fd);
  return moved;
}

PseudoTerminal openPseudoTerminal(int columns, int lines) {
  PseudoTerminal pair;
  pair.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  check(pair.master >= 0 && ::grantpt(pair.master) == 0 && ::unlockpt(pair.master) == 0,
        "posix_openpt");
  pair.master = aboveStandard(pair.master);
  pair.terminal = aboveStandard(::open(::ptsname(pair.master), O_RDWR | O_NOCTTY | O_CLOEXEC));
  check(pair.terminal >= 0, "open of the pseudo-terminal");
  if (columns > 0 && lines > 0) {
    winsize size{static_cast<unsigned short>(lines), static_cast<unsigned short>(columns), 0, 0};
    ::ioctl(pair.terminal, TIOCSWINSZ, &size);
  }
  return pair;
}

Keyboard::Keyboard() {
  PseudoTerminal pair = openPseudoTerminal();
  master_ = pair.master;
  slave_ = pair.terminal;
}

Keyboard::~Keyboard() {
  if (user_.joinable())
    user_.join();
  closeSlave();
  if (master_ >= 0)
    ::close(master_);
}

// A step that fails (its text never comes, its keys cannot be typed) hangs up at once: the console
// meets the end of its input instead of waiting for keys that never come, and finish reports it.
void Keyboard::start(std::vector<Step> steps, bool hangUp) {
  user_ = std::thread([this, steps = std::move(steps), hangUp] {
    bool hang = hangUp;
    for (const Step &step : steps) {
      bool typed = readUntil(step.awaited);
      seen_ = output_.size();
      typed = typed && ::write(master_, step.keys.data(), step.keys.size()) >= 0;
      if (!typed) {
        failedStep_ = step.awaited;
        hang = true;
        break;
      }
    }
    if (hang) {
      ::close(master_);
      master_ = -1;
    } else {
      readUntil({}); // to the end: the console has let go of the terminal
    }
  });
}

std::string Keyboard::finish() {
  closeSlave();
  user_.join();
  if (!failedStep_.empty())
    fail("the keyboard hung up: the console never showed " + failedStep_ + "; it showed " +
         output_);
  return output_;
}

void Keyboard::closeSlave() {
  if (slave_ >= 0)
    ::close(slave_);
  slave_ = -1;
}

// Reads until the output after the last answer holds text.
bool Keyboard::readUntil(const std::string &text) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + Terminal::patience;
  for (;;) {
    if (!text.empty() && output_.find(text, seen_) != std::string::npos)
      return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd watch{master_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0)
      return false;
    char buffer[4096];
    ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0)
      return false;
    output_.append(buffer, static_cast<std::size_t>(got));
  }
}

} // namespace support
