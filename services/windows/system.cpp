// The system layer on Windows. Every Win32 call the services make is here, once; a failure comes
// back as its error number through the one table below. Windows' own words are the editor's:
// exclusive use is a share mode of none, so a second opener of the save file meets a sharing
// violation; "CON" is the console and "PRN" the default printer, through the spooler.
//
// The console: when standard input and output both are one, the editor takes it (virtual-terminal
// processing for its escape sequences, the UTF-8 output code page for its glyphs) and puts it back
// on every way out. In line mode a typed line comes from the console's own line editing; in raw
// mode each key event comes as the bytes a terminal sends for it. Either way typed text reaches
// the editor as UTF-8, and names go to the system as UTF-16.
//
// Control events stand for signals: Ctrl-C for SIGINT, Ctrl-Break for SIGBREAK, closing the
// console (or the session's end) for SIGTERM. The handler, which Windows runs on a thread of its
// own, only records the event and wakes the waits; a read that may block for long (a pipe, a line
// of the console) is made on a reader thread, and a write that may (a pipe, a device) on a writer
// thread, while the editor's thread waits for it or for a signal.

#include "system.h"
#include "escapes.h"
#include "parts.h"

#include <winspool.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <io.h>
#include <limits>

namespace tsedit::sys {

namespace {

// ---- Error numbers ------------------------------------------------------------------------

// GetLastError values to error numbers. Errors that are not listed are "any other failure" (24).
// The step decides among the numbers: an open never reports a full disk (24 instead), and a
// transfer reports only a full disk (7) or any other failure (24).
struct ErrorRow {
  DWORD error;
  std::uint8_t number;
};

// A disk quota that the user has used up; mingw-w64's headers do not name it.
constexpr DWORD errorDiskQuotaExceeded = 1295; // ERROR_DISK_QUOTA_EXCEEDED

constexpr ErrorRow errorTable[] = {
    {ERROR_FILE_NOT_FOUND, errorNoFile},
    {ERROR_DELETE_PENDING, errorNoFile},         // a file on its way out
    {ERROR_PATH_NOT_FOUND, errorNoDirectory},    // a directory in the name does not exist
    {ERROR_DIRECTORY, errorNoDirectory},         // a directory in the name is a file
    {ERROR_INVALID_DRIVE, errorNoDirectory},     // (a listing tells a missing drive apart)
    {ERROR_BAD_NETPATH, errorNoDirectory},       // a network path that leads nowhere
    {ERROR_BAD_NET_NAME, errorNoDirectory},      //
    {ERROR_TOO_MANY_OPEN_FILES, errorTooMany},   //
    {ERROR_ACCESS_DENIED, errorDenied},          // read-only, a directory, no permission
    {ERROR_NETWORK_ACCESS_DENIED, errorDenied},  //
    {ERROR_CANT_ACCESS_FILE, errorDenied},       //
    {ERROR_FILE_READ_ONLY, errorDenied},         //
    {ERROR_WRITE_PROTECT, errorWriteProtected},  // the medium is write-protected
    {ERROR_NOT_READY, errorNotReady},            // the drive is not ready
    {ERROR_NO_MEDIA_IN_DRIVE, errorNotReady},    //
    {ERROR_DEV_NOT_EXIST, errorNotReady},        // a device that is not there
    {ERROR_BAD_UNIT, errorNotReady},             //
    {ERROR_SHARING_VIOLATION, errorInUse},       // another opener's sharing excludes this open
    {ERROR_LOCK_VIOLATION, errorInUse},          // a part of the file is locked by another
    {ERROR_USER_MAPPED_FILE, errorInUse},        // mapped into another program's memory
    {ERROR_BUSY, errorInUse},                    // a device or a file that is busy
    {ERROR_CRC, errorInUse},                     // a device error
    {ERROR_SECTOR_NOT_FOUND, errorInUse},        //
    {ERROR_WRITE_FAULT, errorInUse},             //
    {ERROR_READ_FAULT, errorInUse},              //
    {ERROR_GEN_FAILURE, errorInUse},             //
    {ERROR_IO_DEVICE, errorInUse},               //
    {ERROR_INVALID_NAME, errorBadName},          // a name the system refuses
    {ERROR_BAD_PATHNAME, errorBadName},          //
    {ERROR_FILENAME_EXCED_RANGE, errorBadName},  //
    {ERROR_BUFFER_OVERFLOW, errorBadName},       //
    {ERROR_INVALID_PARAMETER, errorBadName},     //
    {ERROR_CANT_RESOLVE_FILENAME, errorBadName}, // a loop of links
    {ERROR_DISK_FULL, errorDiskFull},            // the disk is full
    {ERROR_HANDLE_DISK_FULL, errorDiskFull},     //
    {errorDiskQuotaExceeded, errorDiskFull},     // so is the user's share of it
    {ERROR_FILE_TOO_LARGE, errorDiskFull},       // the file may grow no further
};

} // namespace

std::uint8_t windows::errorNumber(DWORD error) {
  for (const ErrorRow &row : errorTable) {
    if (row.error == error)
      return row.number;
  }
  return errorOther;
}

namespace {

using windows::errorNumber;

Result openFailure(DWORD error) {
  std::uint8_t number = errorNumber(error);
  return {0, number == errorDiskFull ? errorOther : number};
}

Result transferFailure(DWORD error) {
  return {0, errorNumber(error) == errorDiskFull ? errorDiskFull : errorOther};
}

Result lastOpenFailure() { return openFailure(GetLastError()); }
Result lastTransferFailure() { return transferFailure(GetLastError()); }

constexpr Result done(std::uint64_t count = 0) { return {count, 0}; }

// A HANDLE is kept as an integer behind system.h.
HANDLE toWin(Handle handle) {
  return reinterpret_cast<HANDLE>(handle); // NOLINT(performance-no-int-to-ptr)
}
Handle fromWin(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// ---- Names --------------------------------------------------------------------------------

// A name as typed (UTF-8) in the system's UTF-16. Bytes that are not UTF-8 are read in the
// system's ANSI code page, as a program that passes narrow names would have them read.
struct WideName {
  std::array<wchar_t, MAX_PATH> text{};
  bool valid = false;
};

WideName wideName(const char *name) {
  WideName wide;
  int size = static_cast<int>(wide.text.size());
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.text.data(), size);
  if (length == 0)
    length = MultiByteToWideChar(CP_ACP, 0, name, -1, wide.text.data(), size);
  wide.valid = length > 1; // the NUL is counted
  return wide;
}

// A name that starts with a drive letter of no drive, such as "Q:GAME.SV1" with no drive Q.
bool namesMissingDrive(const char *name) {
  char letter = name[0];
  bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  if (!isLetter || name[1] != ':')
    return false;
  std::array<wchar_t, 4> root{static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  return GetDriveTypeW(root.data()) == DRIVE_NO_ROOT_DIR;
}

// ---- Signals ------------------------------------------------------------------------------

std::atomic<int> recordedSignal{0};
HANDLE signalEvent = nullptr; // set while a recorded signal waits: wakes the wait for input

void record(int signal) {
  recordedSignal.store(signal);
  if (signalEvent != nullptr)
    SetEvent(signalEvent);
}

// ---- The console --------------------------------------------------------------------------

// The console as the editor found it, to be put back.
struct TakenConsole {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  UINT inputCodePage = 0;
  UINT outputCodePage = 0;
  WORD attributes = 0;    // its colours
  bool sequences = false; // the console carries out escape sequences itself
};

TakenConsole taken;
std::atomic<bool> consoleTaken{false};

// Line mode: the console's own line editing and echo, Ctrl-C as a control event.
constexpr DWORD lineInput(DWORD mode) {
  return (mode | ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT) &
         ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT);
}

// Raw mode: key events one by one, unechoed; Ctrl-C and Ctrl-Break still come as control events.
constexpr DWORD rawInput(DWORD mode) {
  return (mode | ENABLE_PROCESSED_INPUT) &
         ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_WINDOW_INPUT |
                             ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
}

// ---- Console output -----------------------------------------------------------------------

// An escape sequence (ASCII) in the UTF-16 that a console takes.
template <std::size_t size> constexpr std::array<wchar_t, size> widened(std::string_view ascii) {
  std::array<wchar_t, size> wide{};
  std::copy_n(ascii.begin(), size, wide.begin());
  return wide;
}

// Text to a console goes as UTF-16, whatever its code page: the editor sends a console only
// glyphs (UTF-8) and its escape sequences.
std::array<wchar_t, 16384> wideText;

// The longest start of bytes that ends on a whole UTF-8 character and fits wideText, as UTF-16.
bool writeWide(HANDLE output, const char *bytes, std::size_t count, std::size_t &taken) {
  std::size_t part = std::min(count, wideText.size());
  while (part < count && part > 0 && (static_cast<unsigned char>(bytes[part]) & 0xC0) == 0x80)
    --part; // not inside a character
  int units = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(part), wideText.data(),
                                  static_cast<int>(wideText.size()));
  taken = part;
  for (int done = 0; done < units;) {
    DWORD written = 0;
    if (!WriteConsoleW(output, wideText.data() + done, static_cast<DWORD>(units - done), &written,
                       nullptr) ||
        written == 0)
      return false;
    done += static_cast<int>(written);
  }
  return true;
}

// A console that does not carry out escape sequences (wine's, which shows their bytes as text in
// its cells; Windows before 10): the few that the editor sends are carried out by the console's
// own calls, and the text between them is written as it is.
class Sequences {
public:
  // Writes bytes, acting on the sequences among them; false when the console refused.
  bool write(HANDLE output, const char *bytes, std::size_t count) {
    std::size_t at = 0;
    while (at < count) {
      if (bytes[at] == esc::escape) {
        at += act(output, std::string_view(bytes + at, count - at));
        continue;
      }
      std::size_t end = at;
      while (end < count && bytes[end] != esc::escape)
        ++end;
      while (at < end) {
        std::size_t part = 0;
        if (!writeWide(output, bytes + at, end - at, part) || part == 0)
          return false;
        at += part;
      }
    }
    return true;
  }

