// The console: text out, typed lines in. A plain console (pipes, files) moves bytes exactly as
// they are; text shown on a terminal goes out glyph by glyph, so that no byte of a save file can
// act as a control code, and the entry fields of acceptAt are edited in place on the terminal.

#include "lineform.h"
#include "services.h"
#include "system.h"
#include "terminal.h"

#include <algorithm>

namespace tsedit {

namespace {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// toNumber: the digits of the text, read left to right, make the number; the first period ends
// its integer part and every digit after it is fraction, which is dropped. Everything else
// (spaces, letters, signs, commas) is skipped. The last target.size() digits of the integer part
// are written right-aligned with leading zeros: so the integer part is read from its end, until
// the target is full.
void toNumber(std::string_view text, std::span<char> target) {
  std::string_view integer(text.begin(), std::find(text.begin(), text.end(), '.'));
  std::size_t free = target.size();
  for (std::size_t at = integer.size(); at > 0 && free > 0; --at) {
    if (isDigit(integer[at - 1]))
      target[--free] = integer[at - 1];
  }
  std::fill_n(target.begin(), free, '0');
}

void putDigits(std::uint64_t value, std::span<char> out) {
  for (std::size_t i = out.size(); i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

std::uint32_t valueOf(std::string_view digits) {
  std::uint32_t value = 0;
  for (char digit : digits)
    value = value * 10 + static_cast<std::uint32_t>(digit - '0');
  return value;
}

ConsoleHandles standardConsole() { return {sys::standardInput(), sys::standardOutput()}; }

// ---- Output -------------------------------------------------------------------------------

Output::Output(std::intptr_t handle)
    : handle_(handle), glyphs_(sys::isTerminal(handle)), byCalls_(sys::screenByCalls(handle)) {}

void Output::put(std::string_view bytes) {
  if (length_ + bytes.size() > bytes_.size())
    flush();
  if (bytes.size() > bytes_.size()) {
    send(bytes);
    return;
  }
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(length_));
  length_ += bytes.size();
}

void Output::putText(std::string_view text) {
  if (!glyphs_) {
    put(text);
    return;
  }
  for (char c : text)
    put(glyph(static_cast<std::uint8_t>(c)));
}

// On a terminal a character of UTF-8 goes out as it is; a control byte, and a byte that begins no
// character, shows as its glyph.
void Output::putName(std::string_view name) {
  if (!glyphs_) {
    put(name);
    return;
  }
  for (std::size_t at = 0; at < name.size();) {
    auto c = static_cast<unsigned char>(name[at]);
    std::size_t length = 1;
    if (c >= 0x80) {
      KeyPress key = decodeKey(name.substr(at), false);
      if (key.key == Key::character && key.character >= 0xA0) // not a C1 control
        length = key.length;
    }
    put(length > 1 || (c >= 0x20 && c < 0x7F) ? name.substr(at, length) : glyph(c));
    at += length;
  }
}

// Where the steps are escape sequences they go out among the text, in the same write; where they
// are calls, the text put before a step goes out first.
void Output::step(sys::ScreenStep step, unsigned n) {
  if (step == sys::ScreenStep::linesUp)
    raised_ += n;
  if (step == sys::ScreenStep::linesDown)
    raised_ -= std::min(raised_, n);
  if (byCalls_) {
    flush();
    sys::takeScreenStep(handle_, step, n);
    return;
  }
  switch (step) {
  case sys::ScreenStep::clear:
    put(esc::eraseDisplay);
    return;
  case sys::ScreenStep::linesUp:
    put(esc::cursorUp(n).view());
    return;
  case sys::ScreenStep::linesDown:
    put(esc::cursorDown(n).view());
    return;
  case sys::ScreenStep::toColumn:
    put(esc::toColumn(n).view());
    return;
  case sys::ScreenStep::reverseOn:
    put(esc::reverseOn);
    return;
  case sys::ScreenStep::reverseOff:
    put(esc::reverseOff);
    return;
  case sys::ScreenStep::showCursor:
    put(esc::showCursor);
    return;
  case sys::ScreenStep::hideCursor:
    put(esc::hideCursor);
    return;
  }
}

bool Output::flush() {
  std::size_t length = length_;
  length_ = 0; // a signal answered meanwhile may show more: it goes out after these bytes
  return send(std::string_view(bytes_.data(), length));
}

// A console that takes nothing for now is waited for with the signals unblocked; a signal that
// comes meanwhile is answered (a suspension flushes what is gathered since, a signal that ends the
// run ends it from here) and the rest goes out after it.
bool Output::send(std::string_view bytes) {
  while (!bytes.empty()) {
    sys::Result written = sys::writeAll(handle_, bytes.data(), bytes.size());
    bytes.remove_prefix(written.count);
    if (!written.interrupted)
      return written.ok() && bytes.empty();
    handleSignal(sys::takeSignal(), *this);
  }
  return true;
}

// At the end of a run ended by a signal: what the console takes at once goes out, the rest is
// dropped, so that an output that takes nothing (a stopped terminal) cannot hold the way out.
// An entry that the signal cut short is left as the entry leaves it: the cells plain, the cursor
// back on the line it came from.
void Output::flushWithoutWaiting() {
  if (raised_ > 0) {
    step(sys::ScreenStep::reverseOff);
    step(sys::ScreenStep::showCursor);
    step(sys::ScreenStep::linesDown, raised_);
    step(sys::ScreenStep::toColumn, 1);
  }
  if (length_ > 0)
    sys::writeNow(handle_, bytes_.data(), length_);
  length_ = 0;
}

// ---- Input --------------------------------------------------------------------------------

namespace {

constexpr int keyRestWaitMs = 50; // for the rest of a key sequence after its first bytes

} // namespace

Input::Input(std::intptr_t handle, Output &output) : handle_(handle), output_(output) {}

Input::Fill Input::fill(int timeoutMs) {
  if (ended_)
    return Fill::ended;
  std::copy(held_.begin() + static_cast<std::ptrdiff_t>(start_),
            held_.begin() + static_cast<std::ptrdiff_t>(end_), held_.begin());
  end_ -= start_;
  start_ = 0;
  if (end_ == held_.size())
    return Fill::got; // a key never takes this much: the bytes held decide
  output_.flush();
  std::size_t got = 0;
  switch (sys::readSome(handle_, held_.data() + end_, held_.size() - end_, timeoutMs, got)) {
  case sys::Wait::done:
    if (got > 0) {
      end_ += got;
      return Fill::got;
    }
    break;
  case sys::Wait::timedOut:
    return Fill::timedOut;
  case sys::Wait::interrupted:
    return Fill::signal;
  case sys::Wait::failed:
    break;
  }
  ended_ = true; // the end of the input, or an input that can no longer be read
  return Fill::ended;
}

void Input::take(std::size_t count) { start_ += count; }

// A signal that came while the editor was busy is answered before an answer that is already here
// is taken: the answer may have come after the signal.
void Input::readLine(std::span<char> line, std::size_t &kept, std::size_t &typed) {
  if (sys::signalRecorded())
    handleSignal(sys::takeSignal(), output_);
  sys::rawMode(false); // a line is typed with the terminal's own editing and echo
  std::size_t seen = 0;
  char last = '\0';
  for (;;) {
    if (start_ == end_) {
      Fill filled = fill(-1);
      if (filled == Fill::signal)
        handleSignal(sys::takeSignal(), output_);
      if (filled != Fill::ended)
        continue;
      if (seen == 0)
        endOfInput(output_);
      break; // a last line without a line feed
    }
    char c = held_[start_++];
    if (c == '\n')
      break;
    if (seen < line.size())
      line[seen] = c;
    last = c;
    ++seen;
  }
  typed = last == '\r' ? seen - 1 : seen;
  kept = std::min(typed, line.size());
}

bool Input::heldKey(KeyPress &key) {
  if (start_ == end_)
    return false;
  key = decodeKey(std::string_view(held_.data() + start_, end_ - start_), waitMore_ && !ended_);
  if (key.length == 0)
    return false;
  take(key.length);
  waitMore_ = true;
  return true;
}

Input::Read Input::readKey(KeyPress &key) {
  if (sys::signalRecorded())
    return Read::signal;
  while (!heldKey(key)) {
    Fill filled = fill(start_ == end_ ? -1 : keyRestWaitMs);
    if (filled == Fill::signal)
      return Read::signal;
    if (filled == Fill::ended && start_ == end_)
      return Read::ended;
    waitMore_ = filled == Fill::got; // after a timeout the bytes held are all there is
  }
  return Read::key;
}

// ---- The line last shown ------------------------------------------------------------------

void ShownLine::add(std::string_view text) {
  if (ended_)
    length_ = 0;
  ended_ = false;
  std::size_t taken = std::min(text.size(), text_.size() - length_);
  std::copy_n(text.begin(), taken, text_.begin() + static_cast<std::ptrdiff_t>(length_));
  length_ += taken;
}

void ShownLine::end() {
  ended_ = true;
  nothingTypedBelow_ = true;
}

void ShownLine::overwrite(std::size_t column, std::string_view cells) {
  if (column == 0 || column > text_.size())
    return;
  std::size_t at = column - 1;
  std::size_t taken = std::min(cells.size(), text_.size() - at);
  if (length_ < at)
    std::fill(text_.begin() + static_cast<std::ptrdiff_t>(length_),
              text_.begin() + static_cast<std::ptrdiff_t>(at), ' ');
  std::copy_n(cells.begin(), taken, text_.begin() + static_cast<std::ptrdiff_t>(at));
  length_ = std::max(length_, at + taken);
}

bool endsRun(int signal) {
  return signal != 0 && !sys::isResize(signal) && !sys::isContinue(signal) &&
         !sys::isSuspend(signal);
}

namespace {

// The console made last that is still there: the one the file services answer signals on.
Console *current = nullptr;

// The answer to a signal, with the output to flush before a stop (none: nothing to show).
SignalAnswer answer(int signal, Output *output) {
  if (signal == 0)
    return SignalAnswer::none;
  if (sys::isContinue(signal)) {
    sys::resumeTerminal(); // the shell set its own modes while the editor was stopped
    return SignalAnswer::resumed;
  }
  if (endsRun(signal))
    stopRun(128 + signal, signal);
  if (output != nullptr)
    output->flush();
  sys::suspend(); // the terminal as it was while stopped, the editor's again once continued
  return SignalAnswer::resumed;
}

} // namespace

SignalAnswer handleSignal(int signal, Output &output) { return answer(signal, &output); }

SignalAnswer handleSignalOnConsole(int signal) {
  return answer(signal, current == nullptr ? nullptr : &outputOf(*current));
}

// ---- Console ------------------------------------------------------------------------------

Output &outputOf(Console &console) { return console.output_; }

// An entry as one typed line: an empty line leaves the field as it was; a text field takes the
// line's first bytes, padded with spaces; a digit field takes the number in the line, and a line
// without any digit leaves it as it was. On a terminal whose lines cannot hold the fields in
// place, the field's content is shown and the line typed after it, in glyphs.
void Console::acceptAtLine(FieldDescriptor descriptor, std::span<char> field) {
  std::array<char, Input::lineLimit> line;
  std::size_t kept = 0;
  std::size_t typed = 0;
  bool terminal = sys::terminalTaken();
  if (terminal) {
    output_.putText(textOf(field));
    output_.put(" ");
    line_.typedBelow();
  }
  input_.readLine(line, kept, typed);
  if (terminal)
    kept = bytesOfGlyphs(std::span(line).first(kept));
  std::string_view text(line.data(), kept);
  if (descriptor.kind == FieldKind::characters && !text.empty()) {
    std::fill(field.begin(), field.end(), ' ');
    std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
  } else if (std::any_of(text.begin(), text.end(), isDigit)) {
    toNumber(text, field);
  }
}

// Takes one typed line into the field; true when the typed text went on past the field with no
// space at the cut, so that the field holds only the start of a longer word.
bool Console::acceptLine(std::span<char> field) {
  std::fill(field.begin(), field.end(), ' ');
  std::array<char, Input::lineLimit> line;
  std::size_t kept = 0;
  std::size_t typed = 0;
  input_.readLine(line, kept, typed);
  std::copy_n(line.begin(), std::min(kept, field.size()), field.begin());
  return typed > field.size() && line[field.size()] != ' ';
}

Console::Console(ConsoleHandles handles) : output_(handles.output), input_(handles.input, output_) {
  current = this;
  // Both ends terminals: the terminal is taken, and entry fields are edited in place on it.
  if (sys::isTerminal(handles.input) && output_.toTerminal())
    sys::takeTerminal(handles.input, handles.output);
}

Console::~Console() {
  sys::giveBackTerminal();
  if (current == this)
    current = nullptr;
}

void Console::show(std::string_view text) {
  line_.add(text);
  output_.putText(text);
}

void Console::showLine(std::string_view text) {
  if (text.empty())
    return;
  text = withoutTrailingSpaces(text);
  line_.add(text);
  line_.end();
  output_.putText(text);
  output_.put("\r\n");
}

void Console::showName(std::string_view name) {
  line_.add(name);
  output_.putName(name);
}

void Console::showNameLine(std::string_view name) {
  if (name.empty())
    return;
  name = withoutTrailingSpaces(name);
  line_.add(name);
  line_.end();
  output_.putName(name);
  output_.put("\r\n");
}

void Console::clearScreen() { output_.step(sys::ScreenStep::clear); }

void Console::acceptField(std::span<char> field) { acceptLine(field); }

// Only a cut inside the name matters: once the field holds a space, the name ends there.
bool Console::acceptName(NameField &name) {
  bool cut = acceptLine(name);
  return !cut || std::find(name.begin(), name.end(), ' ') != name.end();
}

// "LLCC": two digits of the line, two of the column.
void Console::positionCursor(std::string_view lineColumn) {
  auto twoDigits = [](std::string_view pair) {
    return static_cast<unsigned>((pair[0] - '0') * 10 + (pair[1] - '0'));
  };
  pending_ = {twoDigits(lineColumn.substr(0, 2)), twoDigits(lineColumn.substr(2, 2))};
}

void Console::acceptAt(FieldDescriptor descriptor, std::span<char> data) {
  std::span<char> field = data.first(std::min<std::size_t>(descriptor.width, data.size()));
  FieldPlace place = pending_;
  pending_ = {0, 0};
  if (!sys::terminalTaken() || !editOnTerminal(descriptor, field, place, input_, output_, line_))
    acceptAtLine(descriptor, field);
}

bool Console::flush() { return output_.flush(); }

void Console::flushWithoutWaiting() { output_.flushWithoutWaiting(); }

} // namespace tsedit
