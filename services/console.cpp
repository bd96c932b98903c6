// The console: text out, typed lines in. A plain console (pipes, files) moves bytes exactly as
// they are; on a terminal, shown text goes out glyph by glyph so that no byte of a save file can
// act as a control code, and the entry fields of acceptAt are edited in raw mode.

#include "lineform.h"
#include "services.h"
#include "system.h"
#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace tsedit {

namespace {

constexpr std::size_t lineLimit = 254; // the longest typed line kept

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// toNumber: the digits of the text, read left to right, make the number; the first period ends
// its integer part and every digit after it is fraction, which is dropped. Everything else
// (spaces, letters, signs, commas) is skipped. The last target.size() digits of the integer part
// are written right-aligned with leading zeros.
void toNumber(std::string_view text, std::span<char> target) {
  std::fill(target.begin(), target.end(), '0');
  for (char c : text) {
    if (c == '.')
      break;
    if (!isDigit(c) || target.empty())
      continue;
    std::shift_left(target.begin(), target.end(), 1);
    target.back() = c;
  }
}

void putDigits(std::uint64_t value, std::span<char> out) {
  for (std::size_t i = out.size(); i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

Console::Console(int inFd, int outFd, const StatusWord &status)
    : inFd_(inFd), outFd_(outFd), status_(status) {
  terminal_ =
      sys::isTerminal(inFd) && sys::isTerminal(outFd) && sys::getTerminal(inFd, original_).ok();
}

Console::~Console() {
  leaveRawMode();
  flush();
}

void Console::show(std::string_view text) {
  remember(text);
  putText(text);
}

void Console::showLine(std::string_view text) {
  if (text.empty())
    return;
  text = withoutTrailingSpaces(text);
  remember(text);
  lineEnded_ = true;
  putText(text);
  put("\r\n");
}

void Console::remember(std::string_view text) {
  if (lineEnded_)
    shownLength_ = 0;
  lineEnded_ = false;
  std::size_t taken = std::min(text.size(), shownLine_.size() - shownLength_);
  std::copy_n(text.begin(), taken, shownLine_.begin() + static_cast<std::ptrdiff_t>(shownLength_));
  shownLength_ += taken;
}

void Console::clearScreen() { put(esc::eraseDisplay); }

void Console::acceptField(std::span<char> field) {
  std::fill(field.begin(), field.end(), ' ');
  std::array<char, lineLimit> line;
  std::size_t length = 0;
  if (!readLine(line, length))
    stopOnInputEnd();
  std::copy_n(line.begin(), std::min(length, field.size()), field.begin());
}

void Console::positionCursor(std::string_view lineColumn) {
  std::array<char, 2> line{};
  std::array<char, 2> column{};
  toNumber(lineColumn.substr(0, 2), line);
  toNumber(lineColumn.substr(2, 2), column);
  pendingLine_ = static_cast<std::uint8_t>((line[0] - '0') * 10 + (line[1] - '0'));
  pendingColumn_ = static_cast<std::uint8_t>((column[0] - '0') * 10 + (column[1] - '0'));
}

// On a plain console each entry is one input line: an empty line leaves the field as it was; a
// text field takes the line's first bytes, padded with spaces; a digit field takes the number in
// the line, and a line without any digit leaves it as it was.
void Console::acceptAt(FieldDescriptor descriptor, std::span<char> data) {
  std::span<char> field = data.first(std::min<std::size_t>(descriptor.width, data.size()));
  if (terminal_) {
    acceptAtTerminal(descriptor, field);
  } else {
    std::array<char, lineLimit> line;
    std::size_t length = 0;
    if (!readLine(line, length))
      stopOnInputEnd();
    std::string_view typed(line.data(), length);
    if (descriptor.kind == FieldKind::characters && !typed.empty()) {
      std::fill(field.begin(), field.end(), ' ');
      std::copy_n(typed.begin(), std::min(typed.size(), field.size()), field.begin());
    } else if (std::any_of(typed.begin(), typed.end(), isDigit)) {
      toNumber(typed, field);
    }
  }
  pendingLine_ = 0;
  pendingColumn_ = 0;
}

bool Console::sendListingLine(std::string_view line) {
  line = withoutTrailingSpaces(line);
  if (terminal_) {
    putText(line);
    put("\r\n");
  } else {
    std::array<char, lineFormLimit(lineAreaWidth)> form;
    put(std::string_view(form.data(), putLineForm(line.substr(0, lineAreaWidth), form)));
  }
  return flush();
}

bool Console::flush() {
  bool complete = true;
  if (outLength_ > 0) {
    sys::Result put = sys::writeAll(outFd_, out_.data(), outLength_);
    complete = put.ok() && put.value == static_cast<long>(outLength_);
  }
  outLength_ = 0;
  return complete;
}

void Console::put(std::string_view bytes) {
  if (outLength_ + bytes.size() > out_.size())
    flush();
  if (bytes.size() > out_.size()) {
    sys::writeAll(outFd_, bytes.data(), bytes.size());
    return;
  }
  std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(outLength_));
  outLength_ += bytes.size();
}

void Console::putText(std::string_view text) {
  if (!terminal_) {
    put(text);
    return;
  }
  for (char c : text)
    put(glyph(static_cast<std::uint8_t>(c)));
}

// One line of input, up to its line feed, without one carriage return before it, at most 254
// bytes of it kept. A last line without a line feed still counts; after it the input has ended.
bool Console::readLine(std::span<char> line, std::size_t &length) {
  std::size_t seen = 0;
  char last = '\0';
  for (;;) {
    if (inStart_ == inEnd_ && !fillInput()) {
      if (seen == 0)
        return false;
      break;
    }
    char c = in_[inStart_++];
    if (c == '\n')
      break;
    if (seen < line.size())
      line[seen] = c;
    last = c;
    ++seen;
  }
  std::size_t content = last == '\r' ? seen - 1 : seen;
  length = std::min(content, line.size());
  return true;
}

bool Console::fillInput() {
  if (inputEnded_)
    return false;
  flush();
  for (;;) {
    checkSignal();
    sys::Result got = sys::readSome(inFd_, in_.data(), in_.size());
    if (got.ok() && got.value > 0) {
      inStart_ = 0;
      inEnd_ = static_cast<std::size_t>(got.value);
      return true;
    }
    if (got.error == EINTR)
      continue;
    inputEnded_ = true; // the end of the input, or an input that can no longer be read
    return false;
  }
}

void Console::checkSignal() {
  int signal = sys::takeSignal();
  if (signal == SIGTSTP) {
    bool wasRaw = raw_;
    leaveRawMode();
    flush();
    sys::suspend();
    if (wasRaw)
      enterRawMode();
  } else if (signal != 0) {
    stopRun(128 + signal, signal);
  }
}

[[noreturn]] void Console::stopOnInputEnd() { stopRun(status_); }

} // namespace tsedit