  void setNormal(WORD attributes) { normal_ = attributes; }

private:
  // One escape sequence: ESC [, parameters, a final byte. Returns the bytes it takes.
  std::size_t act(HANDLE output, std::string_view sequence) {
    if (sequence.size() < 2 || sequence[1] != '[')
      return 1;
    std::size_t at = 2;
    bool isPrivate = at < sequence.size() && sequence[at] == '?';
    if (isPrivate)
      ++at;
    std::array<int, 2> numbers{0, 0};
    std::size_t count = 0;
    for (; at < sequence.size(); ++at) {
      char c = sequence[at];
      if (c >= '0' && c <= '9') {
        numbers[std::min<std::size_t>(count, 1)] =
            numbers[std::min<std::size_t>(count, 1)] * 10 + (c - '0');
      } else if (c == ';') {
        ++count;
      } else {
        run(output, c, isPrivate, numbers[0], numbers[1]);
        return at + 1;
      }
    }
    return sequence.size(); // cut short: dropped
  }

  void run(HANDLE output, char final, bool isPrivate, int first, int second) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(output, &info))
      return;
    if (!haveNormal_ && !reversed_) {
      normal_ = info.wAttributes;
      haveNormal_ = true;
    }
    COORD cursor = info.dwCursorPosition;
    const SMALL_RECT &window = info.srWindow;
    int n = std::max(first, 1);
    switch (final) {
    case 'A':
      cursor.Y = static_cast<SHORT>(std::max<int>(cursor.Y - n, window.Top));
      break;
    case 'B':
      cursor.Y = static_cast<SHORT>(std::min<int>(cursor.Y + n, window.Bottom));
      break;
    case 'C':
      cursor.X = static_cast<SHORT>(std::min<int>(cursor.X + n, info.dwSize.X - 1));
      break;
    case 'D':
      cursor.X = static_cast<SHORT>(std::max(cursor.X - n, 0));
      break;
    case 'G':
      cursor.X = static_cast<SHORT>(std::min<int>(n - 1, info.dwSize.X - 1));
      break;
    case 'H':
      cursor.Y = static_cast<SHORT>(std::min<int>(window.Top + n - 1, window.Bottom));
      cursor.X = static_cast<SHORT>(std::min<int>(std::max(second, 1) - 1, info.dwSize.X - 1));
      break;
    case 'J':
      if (first == 2)
        clear(output, info);
      return;
    case 'm':
      reversed_ = first == 7 || (reversed_ && first != 0 && first != 27);
      SetConsoleTextAttribute(output, reversed_ ? reversedOf(normal_) : normal_);
      return;
    case 'h':
    case 'l':
      if (isPrivate && first == 25) {
        CONSOLE_CURSOR_INFO shape{};
        if (GetConsoleCursorInfo(output, &shape)) {
          shape.bVisible = final == 'h';
          SetConsoleCursorInfo(output, &shape);
        }
      }
      return;
    default:
      return;
    }
    SetConsoleCursorPosition(output, cursor);
  }

  // Every cell of the window blank, in the normal colours; the cursor stays.
  void clear(HANDLE output, const CONSOLE_SCREEN_BUFFER_INFO &info) const {
    const SMALL_RECT &window = info.srWindow;
    int columns = window.Right - window.Left + 1;
    auto width = static_cast<DWORD>(columns);
    for (SHORT line = window.Top; line <= window.Bottom; ++line) {
      COORD start{window.Left, line};
      DWORD done = 0;
      FillConsoleOutputCharacterW(output, L' ', width, start, &done);
      FillConsoleOutputAttribute(output, normal_, width, start, &done);
    }
  }

  static WORD reversedOf(WORD attributes) {
    return static_cast<WORD>((attributes & 0xFF00) | ((attributes & 0x0F) << 4) |
                             ((attributes & 0xF0) >> 4));
  }

  WORD normal_ = 0x07; // the console's colours before any sequence
  bool haveNormal_ = false;
  bool reversed_ = false; // reverse video is on
};

