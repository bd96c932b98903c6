// Console output: the console taken for the editor and put back on every way out, text written to
// it as UTF-16 (with the escape sequences carried out by the console, or by the editor where the
// console cannot), and every other output, on a writer thread where it may keep the editor waiting.

#include "back_end.h"
#include "escapes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace tsedit::sys {

namespace {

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

// An escape sequence (ASCII) in the UTF-16 that a console takes.
template <std::size_t size> constexpr std::array<wchar_t, size> widened(std::string_view ascii) {
  std::array<wchar_t, size> wide{};
  std::copy_n(ascii.begin(), size, wide.begin());
  return wide;
}

// The longest start of bytes that ends on a whole UTF-8 character and fits the UTF-16 buffer, to
// the console.
bool writeWide(HANDLE output, const char *bytes, std::size_t count, std::size_t &taken);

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

// A pipe or a device other than a console (a printer port) may keep a writer waiting for as long
// as its reader likes: in the real program the write is made on a writer thread, while the
// editor's thread waits for it or for a signal. A write that is waited for no longer is cancelled
// (CancelSynchronousIo), and what the output took before stays taken. The handle's own modes
// are left alone: it may be shared with the program that started the editor.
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

// The console output's state: the console as it was taken (to be put back) and whether it is taken
// now, the interpreter of escape sequences for a console that cannot carry them out, the UTF-16
// in which text goes to a console, and the writer thread of an output that may keep it waiting.
struct ConsoleOutput {
  TakenConsole taken;
  std::atomic<bool> isTaken{false};
  Sequences sequences;
  // Text to a console goes as UTF-16, whatever its code page: the editor sends a console only
  // glyphs (UTF-8) and its escape sequences.
  std::array<wchar_t, 16384> wideText;
  Writer writer;
};

ConsoleOutput state;

bool writeWide(HANDLE output, const char *bytes, std::size_t count, std::size_t &taken) {
  std::size_t part = std::min(count, state.wideText.size());
  while (part < count && part > 0 && (static_cast<unsigned char>(bytes[part]) & 0xC0) == 0x80)
    --part; // not inside a character
  int units = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(part), state.wideText.data(),
                                  static_cast<int>(state.wideText.size()));
  taken = part;
  for (int done = 0; done < units;) {
    DWORD written = 0;
    if (!WriteConsoleW(output, state.wideText.data() + done, static_cast<DWORD>(units - done),
                       &written, nullptr) ||
        written == 0)
      return false;
    done += static_cast<int>(written);
  }
  return true;
}

// Writes to a console: as it is when the console carries out the escape sequences, else through
// Sequences.
bool writeConsole(HANDLE output, const char *bytes, std::size_t count) {
  if (state.isTaken.load() && output == state.taken.output && state.taken.sequences) {
    for (std::size_t at = 0; at < count;) {
      std::size_t part = 0;
      if (!writeWide(output, bytes + at, count - at, part) || part == 0)
        return false;
      at += part;
    }
    return true;
  }
  return state.sequences.write(output, bytes, count);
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

[[noreturn]] void onTerminate() {
  restoreConsole();
  std::abort();
}

DWORD WINAPI runWriter(void * /*unused*/) {
  for (;;) {
    WaitForSingleObject(state.writer.asked, INFINITE);
    state.writer.written = 0;
    BOOL wrote = WriteFile(state.writer.handle, state.writer.bytes, state.writer.count,
                           &state.writer.written, nullptr);
    state.writer.error = wrote ? 0 : GetLastError();
    SetEvent(state.writer.answered);
  }
}

bool startWriter() {
  if (state.writer.thread != nullptr)
    return true;
  state.writer.asked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  state.writer.answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (state.writer.asked != nullptr && state.writer.answered != nullptr)
    state.writer.thread = CreateThread(nullptr, 0, runWriter, nullptr, 0, nullptr);
  return state.writer.thread != nullptr;
}

// How long an output that is not waited for has to take a write, and how often a write that is
// given up is asked to stop until it has.
constexpr DWORD takenAtOnceMs = 20;
constexpr DWORD cancelEveryMs = 10;

// One write on the writer thread: waited for until it is taken, or until a signal (wait) or the
// moment of takenAtOnceMs (no wait) ends the wait and the write is cancelled.
Result writeLong(HANDLE handle, const char *bytes, DWORD count, bool wait) {
  state.writer.handle = handle;
  state.writer.bytes = bytes;
  state.writer.count = count;
  SetEvent(state.writer.asked);
  std::array<HANDLE, 2> events{state.writer.answered, caught.event};
  DWORD woken = wait ? WaitForMultipleObjects(events.size(), events.data(), FALSE, INFINITE)
                     : WaitForSingleObject(state.writer.answered, takenAtOnceMs);
  while (woken != WAIT_OBJECT_0) { // given up: the write stops (or has ended meanwhile)
    CancelSynchronousIo(state.writer.thread);
    woken = WaitForSingleObject(state.writer.answered, cancelEveryMs);
  }
  if (state.writer.error == 0 || state.writer.error == ERROR_OPERATION_ABORTED) {
    bool cut = state.writer.error != 0 && wait; // a signal came while the output took no more
    return {state.writer.written, 0, cut};
  }
  Result failed = transferFailure(state.writer.error);
  failed.count = state.writer.written;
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

} // namespace

// Puts the console back as it was taken. Safe from any thread, and done once however many
// ways out meet here: the cursor is shown and plain video set before the modes go back. Nothing
// that the editor's thread writes with is used (neither Sequences nor the UTF-16 buffer), so a
// handler may put the console back while that thread is still writing.
void restoreConsole() {
  if (!state.isTaken.exchange(false))
    return;
  if (state.taken.sequences) {
    constexpr auto plain = widened<esc::plainCells.size()>(esc::plainCells);
    DWORD written = 0;
    WriteConsoleW(state.taken.output, plain.data(), plain.size(), &written, nullptr);
  } else {
    SetConsoleTextAttribute(state.taken.output, state.taken.attributes);
    CONSOLE_CURSOR_INFO shape{};
    if (GetConsoleCursorInfo(state.taken.output, &shape)) {
      shape.bVisible = TRUE;
      SetConsoleCursorInfo(state.taken.output, &shape);
    }
  }
  SetConsoleMode(state.taken.input, state.taken.inputMode);
  SetConsoleMode(state.taken.output, state.taken.outputMode);
  SetConsoleCP(state.taken.inputCodePage);
  SetConsoleOutputCP(state.taken.outputCodePage);
}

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
  state.sequences.setNormal(screen.wAttributes);
  console.attributes = screen.wAttributes;
  state.taken = console;
  state.isTaken.store(true);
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
  if (!state.isTaken.load())
    return;
  SetConsoleMode(state.taken.input,
                 on ? rawInput(state.taken.inputMode) : lineInput(state.taken.inputMode));
}

void takeModesBack() {} // nothing stops the editor, so nothing changes the console's modes

void giveBackTerminal() { restoreConsole(); }

bool terminalTaken() { return state.isTaken.load(); }

unsigned terminalColumns(Handle output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(toWin(output), &info))
    return 0;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 0;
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
  bool mayWait = caught.event != nullptr && GetFileType(output) != FILE_TYPE_DISK && startWriter();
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

} // namespace tsedit::sys
