// The console's three parts: the output buffer, the one reader of typed input, and the line last
// shown (which the entry fields lie over). The console holds one of each; the terminal's entry
// field works on the same three.
#pragma once

#include "system.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tsedit {

// Everything written to the console, gathered and sent in one write when the program is about to
// wait, or when the buffer is full. Shown text reaches a terminal as code page 437 glyphs.
class Output {
public:
  explicit Output(std::intptr_t handle);
  void put(std::string_view bytes);    // the console's own bytes: line ends, escape sequences
  void putText(std::string_view text); // shown text: on a terminal each byte takes one cell
  void putName(std::string_view name); // a name the system takes (see Console::showName)
  void step(sys::ScreenStep step, unsigned n = 0); // on the screen, after what is put before it
  bool flush();               // false when the console took fewer bytes than sent
  void flushWithoutWaiting(); // what the console takes at once; the rest is dropped
  bool toTerminal() const { return glyphs_; }
  std::size_t room() const { return bytes_.size() - length_; } // bytes that fit before a write
  std::intptr_t handle() const { return handle_; }

private:
  bool send(std::string_view bytes);

  std::intptr_t handle_;   // standard output
  bool glyphs_;            // it is a terminal: text goes out as glyphs
  bool byCalls_;           // the screen's steps are calls, made at once (a Windows console)
  std::size_t length_ = 0; // bytes gathered
  unsigned raised_ = 0;    // lines the cursor stands above the line that text goes on
  // What the next write sends. Left uninitialised, as every buffer here: only what was put in is
  // ever read, and pages never written stay untouched.
  std::array<char, 16384> bytes_;
};

// The keys of an entry field. A character carries its Unicode code point; none is a key (or a
// stray byte) that the field ignores.
enum class Key : std::uint8_t { none, character, left, right, home, end, backspace, enter };

struct KeyPress {
  Key key = Key::none;
  char32_t character = 0; // for Key::character
  std::size_t length = 0; // bytes of input taken; 0 when the key is not complete yet
};

// Typed input: the one reader of the console's input, for whole lines and for single keys.
// Before every wait it sends what the output holds, so a prompt is always visible first.
class Input {
public:
  static constexpr std::size_t lineLimit = 254; // the longest typed line kept

  Input(std::intptr_t handle, Output &output);

  // One line, up to its line feed, without one carriage return before it; at most lineLimit
  // bytes are kept, and typed tells how many came. A signal that comes meanwhile is answered by
  // handleSignal. A last line without a line feed still counts; after it the input has ended, and
  // a line asked for then ends the run (endOfInput).
  void readLine(std::span<char> line, std::size_t &kept, std::size_t &typed);

  // The next key; or a signal came first (it is still to be taken: sys::takeSignal), or the input
  // has ended.
  enum class Read : std::uint8_t { key, signal, ended };
  Read readKey(KeyPress &key);
  // A key that is already here in full, without waiting.
  bool heldKey(KeyPress &key);

private:
  enum class Fill : std::uint8_t { got, timedOut, signal, ended };
  Fill fill(int timeoutMs); // appends what comes next
  void take(std::size_t count);

  std::intptr_t handle_;        // standard input
  Output &output_;              // flushed before every wait
  bool ended_ = false;          // nothing more can be read
  bool waitMore_ = true;        // the bytes held may be the start of a longer key
  std::size_t start_ = 0;       // the first byte not yet taken
  std::size_t end_ = 0;         // one past the last byte held
  std::array<char, 4096> held_; // what was read and not yet taken
};

// The line the cursor was last moved below, as it stands on the screen with the entry fields made
// over it since: after a suspension the shell has written below it, so the entry shows it again.
class ShownLine {
public:
  void add(std::string_view text); // what show and showLine put on it
  void end();                      // showLine ended it: the next text begins anew
  void overwrite(std::size_t column, std::string_view cells); // an entry left cells there
  std::string_view text() const { return {text_.data(), length_}; }
  bool stands() const { return stands_; } // the entries can lie over it
  void lose() { stands_ = false; }        // a typed line came below it: until the next line ends

private:
  std::array<char, 128> text_{}; // the line, as shown
  std::size_t length_ = 0;       // of the line
  bool ended_ = true;            // the next text begins a new line
  bool stands_ = true;           // no typed line has come below it
};

// Acts on a signal recorded while waiting. A suspension flushes the output, stops the process and
// returns once it is continued; a continue after a stop made by another program takes the
// terminal's modes back; a resize only returns; anything else ends the run by the signal.
enum class SignalAnswer : std::uint8_t { resumed, resized };
SignalAnswer handleSignal(int signal, Output &output);
bool endsRun(int signal); // what handleSignal ends the run for

// The input has ended: the run ends (endOfInput), by a signal that came before, if one did.
[[noreturn]] void endOfInput(Output &output);

// The output of the one console that is there, for the other services: a listing to "CON", and a
// signal answered while they wait.
Output &consoleOutput();

} // namespace tsedit