Sequences sequences;

// Writes to a console: as it is when the console carries out the escape sequences, else through
// Sequences.
bool writeConsole(HANDLE output, const char *bytes, std::size_t count) {
  if (consoleTaken.load() && output == taken.output && taken.sequences) {
    for (std::size_t at = 0; at < count;) {
      std::size_t part = 0;
      if (!writeWide(output, bytes + at, count - at, part) || part == 0)
        return false;
      at += part;
    }
    return true;
  }
  return sequences.write(output, bytes, count);
}

// Whether the console carries out escape sequences once asked to. One that shows their bytes
// instead moves its cursor over them: the cells they took are put back as they were.
bool carriesOutSequences(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO before{};
  if (!GetConsoleScreenBufferInfo(output, &before))
    return false;
  constexpr auto probe = widened<esc::plainVideo.size()>(esc::plainVideo);
  std::array<wchar_t, probe.size()> cells{};
  DWORD read = 0;
  ReadConsoleOutputCharacterW(output, cells.data(), cells.size(), before.dwCursorPosition, &read);
  DWORD written = 0;
  WriteConsoleW(output, probe.data(), probe.size(), &written, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO after{};
  GetConsoleScreenBufferInfo(output, &after);
  if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
      after.dwCursorPosition.Y == before.dwCursorPosition.Y)
    return true;
  WriteConsoleOutputCharacterW(output, cells.data(), read, before.dwCursorPosition, &written);
  SetConsoleCursorPosition(output, before.dwCursorPosition);
  return false;
}

// Puts the console back as it was taken. Safe from any thread, and done once however many ways
// out meet here: the cursor is shown and plain video set before the modes go back. Nothing that
// the editor's thread writes with is used (neither Sequences nor wideText), so a handler may put
// the console back while that thread is still writing.
void restoreConsole() {
  if (!consoleTaken.exchange(false))
    return;
  if (taken.sequences) {
    constexpr auto plain = widened<esc::plainCells.size()>(esc::plainCells);
    DWORD written = 0;
    WriteConsoleW(taken.output, plain.data(), plain.size(), &written, nullptr);
  } else {
    SetConsoleTextAttribute(taken.output, taken.attributes);
    CONSOLE_CURSOR_INFO shape{};
    if (GetConsoleCursorInfo(taken.output, &shape)) {
      shape.bVisible = TRUE;
      SetConsoleCursorInfo(taken.output, &shape);
    }
  }
  SetConsoleMode(taken.input, taken.inputMode);
  SetConsoleMode(taken.output, taken.outputMode);
  SetConsoleCP(taken.inputCodePage);
  SetConsoleOutputCP(taken.outputCodePage);
}

// A fault (or abort): the console comes back at once, then the signal's default action.
extern "C" void onFault(int signal) {
  restoreConsole();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

[[noreturn]] void onTerminate() {
  restoreConsole();
  std::abort();
}

// How long closing the console leaves the editor's thread to end the run from its wait: Windows
// ends the process once the handler returns, and at the latest after five seconds.
constexpr DWORD closeGraceMs = 3000;

} // namespace

BOOL WINAPI windows::onControl(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
    record(SIGINT);
    return TRUE;
  case CTRL_BREAK_EVENT:
    record(SIGBREAK);
    return TRUE;
  default: // CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
    record(SIGTERM);
    Sleep(closeGraceMs); // the run ends meanwhile, and the process with it
    restoreConsole();    // a run that did not end in time: the console's modes, from here
    return TRUE;
  }
}

// ---- Text and keys ------------------------------------------------------------------------

std::string_view windows::Utf8Encoder::put(wchar_t unit) {
  std::array<wchar_t, 2> units{unit, 0};
  int count = 1;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_ = unit;
    return {};
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high_ == 0)
      return {}; // a second half alone
    units = {high_, unit};
    count = 2;
  }
  high_ = 0;
  int length = WideCharToMultiByte(CP_UTF8, 0, units.data(), count, bytes_.data(),
                                   static_cast<int>(bytes_.size()), nullptr, nullptr);
  return {bytes_.data(), static_cast<std::size_t>(std::max(length, 0))};
}

std::string_view windows::KeyBytes::of(const INPUT_RECORD &record) {
  if (record.EventType != KEY_EVENT)
    return {};
  const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
  wchar_t typed = key.uChar.UnicodeChar;
  if (!key.bKeyDown)
    return key.wVirtualKeyCode == VK_MENU && typed != 0 ? encoder_.put(typed) : std::string_view{};
  switch (key.wVirtualKeyCode) {
  case VK_LEFT:
    return esc::keyLeft;
  case VK_RIGHT:
    return esc::keyRight;
  case VK_HOME:
    return esc::keyHome;
  case VK_END:
    return esc::keyEnd;
  case VK_BACK:
    return esc::keyBackspace;
  case VK_RETURN:
    return esc::keyEnter;
  default:
    return typed != 0 ? encoder_.put(typed) : std::string_view{};
  }
}

unsigned windows::KeyBytes::presses(const INPUT_RECORD &record) {
  return std::max<unsigned>(record.Event.KeyEvent.wRepeatCount, 1);
}

