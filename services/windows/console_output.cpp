// Console output: the console taken for the editor and put back on every way out, text written to
// it as UTF-16, the screen's steps as console calls, and every other output, on a writer thread
// where it may keep the editor waiting.

#include "back_end.h"

#include <algorithm>
#include <array>
#include <atomic>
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
  WORD attributes = 0; // its colours
};

// The screen's steps on a console: the colours before the first step (the normal ones, which
// reverse video swaps), and whether reverse video is on.
struct Screen {
  WORD normal = 0x07; // the console's colours before any step
  bool haveNormal = false;
  bool reversed = false;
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
// now, the screen's colours, the UTF-16 in which text goes to a console, and the writer thread of
// an output that may keep it waiting. It is the process's, not a console's: the control handler,
// on a thread of its own, and a fault's handler put the console back from here.
struct ConsoleOutput {
  TakenConsole taken;
  std::atomic<bool> isTaken{false};
  bool raw = false; // the input gives key events, a unit's fields long
  Screen screen;
  // Text to a console goes as UTF-16, whatever its code page: the editor sends a console only
  // glyphs (UTF-8); the screen's steps are calls of their own.
  std::array<wchar_t, 16384> wideText{};
  Writer writer;
};

ConsoleOutput state;

// The longest start of bytes that ends on a whole UTF-8 character and fits the UTF-16 buffer, to
// the console.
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

// Writes text to a console.
bool writeConsole(HANDLE output, const char *bytes, std::size_t count) {
  for (std::size_t at = 0; at < count;) {
    std::size_t part = 0;
    if (!writeWide(output, bytes + at, count - at, part) || part == 0)
      return false;
    at += part;
  }
  return true;
}

WORD reversedOf(WORD attributes) {
  return static_cast<WORD>((attributes & 0xFF00) | ((attributes & 0x0F) << 4) |
                           ((attributes & 0xF0) >> 4));
}

// Every cell of the window blank, in the normal colours; the cursor stays.
void clearWindow(HANDLE output, const CONSOLE_SCREEN_BUFFER_INFO &info) {
  const SMALL_RECT &window = info.srWindow;
  int columns = window.Right - window.Left + 1;
  auto width = static_cast<DWORD>(columns);
  for (SHORT line = window.Top; line <= window.Bottom; ++line) {
    COORD start{window.Left, line};
    DWORD done = 0;
    FillConsoleOutputCharacterW(output, L' ', width, start, &done);
    FillConsoleOutputAttribute(output, state.screen.normal, width, start, &done);
  }
}

void showCursor(HANDLE output, bool shown) {
  CONSOLE_CURSOR_INFO shape{};
  if (GetConsoleCursorInfo(output, &shape)) {
    shape.bVisible = shown ? TRUE : FALSE;
    SetConsoleCursorInfo(output, &shape);
  }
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
  return startWorker(state.writer.thread, state.writer.asked, state.writer.answered, runWriter);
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
// ways out meet here: the cursor is shown and the colours set before the modes go back. Nothing
// that the editor's thread writes with is used (neither the screen's state nor the UTF-16 buffer),
// so a handler may put the console back while that thread is still writing.
void restoreConsole() {
  if (!state.isTaken.exchange(false))
    return;
  SetConsoleTextAttribute(state.taken.output, state.taken.attributes);
  showCursor(state.taken.output, true);
  SetConsoleMode(state.taken.input, state.taken.inputMode);
  SetConsoleMode(state.taken.output, state.taken.outputMode);
  SetConsoleCP(state.taken.inputCodePage);
  SetConsoleOutputCP(state.taken.outputCodePage);
}

bool isTerminal(Handle handle) {
  DWORD mode = 0;
  return isConsole(toWin(handle), mode);
}

// The console's own processing of line ends stays on; the screen's steps are console calls, so no
// escape sequence is asked of it (wine's console, and Windows' before 10, cannot carry them out).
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
  SetConsoleMode(console.output, console.outputMode | ENABLE_PROCESSED_OUTPUT);
  state.screen.normal = screen.wAttributes;
  console.attributes = screen.wAttributes;
  state.taken = console;
  state.raw = false;
  state.isTaken.store(true);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleMode(console.input, lineInput(console.inputMode));
  return true;
}

void rawMode(bool on) {
  if (!state.isTaken.load() || state.raw == on)
    return;
  state.raw = on;
  SetConsoleMode(state.taken.input,
                 on ? rawInput(state.taken.inputMode) : lineInput(state.taken.inputMode));
}

void resumeTerminal() {} // nothing stops the editor, so nothing changes the console's modes

void giveBackTerminal() { restoreConsole(); }

void restoreTerminalAtOnce() { restoreConsole(); }

bool terminalTaken() { return state.isTaken.load(); }

bool screenByCalls(Handle output) {
  DWORD mode = 0;
  return isConsole(toWin(output), mode);
}

// The steps as a terminal takes their escape sequences: moves stop at the window's edges, a
// column beyond the line's end is its last.
void takeScreenStep(Handle handle, ScreenStep step, unsigned n) {
  HANDLE output = toWin(handle);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output, &info))
    return;
  Screen &screen = state.screen;
  if (!screen.haveNormal && !screen.reversed) {
    screen.normal = info.wAttributes;
    screen.haveNormal = true;
  }
  COORD cursor = info.dwCursorPosition;
  const SMALL_RECT &window = info.srWindow;
  int count = std::max(static_cast<int>(std::min(n, 10000U)), 1);
  switch (step) {
  case ScreenStep::clear:
    clearWindow(output, info);
    return;
  case ScreenStep::linesUp:
    cursor.Y = static_cast<SHORT>(std::max<int>(cursor.Y - count, window.Top));
    break;
  case ScreenStep::linesDown:
    cursor.Y = static_cast<SHORT>(std::min<int>(cursor.Y + count, window.Bottom));
    break;
  case ScreenStep::toColumn:
    cursor.X = static_cast<SHORT>(std::min<int>(count - 1, info.dwSize.X - 1));
    break;
  case ScreenStep::reverseOn:
  case ScreenStep::reverseOff:
    screen.reversed = step == ScreenStep::reverseOn;
    SetConsoleTextAttribute(output, screen.reversed ? reversedOf(screen.normal) : screen.normal);
    return;
  case ScreenStep::showCursor:
  case ScreenStep::hideCursor:
    showCursor(output, step == ScreenStep::showCursor);
    return;
  }
  SetConsoleCursorPosition(output, cursor);
}

unsigned terminalColumns(Handle output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(toWin(output), &info))
    return 0;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

namespace {

// A console takes what it is given; it holds a writer only while the user selects text or has
// paused it, which the next key (Ctrl-C among them) ends. A disk file does not keep a writer
// waiting. Anything else may: see writeLong. In a test's session, whose signals are left alone,
// every write is made directly.
Result writeOut(Handle handle, const void *bytes, std::size_t count, bool wait) {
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

} // namespace

Result writeAll(Handle handle, const void *bytes, std::size_t count) {
  return writeOut(handle, bytes, count, true);
}

Result writeNow(Handle handle, const void *bytes, std::size_t count) {
  return writeOut(handle, bytes, count, false);
}

} // namespace tsedit::sys
