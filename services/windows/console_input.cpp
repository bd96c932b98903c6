// Console input: a line of the console in its own line editing, or its key events one by one as
// the bytes a terminal sends for them, both in UTF-8; a pipe's bytes as they are. A read that may
// wait for long is made on a reader thread, while the editor's thread waits for it or a signal.

#include "back_end.h"

#include "escapes.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <string_view>

namespace tsedit::sys {

namespace {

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

// One read that may wait for long: a pipe, or a line of the console. The console's units are
// UTF-16, a pipe's bytes as they are.
struct Chunk {
  std::array<char, 4096> bytes{};
  std::array<wchar_t, 1024> units{};
  DWORD count = 0; // bytes or units
  DWORD error = 0; // 0: read
};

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

// The console input's state: the bytes read and not handed out yet, the UTF-8 of the console's
// lines and of its key events, the reader thread and the read made without it, and whether the
// console's next line begins (where Ctrl-Z ends the input).
struct ConsoleInput {
  Pending pending;
  windows::Utf8Encoder lineEncoder; // of the console's lines
  windows::KeyBytes keyBytes;       // of its key events
  Reader reader;
  Chunk directChunk; // the read made without the reader thread
  bool atLineStart = true;
};

ConsoleInput state;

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

DWORD WINAPI runReader(void * /*unused*/) {
  for (;;) {
    WaitForSingleObject(state.reader.asked, INFINITE);
    readChunk(state.reader.handle, state.reader.console, state.reader.chunk);
    SetEvent(state.reader.answered);
  }
}

bool startReader() {
  return startWorker(state.reader.thread, state.reader.asked, state.reader.answered, runReader);
}

DWORD waitTime(int timeoutMs) { return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs); }

// A read that may block: directly in a test's session, whose signals are left alone; on the
// reader thread in the real program. A read cut short by a signal goes on and is taken next time.
Wait readLong(HANDLE handle, bool console, int timeoutMs, Chunk *&chunk) {
  if (caught.event == nullptr || !startReader()) {
    readChunk(handle, console, state.directChunk);
    chunk = &state.directChunk;
    return Wait::done;
  }
  if (!state.reader.busy) {
    state.reader.handle = handle;
    state.reader.console = console;
    state.reader.busy = true;
    SetEvent(state.reader.asked);
  }
  std::array<HANDLE, 2> events{state.reader.answered, caught.event};
  DWORD woken = WaitForMultipleObjects(events.size(), events.data(), FALSE, waitTime(timeoutMs));
  if (woken == WAIT_OBJECT_0) {
    state.reader.busy = false;
    chunk = &state.reader.chunk;
    return Wait::done;
  }
  if (woken == WAIT_OBJECT_0 + 1)
    return Wait::interrupted;
  return woken == WAIT_TIMEOUT ? Wait::timedOut : Wait::failed;
}

// How long a console line cut short by Ctrl-C or Ctrl-Break waits for the control handler, which
// Windows runs on a thread of its own and may run after the read has come back.
constexpr DWORD handlerGraceMs = 1000;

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
  if (state.atLineStart && chunk->units[0] == 0x1A)
    return Wait::done; // nothing pending: the end
  for (DWORD i = 0; i < chunk->count; ++i) {
    std::string_view bytes = state.lineEncoder.put(chunk->units[i]);
    state.pending.put(bytes.data(), bytes.size()); // at most 3 bytes a unit: 3072 for a whole read
  }
  state.atLineStart = chunk->units[chunk->count - 1] == L'\n';
  return Wait::done;
}

Wait readStream(HANDLE handle, int timeoutMs) {
  Chunk *chunk = nullptr;
  Wait wait = readLong(handle, false, timeoutMs, chunk);
  if (wait != Wait::done)
    return wait;
  if (chunk->error != 0)
    return Wait::failed;
  state.pending.put(chunk->bytes.data(), chunk->count);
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
    std::array<HANDLE, 2> events{handle, caught.event};
    DWORD count = caught.event != nullptr ? 2 : 1;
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
      std::string_view bytes = state.keyBytes.of(records[i]);
      for (unsigned n = windows::KeyBytes::presses(records[i]);
           n > 0 && !bytes.empty() && bytes.size() <= state.pending.room(); --n)
        state.pending.put(bytes.data(), bytes.size());
    }
    if (!state.pending.empty())
      return Wait::done;
  }
}

} // namespace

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

// A line of the console is never empty (Enter gives its CR LF, Ctrl-Z its own unit): a read that
// comes back empty, or aborted, was cut short by a control event.
Wait windows::consoleLineEnd(DWORD count, DWORD error) {
  if (error != ERROR_OPERATION_ABORTED && !(error == 0 && count == 0))
    return error == 0 ? Wait::done : Wait::failed;
  if (caught.recorded.load() == 0 && caught.event != nullptr)
    WaitForSingleObject(caught.event, handlerGraceMs);
  if (caught.recorded.load() == 0)
    record(SIGINT);
  return Wait::interrupted;
}

Wait readSome(Handle handle, void *buffer, std::size_t capacity, int timeoutMs, std::size_t &got) {
  got = 0;
  if (caught.recorded.load() != 0)
    return Wait::interrupted;
  if (state.pending.empty()) {
    HANDLE input = toWin(handle);
    DWORD mode = 0;
    Wait wait = Wait::done;
    if (isConsole(input, mode)) {
      wait = (mode & ENABLE_LINE_INPUT) != 0 ? readConsoleLine(input, timeoutMs)
                                             : readKeys(input, timeoutMs);
    } else if (GetFileType(input) == FILE_TYPE_PIPE) {
      wait = readStream(input, timeoutMs);
    } else { // a disk file or a device, which does not keep the reader waiting
      readChunk(input, false, state.directChunk);
      if (state.directChunk.error != 0)
        return Wait::failed;
      state.pending.put(state.directChunk.bytes.data(), state.directChunk.count);
    }
    if (wait != Wait::done)
      return wait;
  }
  got = state.pending.take(buffer, capacity);
  return Wait::done;
}

} // namespace tsedit::sys