bool windows::KeyBytes::isInterrupt(const INPUT_RECORD &record) {
  const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
  constexpr DWORD control = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
  return record.EventType == KEY_EVENT && key.bKeyDown && key.uChar.UnicodeChar == 3 &&
         (key.dwControlKeyState & control) != 0;
}

namespace {

// ---- Input --------------------------------------------------------------------------------

// Bytes read but not handed out yet: a console line in UTF-8 may take more than the caller has
// room for, and a held key more than one key's bytes.
class Pending {
public:
  bool empty() const { return start_ == end_; }
  std::size_t room() const { return bytes_.size() - end_; }
  void put(const char *bytes, std::size_t count) {
    std::copy_n(bytes, count, bytes_.begin() + static_cast<std::ptrdiff_t>(end_));
    end_ += count;
  }
  std::size_t take(void *buffer, std::size_t capacity) {
    std::size_t count = std::min(capacity, end_ - start_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(start_), count,
                static_cast<char *>(buffer));
    start_ += count;
    if (start_ == end_)
      start_ = end_ = 0;
    return count;
  }

private:
  std::array<char, 4096> bytes_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

Pending pending;

windows::Utf8Encoder lineEncoder; // of the console's lines
windows::KeyBytes keyBytes;       // of its key events

// One read that may wait for long: a pipe, or a line of the console. The console's units are
// UTF-16, a pipe's bytes as they are.
struct Chunk {
  std::array<char, 4096> bytes{};
  std::array<wchar_t, 1024> units{};
  DWORD count = 0; // bytes or units
  DWORD error = 0; // 0: read
};

void readChunk(HANDLE handle, bool console, Chunk &chunk) {
  BOOL read =
      console ? ReadConsoleW(handle, chunk.units.data(), chunk.units.size(), &chunk.count, nullptr)
              : ReadFile(handle, chunk.bytes.data(), chunk.bytes.size(), &chunk.count, nullptr);
  chunk.error = read ? 0 : GetLastError();
  if (read)
    return;
  chunk.count = 0;
  // The writer of a pipe has closed it: the end of the input.
  if (chunk.error == ERROR_BROKEN_PIPE || chunk.error == ERROR_HANDLE_EOF)
    chunk.error = 0;
}

// The reader thread, for the real program: it reads when asked and reports when done, so that the
// editor's thread waits for the read and for a signal at once.
struct Reader {
  HANDLE thread = nullptr;
  HANDLE asked = nullptr;    // auto-reset: a read is wanted
  HANDLE answered = nullptr; // auto-reset: the read has come back
  HANDLE handle = nullptr;
  bool console = false;
  bool busy = false; // asked and not yet answered, as the editor's thread sees it
  Chunk chunk;
};

Reader reader;
Chunk directChunk; // the read made without the reader thread

DWORD WINAPI runReader(void * /*unused*/) {
  for (;;) {
    WaitForSingleObject(reader.asked, INFINITE);
    readChunk(reader.handle, reader.console, reader.chunk);
    SetEvent(reader.answered);
  }
}

bool startReader() {
  if (reader.thread != nullptr)
    return true;
  reader.asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  reader.answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (reader.asked != nullptr && reader.answered != nullptr)
    reader.thread = CreateThread(nullptr, 0, runReader, nullptr, 0, nullptr);
  return reader.thread != nullptr;
}

DWORD waitTime(int timeoutMs) { return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs); }

// A read that may block: directly in a test's session, whose signals are left alone; on the
// reader thread in the real program. A read cut short by a signal goes on and is taken next time.
Wait readLong(HANDLE handle, bool console, int timeoutMs, Chunk *&chunk) {
  if (signalEvent == nullptr || !startReader()) {
    readChunk(handle, console, directChunk);
    chunk = &directChunk;
    return Wait::done;
  }
  if (!reader.busy) {
    reader.handle = handle;
    reader.console = console;
    reader.busy = true;
    SetEvent(reader.asked);
  }
  std::array<HANDLE, 2> events{reader.answered, signalEvent};
  DWORD woken = WaitForMultipleObjects(events.size(), events.data(), FALSE, waitTime(timeoutMs));
  if (woken == WAIT_OBJECT_0) {
    reader.busy = false;
    chunk = &reader.chunk;
    return Wait::done;
  }
  if (woken == WAIT_OBJECT_0 + 1)
    return Wait::interrupted;
  return woken == WAIT_TIMEOUT ? Wait::timedOut : Wait::failed;
}

bool atLineStart = true; // of the console's lines: where Ctrl-Z ends the input

// How long a console line cut short by Ctrl-C or Ctrl-Break waits for the control handler, which
// Windows runs on a thread of its own and may run after the read has come back.
constexpr DWORD handlerGraceMs = 1000;

} // namespace

// A line of the console is never empty (Enter gives its CR LF, Ctrl-Z its own unit): a read that
// comes back empty, or aborted, was cut short by a control event.
Wait windows::consoleLineEnd(DWORD count, DWORD error) {
  if (error != ERROR_OPERATION_ABORTED && !(error == 0 && count == 0))
    return error == 0 ? Wait::done : Wait::failed;
  if (recordedSignal.load() == 0 && signalEvent != nullptr)
    WaitForSingleObject(signalEvent, handlerGraceMs);
  if (recordedSignal.load() == 0)
    record(SIGINT);
  return Wait::interrupted;
}

