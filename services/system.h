// The system calls that the services make, each wrapped once: EINTR is retried where a retry is
// right, and a failure comes back as its errno. errorNumber turns an errno into the error number
// that a StatusWord or a ListingStatus carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct stat;
struct termios;

namespace tsedit::sys {

// A call's outcome: the count (or descriptor) on success, else the errno in error.
struct Result {
  long value = 0;
  int error = 0;
  bool ok() const { return error == 0; }
};

// What the error number is wanted for: the opening of a file, or a transfer to an open one.
enum class Step : std::uint8_t { open, transfer };

// The one table from errno to error number (in services/system.cpp).
std::uint8_t errorNumber(Step step, int error);

// The error numbers that are not found by errno.
inline constexpr std::uint8_t errorShort = 18;   // a read that reached the end of the file
inline constexpr std::uint8_t errorDiskFull = 7; // a write that could not place every byte
inline constexpr std::uint8_t errorOther = 24;   // any other failure
inline constexpr std::uint8_t errorInUse = 65;   // the file is held by another opener
inline constexpr std::uint8_t errorTooMany = 14; // no descriptor left, even after raising
inline constexpr std::uint8_t errorNoDirectory = 9;
inline constexpr std::uint8_t errorNoFile = 13;
inline constexpr std::uint8_t errorBadName = 4;
inline constexpr std::uint8_t errorNotReady = 33; // a device (the printer) that cannot start
inline constexpr std::uint8_t errorClose = 255;

Result open(const char *path, int flags, mode_t mode = 0);
Result close(int fd); // never retried: the descriptor is gone either way
Result stat(const char *path, struct stat &info);
Result fstat(int fd, struct stat &info);
Result lockExclusive(int fd); // flock(LOCK_EX | LOCK_NB)
Result truncate(int fd);      // ftruncate to 0
Result dataSync(int fd);

// Whole transfers: loop over short counts, retry EINTR. value is the count moved, which is less
// than count only at the end of a file (pread) or when the system accepted no more (write).
Result preadAll(int fd, void *buffer, std::size_t count, off_t offset);
Result pwriteAll(int fd, const void *buffer, std::size_t count, off_t offset);
Result writeAll(int fd, const void *buffer, std::size_t count);

// One read that returns as soon as some bytes came; EINTR is returned, not retried, so that a
// recorded signal is seen by the caller.
Result readSome(int fd, void *buffer, std::size_t count);
// Waits up to timeoutMs for fd to become readable: value 1 when it did, 0 when it did not.
Result waitReadable(int fd, int timeoutMs);

// Signals: the handlers only record; the console looks at what they recorded whenever a read of
// input comes back interrupted, and before it waits.
void installHandlers();
int takeSignal();             // the signal recorded since the last call, or 0
bool signalPending();         // whether a signal is recorded, without taking it
void suspend();               // stops the process as Ctrl-Z does; returns once it is continued
void endBySignal(int signal); // with the signal's default action

Result raiseOpenFileLimit(unsigned limit);

bool isTerminal(int fd);
Result getTerminal(int fd, struct termios &mode);
Result setTerminal(int fd, const struct termios &mode);

// Starts the print spooler with its standard input on a new pipe. value is the pipe's writing end
// and printer the spooler's process.
Result startPrinter(pid_t &printer);
// Waits for the spooler: value is its exit status (0 when it queued the job).
Result waitPrinter(pid_t printer);

} // namespace tsedit::sys
