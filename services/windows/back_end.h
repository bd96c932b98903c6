// The Windows back end's own header: what its files share, and nothing outside the back end
// includes it. Every Win32 call the services make is in these files, once; a failure comes back as
// its error number through the one table of errors.cpp. Windows' own words are the editor's:
// exclusive use is a share mode of none, so a second opener of the save file that Windows
// arbitrates meets a sharing violation (a writer outside it is caught by the checks before each
// write); "CON" is the console and "PRN" the default printer, through the spooler.
//
// The console (console_output.cpp, console_input.cpp): when standard input and output both are
// one, the editor takes it (the UTF-8 output code page for its glyphs; the screen's steps are
// console calls) and puts it back on every way out. In line mode a typed line comes
// from the console's own line editing; in raw mode each key event comes as the bytes a terminal
// sends for it. Either way typed text reaches the editor as UTF-8, and names go to the system as
// UTF-16 (errors.cpp).
//
// Control events stand for signals (process.cpp). The handler, which Windows runs on a thread of
// its own, only records the event and wakes the waits; a read that may block for long (a pipe, a
// line of the console) is made on a reader thread, and a write that may (a pipe, a device) on a
// writer thread, while the editor's thread waits for it or for a signal.
#pragma once

#include "parts.h"
#include "system.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tsedit::sys {

// ---- Errors and names (errors.cpp) --------------------------------------------------------

constexpr Result done(std::uint64_t count = 0) { return {count, 0}; }
Result openFailure(DWORD error);     // the table's number for an open
Result transferFailure(DWORD error); // for a transfer: a full disk, write-protected, or other
Result lastOpenFailure();
Result lastTransferFailure();

// A HANDLE is kept as an integer behind system.h.
inline HANDLE toWin(Handle handle) {
  return reinterpret_cast<HANDLE>(handle); // NOLINT(performance-no-int-to-ptr)
}
inline Handle fromWin(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// The longest name that Windows takes, in UTF-16 units (with \\?\, or where long paths are
// enabled).
inline constexpr std::size_t longestWideName = 32767;

// A name in the system's UTF-16: as UTF-8 when it is UTF-8 throughout (a name typed on the console
// always is), and otherwise byte for byte in code page 437, the game's own, as the bytes of a
// script's unit names are taken. (The system's ANSI code page would not do: with the program's
// manifest it is UTF-8 too, which would make every such byte a U+FFFD.)
struct WideName {
  std::array<wchar_t, longestWideName + 1> text{}; // NUL-terminated
  bool valid = false;
};
WideName wideName(const char *name);

// The whole path of a name as Windows makes it (GetFullPathNameW: the current folder before a
// relative name, . and .. taken away, the dots and spaces that end its last part dropped), and its
// length; 0 where it cannot be told or does not fit.
std::size_t fullPathOf(const wchar_t *name, WideName &full);

// UTF-16 text, NUL-terminated, in UTF-8 without a best fit (WC_ERR_INVALID_CHARS): the bytes made,
// the NUL counted; 0 where it is not valid UTF-16 (ERROR_NO_UNICODE_TRANSLATION) or does not fit.
int toUtf8(const wchar_t *text, char *bytes, std::size_t room);

// The failure of an open of the name: the table's number for an open, but a name that the system
// refused for its length is one that it refuses (4), not one with a missing folder.
Result nameFailure(const WideName &name, DWORD error);

// A name that starts with a drive letter of no drive, such as "Q:GAME.SV1" with no drive Q.
bool namesMissingDrive(const char *name);

// ---- Signals (process.cpp) ----------------------------------------------------------------

// The control events, recorded as the signals they stand for by the handler and taken by the
// waits. They are the process's: the handler runs on a thread of its own and can reach nothing
// else.
struct CaughtSignals {
  std::atomic<int> recorded{0};
  // Set while a recorded signal waits: wakes the wait for input. None in a test's session, whose
  // signals are left alone.
  HANDLE event = nullptr;
};
extern CaughtSignals caught;
void record(int signal);

// Starts, once, a thread that makes one call that may block for long at a time (a read, a write)
// for the editor's thread, which waits for its answer and for a signal at once: it waits for
// asked, makes the call and sets answered (both auto-reset). False when it cannot be started; the
// next call tries again, with the events already made.
bool startWorker(HANDLE &thread, HANDLE &asked, HANDLE &answered, LPTHREAD_START_ROUTINE work);

// ---- The console (console_output.cpp) -----------------------------------------------------

// Puts the console back as it was taken, from any thread, once.
void restoreConsole();

inline bool isConsole(HANDLE handle, DWORD &mode) { return GetConsoleMode(handle, &mode) != 0; }

} // namespace tsedit::sys