namespace {

// A line of the console, in UTF-8. Ctrl-Z at the start of a line is the end of the input, as
// Windows has it.
Wait readConsoleLine(HANDLE handle, int timeoutMs) {
  Chunk *chunk = nullptr;
  Wait wait = readLong(handle, true, timeoutMs, chunk);
  if (wait != Wait::done)
    return wait;
  wait = windows::consoleLineEnd(chunk->count, chunk->error);
  if (wait != Wait::done)
    return wait;
  if (atLineStart && chunk->units[0] == 0x1A)
    return Wait::done; // nothing pending: the end
  for (DWORD i = 0; i < chunk->count; ++i) {
    std::string_view bytes = lineEncoder.put(chunk->units[i]);
    pending.put(bytes.data(), bytes.size()); // at most 3 bytes a unit: 3072 for a whole read
  }
  atLineStart = chunk->units[chunk->count - 1] == L'\n';
  return Wait::done;
}

Wait readStream(HANDLE handle, int timeoutMs) {
  Chunk *chunk = nullptr;
  Wait wait = readLong(handle, false, timeoutMs, chunk);
  if (wait != Wait::done)
    return wait;
  if (chunk->error != 0)
    return Wait::failed;
  pending.put(chunk->bytes.data(), chunk->count);
  return Wait::done;
}

// The console in raw mode: waits for its events (or a signal), and turns key events into bytes.
Wait readKeys(HANDLE handle, int timeoutMs) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD left = INFINITE;
    if (timeoutMs >= 0) {
      ULONGLONG spent = GetTickCount64() - start;
      left = spent >= static_cast<ULONGLONG>(timeoutMs) ? 0 : static_cast<DWORD>(timeoutMs - spent);
    }
    std::array<HANDLE, 2> events{handle, signalEvent};
    DWORD count = signalEvent != nullptr ? 2 : 1;
    DWORD woken = WaitForMultipleObjects(count, events.data(), FALSE, left);
    if (woken == WAIT_OBJECT_0 + 1)
      return Wait::interrupted;
    if (woken == WAIT_TIMEOUT)
      return Wait::timedOut;
    if (woken != WAIT_OBJECT_0)
      return Wait::failed;
    // Each record's bytes fit, but a held key's repeats may not: those beyond are dropped.
    std::array<INPUT_RECORD, 64> records{};
    DWORD got = 0;
    if (!ReadConsoleInputW(handle, records.data(), records.size(), &got))
      return Wait::failed;
    for (DWORD i = 0; i < got; ++i) {
      if (windows::KeyBytes::isInterrupt(records[i])) {
        record(SIGINT);
        return Wait::interrupted;
      }
      std::string_view bytes = keyBytes.of(records[i]);
      for (unsigned n = windows::KeyBytes::presses(records[i]);
           n > 0 && !bytes.empty() && bytes.size() <= pending.room(); --n)
        pending.put(bytes.data(), bytes.size());
    }
    if (!pending.empty())
      return Wait::done;
  }
}

bool isConsole(HANDLE handle, DWORD &mode) { return GetConsoleMode(handle, &mode) != 0; }

// ---- Output that may wait -----------------------------------------------------------------

// A pipe or a device other than a console (a printer port) may keep a writer waiting for as long
// as its reader likes: in the real program the write is made on a writer thread, while the
// editor's thread waits for it or for a signal. A write that is waited for no longer is cancelled
// (CancelSynchronousIo), and what the output took before stays taken. The handle's own modes are
// left alone: it may be shared with the program that started the editor.
struct Writer {
  HANDLE thread = nullptr;
  HANDLE asked = nullptr;    // auto-reset: a write is wanted
  HANDLE answered = nullptr; // auto-reset: the write has come back
  HANDLE handle = nullptr;
  const char *bytes = nullptr;
  DWORD count = 0;
  DWORD written = 0;
  DWORD error = 0; // 0: written
};

Writer writer;

DWORD WINAPI runWriter(void * /*unused*/) {
  for (;;) {
    WaitForSingleObject(writer.asked, INFINITE);
    writer.written = 0;
    BOOL wrote = WriteFile(writer.handle, writer.bytes, writer.count, &writer.written, nullptr);
    writer.error = wrote ? 0 : GetLastError();
    SetEvent(writer.answered);
  }
}

bool startWriter() {
  if (writer.thread != nullptr)
    return true;
  writer.asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  writer.answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (writer.asked != nullptr && writer.answered != nullptr)
    writer.thread = CreateThread(nullptr, 0, runWriter, nullptr, 0, nullptr);
  return writer.thread != nullptr;
}

// How long an output that is not waited for has to take a write, and how often a write that is
// given up is asked to stop until it has.
constexpr DWORD takenAtOnceMs = 20;
constexpr DWORD cancelEveryMs = 10;

// One write on the writer thread: waited for until it is taken, or until a signal (wait) or the
// moment of takenAtOnceMs (no wait) ends the wait and the write is cancelled.
Result writeLong(HANDLE handle, const char *bytes, DWORD count, bool wait) {
  writer.handle = handle;
  writer.bytes = bytes;
  writer.count = count;
  SetEvent(writer.asked);
  std::array<HANDLE, 2> events{writer.answered, signalEvent};
  DWORD woken = wait ? WaitForMultipleObjects(events.size(), events.data(), FALSE, INFINITE)
                     : WaitForSingleObject(writer.answered, takenAtOnceMs);
  while (woken != WAIT_OBJECT_0) { // given up: the write stops (or has ended meanwhile)
    CancelSynchronousIo(writer.thread);
    woken = WaitForSingleObject(writer.answered, cancelEveryMs);
  }
  if (writer.error == 0 || writer.error == ERROR_OPERATION_ABORTED) {
    bool cut = writer.error != 0 && wait; // a signal came while the output took no more
    return {writer.written, 0, cut};
  }
  Result failed = transferFailure(writer.error);
  failed.count = writer.written;
  return failed;
}

Result writeDirect(HANDLE handle, const char *bytes, DWORD count) {
  DWORD written = 0;
  if (!WriteFile(handle, bytes, count, &written, nullptr)) {
    Result failed = lastTransferFailure();
    failed.count = written;
    return failed;
  }
  return done(written);
}

// ---- The printer --------------------------------------------------------------------------

HANDLE printerOf(const PrintJob &job) { return toWin(job.process); }

// Lets go of the printer, with what has been written printed (EndDocPrinter), as a spooler's
// input that is closed prints what it was given. True when the spooler took the job.
bool endPrintJob(PrintJob &job) {
  HANDLE printer = printerOf(job);
  if (printer == nullptr || job.process == -1)
    return true;
  bool taken = EndPagePrinter(printer) != 0;
  taken = EndDocPrinter(printer) != 0 && taken;
  taken = ClosePrinter(printer) != 0 && taken;
  job.process = -1;
  job.input = noHandle;
  return taken;
}

} // namespace

// ---- Process ------------------------------------------------------------------------------

namespace {

// The C runtime's standard streams in binary mode, so that nothing written through them gains a
// carriage return before a line feed; and standard error unbuffered, as POSIX has it, so that a
// message goes out before what follows it on standard output.
void binaryStandardStreams() {
  for (std::FILE *stream : {stdin, stdout, stderr}) {
    int fd = _fileno(stream);
    if (fd >= 0 && _get_osfhandle(fd) != -1)
      _setmode(fd, _O_BINARY);
  }
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

// Done before main runs, for what the program writes before its session (the answer to --help).
const bool binaryFromTheStart = (binaryStandardStreams(), true);

} // namespace

// The standard handles a program started without them lacks are opened on the null device, and
// the C runtime's streams are put in binary mode again (on the new handles). A drive with no
// medium fails with "not ready" instead of asking the user.
void guardStandardHandles() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  constexpr std::array<DWORD, 3> standard{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD which : standard) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
      continue;
    DWORD access = which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    HANDLE null = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE)
      SetStdHandle(which, null);
  }
  binaryStandardStreams();
}

