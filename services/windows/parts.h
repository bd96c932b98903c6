// Parts of the Windows back end that its tests reach directly, for what wine cannot make the
// system do: the error table (a full disk, a write-protected medium, a drive not ready), the bytes
// of key events (keys that wine's console does not send), the control events (closing the
// console window) and the data type of a print job (wine's print processor offers none).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

#include "system.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tsedit::sys {
struct WideName; // a name in the system's UTF-16 (back_end.h)
} // namespace tsedit::sys

namespace tsedit::sys::windows {

// The one table from GetLastError values to error numbers, with a column for an open and one for a
// transfer (a read or a write), as on POSIX; 24 for any value it does not list.
enum class Step : std::uint8_t { open, transfer };
std::uint8_t errorNumber(Step step, DWORD error);

// Whether Windows refuses the name for its length: where long paths are not enabled, a name
// without \\?\ is taken only while its full path is shorter than MAX_PATH, and a longer one is
// answered as if a folder in it were missing (ERROR_PATH_NOT_FOUND). Such a name is told apart by
// its folder, which is there when asked for in the form that has no such limit.
bool refusedForItsLength(const wchar_t *name);

// How a step of a backup that makes a file or gives it a name (its create, its rename) failed, for
// the name it makes: an open's number, as the save file's open has it (4 for a name refused for
// its length), but a full disk or a used-up quota is a full disk, as at a write.
NamingResult namingFailure(const WideName &name, DWORD error);

// How many times the last open of an existing file asked the system: a file that another opener
// holds is asked for again, for about a second.
unsigned openTries();

// UTF-16 code units to UTF-8 (by the system), one character at a time; the first half of a
// surrogate pair is kept across calls.
class Utf8Encoder {
public:
  // The bytes of the character that the unit completes: none for the first half of a pair, or for
  // a second half alone.
  std::string_view put(wchar_t unit);

private:
  std::array<char, 4> bytes_{};
  wchar_t high_ = 0; // the first half of a surrogate pair
};

// The bytes that a terminal sends for a console input event: the typed character in UTF-8,
// ESC [ D, C, H and F for Left, Right, Home and End, 127 for Backspace, CR for Enter. A character
// made with Alt on the numeric pad comes when Alt is let go.
class KeyBytes {
public:
  // The bytes of one press of the record's key; none for a record that sends nothing.
  std::string_view of(const INPUT_RECORD &record);
  static unsigned presses(const INPUT_RECORD &record); // a held key's repeat count, at least 1
  static bool isInterrupt(const INPUT_RECORD &record); // Ctrl-C, come as a key

private:
  Utf8Encoder encoder_;
};

// What a read of a console line that came back with count units, or failed with error, means: a
// line (done), a failure, or a line cut short by Ctrl-C or Ctrl-Break (no units, or
// ERROR_OPERATION_ABORTED), which is the control event that cut it and never the end of the input:
// interrupted, with the handler's signal recorded, or SIGINT when the handler has not run within a
// moment (Windows runs it on a thread of its own, and may run it after the read has come back).
Wait consoleLineEnd(DWORD count, DWORD error);

// The console control handler: Ctrl-C is recorded as SIGINT, Ctrl-Break as SIGBREAK, closing the
// console and the end of the session as SIGTERM, each waking the wait for input. On the last
// three Windows ends the process once the handler returns: it waits for the run to end first.
BOOL WINAPI onControl(DWORD event);

// The data type in which a listing goes to a printer whose print processor offers these: TEXT
// where it is offered (the processor lays the lines out on pages through the printer's driver, so
// that any printer prints them), RAW otherwise (the lines go to the printer as they are).
std::wstring_view documentDatatype(std::span<const DATATYPES_INFO_1W> offered);

} // namespace tsedit::sys::windows