Handle standardInput() { return fromWin(GetStdHandle(STD_INPUT_HANDLE)); }
Handle standardOutput() { return fromWin(GetStdHandle(STD_OUTPUT_HANDLE)); }

void installHandlers() {
  if (signalEvent == nullptr)
    signalEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(windows::onControl, TRUE);
  for (int signal : {SIGSEGV, SIGILL, SIGFPE, SIGABRT})
    std::signal(signal, onFault);
}

int takeSignal() {
  int signal = recordedSignal.exchange(0);
  if (signal != 0 && signalEvent != nullptr)
    ResetEvent(signalEvent);
  return signal;
}

int takeHeldSignal() { return takeSignal(); } // the console's events are never held back

void suspend() {} // a Windows console has no job control: nothing stops the editor

// Ctrl-C, Ctrl-Break and closing the console end a program with the exit code that the console's
// own handler gives. The run has put everything back by now, and the reader thread may still be
// waiting in a read: the process ends at once, all threads together (ExitProcess would let the
// others run on while it unwinds, which wine now and then cuts short with SIGKILL).
void endBySignal(int signal) {
  if (signal == SIGINT || signal == SIGBREAK || signal == SIGTERM)
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

bool isSuspend(int /*signal*/) { return false; }
bool isResize(int /*signal*/) { return false; }
bool isContinue(int /*signal*/) { return false; }

bool asksForHelp(std::string_view argument) { return argument == "--help" || argument == "/?"; }
std::string_view guide() { return "README.txt"; }

// A program started by a double click is the only one on its console, and the console's window
// closes with it: the window stays until Enter is pressed. Started from a shell (cmd, PowerShell,
// Windows Terminal) the shell shares the console; on pipes there is nothing to hold. Ctrl-C or
// closing the window ends the wait as it ends any program.
void holdLoneConsole() {
  std::array<DWORD, 2> processes{};
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleProcessList(processes.data(), processes.size()) != 1 || !isConsole(input, mode) ||
      !isConsole(output, mode))
    return;
  SetConsoleCtrlHandler(windows::onControl, FALSE);
  constexpr std::wstring_view ask = L"PRESS ENTER TO CLOSE THIS WINDOW";
  DWORD written = 0;
  WriteConsoleW(output, ask.data(), ask.size(), &written, nullptr);
  FlushConsoleInputBuffer(input); // keys typed before the question do not answer it
  INPUT_RECORD record{};
  DWORD got = 0;
  while (ReadConsoleInputW(input, &record, 1, &got) && got == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
      break;
  }
  WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
}

// ---- Terminal -----------------------------------------------------------------------------

bool isTerminal(Handle handle) {
  DWORD mode = 0;
  return isConsole(toWin(handle), mode);
}

// Escape sequences are asked of the console; one that cannot carry them out (wine's, or Windows
// before 10) gets them carried out by the editor.
bool takeTerminal(Handle input, Handle output) {
  TakenConsole console;
  console.input = toWin(input);
  console.output = toWin(output);
  console.inputCodePage = GetConsoleCP();
  console.outputCodePage = GetConsoleOutputCP();
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (!isConsole(console.input, console.inputMode) ||
      !isConsole(console.output, console.outputMode) || console.inputCodePage == 0 ||
      console.outputCodePage == 0 || !GetConsoleScreenBufferInfo(console.output, &screen))
    return false;
  DWORD outputMode =
      console.outputMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  console.sequences =
      SetConsoleMode(console.output, outputMode) && carriesOutSequences(console.output);
  sequences.setNormal(screen.wAttributes);
  console.attributes = screen.wAttributes;
  taken = console;
  consoleTaken.store(true);
  static bool registered = false;
  if (!registered) {
    std::set_terminate(onTerminate);
    registered = true;
  }
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleMode(console.input, lineInput(console.inputMode));
  return true;
}

void rawMode(bool on) {
  if (!consoleTaken.load())
    return;
  SetConsoleMode(taken.input, on ? rawInput(taken.inputMode) : lineInput(taken.inputMode));
}

void takeModesBack() {} // nothing stops the editor, so nothing changes the console's modes

void giveBackTerminal() { restoreConsole(); }

bool terminalTaken() { return consoleTaken.load(); }

unsigned terminalColumns(Handle output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(toWin(output), &info))
    return 0;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

// ---- Reading and writing ------------------------------------------------------------------

Wait readSome(Handle handle, void *buffer, std::size_t capacity, int timeoutMs, std::size_t &got) {
  got = 0;
  if (recordedSignal.load() != 0)
    return Wait::interrupted;
  if (pending.empty()) {
    HANDLE input = toWin(handle);
    DWORD mode = 0;
    Wait wait = Wait::done;
    if (isConsole(input, mode)) {
      wait = (mode & ENABLE_LINE_INPUT) != 0 ? readConsoleLine(input, timeoutMs)
                                             : readKeys(input, timeoutMs);
    } else if (GetFileType(input) == FILE_TYPE_PIPE) {
      wait = readStream(input, timeoutMs);
    } else { // a disk file or a device, which does not keep the reader waiting
      readChunk(input, false, directChunk);
      if (directChunk.error != 0)
        return Wait::failed;
      pending.put(directChunk.bytes.data(), directChunk.count);
    }
    if (wait != Wait::done)
      return wait;
  }
  got = pending.take(buffer, capacity);
  return Wait::done;
}

// A console takes what it is given; it holds a writer only while the user selects text or has
// paused it, which the next key (Ctrl-C among them) ends. A disk file does not keep a writer
// waiting. Anything else may: see writeLong. In a test's session, whose signals are left alone,
// every write is made directly.
Result writeAll(Handle handle, const void *bytes, std::size_t count, bool wait) {
  const auto *from = static_cast<const char *>(bytes);
  HANDLE output = toWin(handle);
  DWORD mode = 0;
  if (isConsole(output, mode))
    return writeConsole(output, from, count) ? done(count) : Result{0, errorOther};
  bool mayWait = signalEvent != nullptr && GetFileType(output) != FILE_TYPE_DISK && startWriter();
  std::size_t moved = 0;
  while (moved < count) {
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(count - moved, 1U << 16));
    Result put = mayWait ? writeLong(output, from + moved, part, wait)
                         : writeDirect(output, from + moved, part);
    moved += put.count;
    if (!put.ok() || put.interrupted)
      return {moved, put.error, put.interrupted};
    if (put.count < part && (!wait || put.count == 0))
      break; // the output takes no more: the rest is dropped
  }
  return done(moved);
}

// ---- Files --------------------------------------------------------------------------------

namespace {

constexpr std::uint64_t fileTimeAt1970 = 116444736000000000; // 100 ns steps since 1601

std::int64_t secondsSince1970(FILETIME time) {
  auto ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  std::int64_t since = ticks - static_cast<std::int64_t>(fileTimeAt1970);
  return since / 10000000 - (since % 10000000 < 0 ? 1 : 0);
}

DWORD accessOf(int access) {
  return (access & 1 ? GENERIC_READ : 0) | (access & 2 ? GENERIC_WRITE : 0);
}

// deny 0: none of the others; 1: not their reading; 2: not their writing; 3: nothing denied.
DWORD shareOf(int deny) {
  switch (deny) {
  case 1:
    return FILE_SHARE_WRITE;
  case 2:
    return FILE_SHARE_READ;
  case 3:
    return FILE_SHARE_READ | FILE_SHARE_WRITE;
  default:
    return 0;
  }
}

// Opens as asked; Windows has no limit of open handles to raise, so one more try is all there is.
HANDLE createFile(const WideName &name, DWORD access, DWORD share, DWORD disposition) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 2; ++attempt) {
    handle = CreateFileW(name.text.data(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_TOO_MANY_OPEN_FILES)
      break;
  }
  return handle;
}

// A save file that an indexer, a virus scanner or a cloud client holds for a moment is tried
// again, for about a second, before it counts as in use; a recorded signal ends the tries.
constexpr unsigned inUseTries = 20;
constexpr DWORD inUsePauseMs = 50;
std::atomic<unsigned> triesMade{0};

bool heldByAnother(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

HANDLE createHeldFile(const WideName &name, DWORD access, DWORD share, DWORD &error) {
  triesMade.store(0);
  for (;;) {
    triesMade.fetch_add(1);
    HANDLE handle = createFile(name, access, share, OPEN_EXISTING);
    error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (handle != INVALID_HANDLE_VALUE || !heldByAnother(error) || triesMade.load() >= inUseTries ||
        recordedSignal.load() != 0)
      return handle;
    if (signalEvent != nullptr)
      WaitForSingleObject(signalEvent, inUsePauseMs);
    else
      Sleep(inUsePauseMs);
  }
}

// The file behind a handle: its volume's serial number, its index on the volume, its size; and
// its attributes.
bool identityOf(HANDLE handle, FileIdentity &identity, DWORD &attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info))
    return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  attributes = info.dwFileAttributes;
  return true;
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// Offsets are signed to the system: a position past the largest one lies beyond the end of any
// file.
constexpr std::uint64_t largestOffset = std::numeric_limits<std::int64_t>::max();

bool beyondAnyFile(std::uint64_t offset, std::size_t count) {
  return offset > largestOffset - count;
}

bool standardInfo(HANDLE handle, FILE_STANDARD_INFO &info) {
  return GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) != 0;
}

} // namespace

Result fileInfo(const char *name, FileInfo &info) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return {0, errorBadName};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.text.data(), GetFileExInfoStandard, &data))
    return lastOpenFailure();
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.changed = secondsSince1970(data.ftLastWriteTime);
  return done();
}

unsigned windows::openTries() { return triesMade.load(); }

// A read-only file is not opened for writing. Windows refuses it itself (access denied); wine,
// run by root, opens it, and the attribute read with the identity refuses it then.
Result openExisting(const char *name, int access, int deny, Handle &handle,
                    FileIdentity &identity) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return {0, errorBadName};
  DWORD error = 0;
  HANDLE opened = createHeldFile(wide, accessOf(access), shareOf(deny), error);
  if (opened == INVALID_HANDLE_VALUE)
    return openFailure(error);
  DWORD attributes = 0;
  Result result = done();
  if (!identityOf(opened, identity, attributes))
    result = lastOpenFailure();
  else if ((access & 2) != 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    result = {0, errorDenied};
  if (!result.ok()) {
    CloseHandle(opened);
    return result;
  }
  handle = fromWin(opened);
  return result;
}

// The file is opened without being emptied, with no sharing, and emptied once it is held: a file
// that another opener holds (the save file itself, or a listing held by another editor) keeps every
// byte. A console is taken as a terminal, another device (NUL, LPT1) is written as it is; a pipe is
// refused, as its reader could hold the listing, and the editor, forever.
Result openListingFile(const char *name, Handle &handle, bool &terminal) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return {0, errorBadName};
  HANDLE opened = createFile(wide, GENERIC_WRITE, 0, OPEN_ALWAYS);
  if (opened == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_INVALID_DRIVE;
    if (missing && namesMissingDrive(name))
      return {0, errorNoDrive};
    return openFailure(error);
  }
  DWORD type = GetFileType(opened);
  DWORD mode = 0;
  Result result = done();
  if (type == FILE_TYPE_DISK) {
    FILE_END_OF_FILE_INFO empty{};
    if (!SetFileInformationByHandle(opened, FileEndOfFileInfo, &empty, sizeof empty))
      result = lastOpenFailure();
  } else if (type != FILE_TYPE_CHAR) {
    result = {0, errorDenied};
  }
  if (!result.ok()) {
    CloseHandle(opened);
    return result;
  }
  terminal = type == FILE_TYPE_CHAR && isConsole(opened, mode);
  handle = fromWin(opened);
  return result;
}

bool isDeviceName(std::string_view name, std::string_view device) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return name.size() == device.size() &&
         std::equal(name.begin(), name.end(), device.begin(),
                    [&](char a, char b) { return upper(a) == upper(b); });
}

Result readAt(Handle handle, void *buffer, std::size_t count, std::uint64_t offset) {
  if (beyondAnyFile(offset, count))
    return done(0);
  auto *into = static_cast<char *>(buffer);
  std::size_t moved = 0;
  while (moved < count) {
    OVERLAPPED position = at(offset + moved);
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(count - moved, 1U << 30));
    DWORD got = 0;
    if (!ReadFile(toWin(handle), into + moved, part, &got, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF)
        break;
      return lastTransferFailure();
    }
    if (got == 0)
      break;
    moved += got;
  }
  return done(moved);
}

Result writeAt(Handle handle, const void *bytes, std::size_t count, std::uint64_t offset) {
  if (beyondAnyFile(offset, count))
    return {0, errorOther};
  const auto *from = static_cast<const char *>(bytes);
  std::size_t moved = 0;
  while (moved < count) {
    OVERLAPPED position = at(offset + moved);
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(count - moved, 1U << 30));
    DWORD written = 0;
    if (!WriteFile(toWin(handle), from + moved, part, &written, &position))
      return lastTransferFailure();
    if (written == 0)
      break;
    moved += written;
  }
  return done(moved);
}

// Held without sharing, the file can be neither removed, renamed nor resized by another Windows
// program, but a file opened with more sharing can, and so can a program of the host under wine.
// The name is opened for its attributes only, which no share mode keeps out: the file it leads to
// now must be the one held, and since it is, its size is the held file's. A name that leads
// nowhere (the file removed, on its way out, renamed away) no longer names the file either.
Result checkStillHolds(const char *name, Handle /*handle*/, const FileIdentity &opened) {
  WideName wide = wideName(name);
  if (!wide.valid)
    return {0, errorNoFile};
  HANDLE named =
      CreateFileW(wide.text.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE)
    return {0, errorNoFile};
  FileIdentity now;
  DWORD attributes = 0;
  bool known = identityOf(named, now, attributes);
  DWORD error = known ? 0 : GetLastError();
  CloseHandle(named);
  if (!known)
    return transferFailure(error);
  if (now.volume != opened.volume || now.index != opened.index)
    return {0, errorNoFile};
  if (now.size != opened.size)
    return {0, errorShort};
  return done();
}

// Bytes inside a file whose every byte has its room on the disk are overwritten in place and need
// no more: reserved. A file with holes or compressed (less room than bytes) cannot be told: not
// reserved. Past the end the room is asked for; a system that cannot be asked (wine) leaves it
// not reserved too.
Result reserve(Handle handle, std::uint64_t offset, std::size_t count, bool &reserved) {
  reserved = false;
  if (beyondAnyFile(offset, count))
    return {0, errorOther};
  std::uint64_t end = offset + count;
  FILE_STANDARD_INFO info{};
  if (!standardInfo(toWin(handle), info))
    return lastTransferFailure();
  auto size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
  auto room = static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
  if (room < size)
    return done();
  reserved = end <= size;
  if (reserved)
    return done();
  FILE_ALLOCATION_INFO wanted{};
  wanted.AllocationSize.QuadPart = static_cast<LONGLONG>(end);
  reserved =
      SetFileInformationByHandle(toWin(handle), FileAllocationInfo, &wanted, sizeof wanted) != 0;
  if (reserved)
    return done();
  Result failed = lastTransferFailure();
  return failed.error == errorDiskFull ? failed : done();
}

Result sync(Handle handle) {
  return FlushFileBuffers(toWin(handle)) ? done() : lastTransferFailure();
}

Result close(Handle handle) { return CloseHandle(toWin(handle)) ? done() : Result{0, errorClose}; }

// ---- The printer --------------------------------------------------------------------------

std::wstring_view windows::documentDatatype(std::span<const DATATYPES_INFO_1W> offered) {
  for (const DATATYPES_INFO_1W &type : offered) {
    if (type.pName != nullptr &&
        CompareStringOrdinal(type.pName, -1, L"TEXT", -1, TRUE) == CSTR_EQUAL)
      return L"TEXT";
  }
  return L"RAW";
}

namespace {

// The default printer's settings (its print processor), and the data types the processor takes.
alignas(8) std::array<BYTE, 65536> printerSettings;
alignas(8) std::array<BYTE, 4096> processorDatatypes;

std::wstring_view datatypeOf(HANDLE printer) {
  DWORD needed = 0;
  DWORD count = 0;
  if (!GetPrinterW(printer, 2, printerSettings.data(), printerSettings.size(), &needed))
    return L"RAW";
  const auto *settings = reinterpret_cast<const PRINTER_INFO_2W *>(printerSettings.data());
  if (settings->pPrintProcessor == nullptr ||
      !EnumPrintProcessorDatatypesW(settings->pServerName, settings->pPrintProcessor, 1,
                                    processorDatatypes.data(), processorDatatypes.size(), &needed,
                                    &count))
    return L"RAW";
  return windows::documentDatatype(
      {reinterpret_cast<const DATATYPES_INFO_1W *>(processorDatatypes.data()), count});
}

} // namespace

// A document on the default printer, in the data type that its print processor takes
// (windows::documentDatatype).
Result startPrintJob(PrintJob &job) {
  std::array<wchar_t, 256> name{};
  DWORD length = name.size();
  HANDLE printer = nullptr;
  if (!GetDefaultPrinterW(name.data(), &length) || !OpenPrinterW(name.data(), &printer, nullptr))
    return {0, errorNotReady};
  std::array<wchar_t, 16> title{L"tsedit listing"};
  std::array<wchar_t, 8> datatype{};
  std::wstring_view chosen = datatypeOf(printer);
  std::copy(chosen.begin(), chosen.end(), datatype.begin());
  DOC_INFO_1W document{title.data(), nullptr, datatype.data()};
  if (StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&document)) == 0) {
    ClosePrinter(printer);
    return {0, errorNotReady};
  }
  if (!StartPagePrinter(printer)) {
    EndDocPrinter(printer);
    ClosePrinter(printer);
    return {0, errorNotReady};
  }
  job.process = reinterpret_cast<std::intptr_t>(printer);
  job.input = fromWin(printer);
  return done();
}

Result writePrintJob(PrintJob &job, const void *bytes, std::size_t count) {
  const auto *from = static_cast<const char *>(bytes);
  std::size_t moved = 0;
  while (moved < count) {
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(count - moved, 1U << 16));
    DWORD written = 0;
    if (!WritePrinter(printerOf(job), const_cast<char *>(from + moved), part, &written))
      return {moved, errorOther};
    if (written == 0)
      break;
    moved += written;
  }
  return done(moved);
}

// The spooler takes the document as it ends, before the call returns: there is nothing to wait for
// that a signal could cut short.
Wait finishPrintJob(PrintJob &job, int &status) {
  status = endPrintJob(job) ? 0 : 1;
  return Wait::done;
}

void dropPrintJob(PrintJob &job) { endPrintJob(job); }

} // namespace tsedit::sys
