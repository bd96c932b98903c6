// Console and file services: everything the editor does to the terminal, to files and to the
// process goes through these few operations. They never show a message of their own; a failure
// comes back as a StatusWord or a ListingStatus and the caller decides what to show.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tsedit {

// ---- Shared fields ------------------------------------------------------------------------

// Result of the last byte-stream operation on the save file: 0, or 14592 plus an error number.
using StatusWord = std::int16_t;
using FileOffset = std::uint64_t; // byte position from the start of a file
using ByteCount = std::uint32_t;  // bytes moved by one block step

inline constexpr std::size_t fileNameWidth = 64;
using NameField = std::array<char, fileNameWidth>; // a file name as typed, padded with spaces

// The StatusWord values that the editor itself tests for.
inline constexpr StatusWord statusOk = 0;
inline constexpr StatusWord statusNotFound = 14596; // fileExists: no such file
inline constexpr StatusWord statusShortRead = 14610;

// A fixed-width text field as the text it holds, trailing spaces included.
constexpr std::string_view textOf(std::span<const char> field) {
  return {field.data(), field.size()};
}

// Whether a field holds nothing but spaces (Enter alone gives such a field).
constexpr bool isBlank(std::span<const char> field) {
  return std::all_of(field.begin(), field.end(), [](char c) { return c == ' '; });
}

// ---- Process ------------------------------------------------------------------------------

// How a run ended. It is the one thing that leaves a run early: stopRun throws it, through the
// destructors on the way, and runUntilEnded catches it. It is no std::exception, so that nothing
// else takes it for an error of its own.
struct RunEnded {
  int exitCode;    // 0 to 255; for the end of the input, the session's own rule decides
  int signal;      // the signal that ended the run, or 0
  bool inputEnded; // no answer could be read: the session ends with its last StatusWord
};

// Ends the run with the return code: control leaves the steps that runUntilEnded runs, and comes
// back from runUntilEnded with how the run ended. The exit code is exitCodeOf the return code; a
// run ended by a signal carries it, so that the real program can end by that signal once it has
// cleaned up.
[[noreturn]] void stopRun(std::int32_t returnCode, int signal = 0);

// Runs the steps to their end (then nothing), or until stopRun ends the run within them (then how
// it ended). Anything else thrown out of the steps goes on up.
template <typename Steps> std::optional<RunEnded> runUntilEnded(Steps steps) {
  try {
    steps();
    return std::nullopt;
  } catch (const RunEnded &end) {
    return end;
  }
}

// The exit code of a run that ends with the return code: the code itself in 0..255, else 255.
int exitCodeOf(std::int32_t returnCode);

// The second entry's way back: the caller gets the return code and the process goes on.
std::int32_t returnToCaller(std::int32_t returnCode);

// Readies the real program's process: standard input, output and error open, the signal handlers
// installed (they only record) and the emergency restore of the terminal registered. Sessions run
// inside a test leave the process as it is.
void prepareProcess();

// Ends the process by the signal that ended the run, as if it had not been caught (0: returns).
void endBySignal(int signal);

// The real program's arguments that ask for help (--help; on Windows /? too), and the guide that
// the help points to, as its last line names it: the manual page, installed or beside the
// program of a release tarball, or on Windows the README.txt that comes with the program.
bool asksForHelp(std::string_view argument);
std::string_view guideName();

// A notice on standard error, outside the dialogue: the real program's notice of the arguments that
// it did not use. given is what the user gave (an option), shown as Console::showName shows a
// name, so that none of its bytes can act on a terminal; before and after are the program's own
// bytes, line ends included, which are the same on every system (a line feed). It is written
// through a Report, and goes out at once, in one write.
struct Notice {
  std::string_view before;
  std::string_view given;
  std::string_view after;
};
void showNotice(const Notice &notice);

// The real program's arguments, for main to read: the names as the system has them, in UTF-8. On
// Windows they are read again in UTF-16 and split as the C runtime splits the command line (the
// arguments main is given come through the ANSI code page, which may be another than UTF-8); an
// argument that is not valid UTF-16 names no file. On POSIX they are the bytes as they are.
void programArguments(int &count, char **&values);

// The real program's last step, which returns the process's exit code: on Windows, a console
// window that the program has alone (it was started by a double click) waits for Enter (or
// Ctrl-C) before it closes, so that its last message can be read. Anywhere else nothing waits.
int endProgram(int exitCode);

// ---- Fields and numbers -------------------------------------------------------------------

enum class FieldKind : std::uint8_t { characters, digits };

struct FieldDescriptor {
  FieldKind kind;
  std::uint8_t width;
};

inline constexpr FieldDescriptor textField20{FieldKind::characters, 20};
inline constexpr FieldDescriptor digitField2{FieldKind::digits, 2};

// Writes the number held in text as target.size() decimal digits (see the comment in console.cpp).
void toNumber(std::string_view text, std::span<char> target);

// Writes value as out.size() decimal digits with leading zeros; higher digits are dropped, so the
// value shows modulo 10, 100, 10000 and so on.
void putDigits(std::uint64_t value, std::span<char> out);

// The number that a text of decimal digits holds (digits only, as toNumber and putDigits give).
std::uint32_t valueOf(std::string_view digits);

// The console's two ends: standard input and output for the real program.
struct ConsoleHandles {
  std::intptr_t input;
  std::intptr_t output;
};
ConsoleHandles standardConsole();

// ---- The console's parts ------------------------------------------------------------------
//
// What a Console is made of: the output gathered for one write, the one reader of typed input and
// the line shown last, which the entry fields lie over. They are the services' own (the other
// folders use Console); they stand here because a Console holds them.

namespace sys {
enum class ScreenStep : std::uint8_t; // a step on the screen besides text
}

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
  std::array<char, 16384> bytes_{}; // what the next write sends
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
  // bytes are kept, and typed tells how many came. A signal that comes meanwhile is answered
  // (handleSignal). A last line without a line feed still counts; after it the input has ended,
  // and a line asked for then ends the run (endOfInput).
  void readLine(std::span<char> line, std::size_t &kept, std::size_t &typed);

  // The next key; or a signal came first (it is still to be taken: sys::takeSignal; none is
  // recorded when a resize cut the wait short), or the input has ended.
  enum class Read : std::uint8_t { key, signal, ended };
  Read readKey(KeyPress &key);
  // A key that is already here in full, without waiting.
  bool heldKey(KeyPress &key);

private:
  enum class Fill : std::uint8_t { got, timedOut, signal, ended };
  Fill fill(int timeoutMs); // appends what comes next
  void take(std::size_t count);

  std::intptr_t handle_;          // standard input
  Output &output_;                // flushed before every wait
  bool ended_ = false;            // nothing more can be read
  bool waitMore_ = true;          // the bytes held may be the start of a longer key
  std::size_t start_ = 0;         // the first byte not yet taken
  std::size_t end_ = 0;           // one past the last byte held
  std::array<char, 4096> held_{}; // what was read and not yet taken
};

// The line the cursor was last moved below, as it stands on the screen with the entry fields made
// over it since: after a suspension the shell has written below it, so the entry shows it again.
class ShownLine {
public:
  void add(std::string_view text); // what show and showLine put on it
  void end();                      // showLine ended it: the next text begins anew
  void overwrite(std::size_t column, std::string_view cells); // an entry left cells there
  std::string_view text() const { return {text_.data(), length_}; }
  // Whether it still stands right above the cursor's line, so that the entries can lie over it:
  // true from its end until a typed line comes below it.
  bool nothingTypedBelow() const { return nothingTypedBelow_; }
  void typedBelow() { nothingTypedBelow_ = false; }

private:
  std::array<char, 128> text_{};  // the line, as shown
  std::size_t length_ = 0;        // of the line
  bool ended_ = true;             // the next text begins a new line
  bool nothingTypedBelow_ = true; // no typed line has come below it
};

// Where positionCursor put the next entry: line and column on a 25-line screen (0: none).
struct FieldPlace {
  unsigned line;
  unsigned column;
};

// ---- The console --------------------------------------------------------------------------

// The user's console. Its entry fields are edited on the terminal when both ends are terminals;
// otherwise (pipes and files: scripted sessions) every entry is one line. Shown text reaches a
// terminal as glyphs, whichever end is one, so that no byte of a save file can act on it. Output
// is gathered and written out in one write before every wait for input.
//
// Running out of input ends the run, whatever the question was.
//
// A console owns its parts. The terminal is the process's, though: a console on a terminal takes
// it, and gives it back when it goes, so there is one console at a time (the session makes one).
// A listing answers a signal that comes while it waits on the console it was given. The file
// services, which are given none, answer a signal that comes while they work (the copy of a
// backup) on the console made last that is still there, the session's, in one way:
// handleSignalOnConsole (console_io.h).
class Console {
public:
  explicit Console(ConsoleHandles handles); // one console at a time
  ~Console();                               // the terminal as it was
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  void show(std::string_view text);     // all bytes, as they are
  void showLine(std::string_view text); // without trailing spaces, then CR LF
  // A name that the user typed for the system (a file name), shown as the system's text: on a
  // terminal, what is UTF-8 as it is and only control bytes and bytes that are not UTF-8 as
  // glyphs. (Text of the save file, shown with show and showLine, is glyphs throughout.)
  void showName(std::string_view name);
  void showNameLine(std::string_view name);
  void acceptField(std::span<char> field);
  // A file name typed into its field. A name is the text before its first space, so it has at
  // most 64 characters: false when what was typed went on past the field with no space in it, so
  // that the field holds only the start of a longer name (one that names no file the user meant).
  bool acceptName(NameField &name);
  void clearScreen();
  void positionCursor(std::string_view lineColumn); // "LLCC"
  void acceptAt(FieldDescriptor descriptor, std::span<char> data);

  bool flush(); // false when the console took fewer bytes than sent
  // At the end of a run ended by a signal: what the console takes at once, and nothing waits.
  void flushWithoutWaiting();

private:
  friend Output &outputOf(Console &console); // for the other services: a listing to "CON"

  void acceptAtLine(FieldDescriptor descriptor, std::span<char> field);
  bool acceptLine(std::span<char> field);

  Output output_;            // everything shown, gathered and written in one write per screen
  Input input_;              // typed input, its one reader
  ShownLine line_;           // the line shown last, with the entries made over it since
  FieldPlace pending_{0, 0}; // where the next acceptAt stands (positionCursor); 0: nowhere
};

// ---- Reports ------------------------------------------------------------------------------

// What the program writes outside the dialogue: the report of tsedit --changes on standard output,
// its messages and the notice (showNotice) on standard error, as a command's output is written on
// this system. A line ends with a line feed (on Windows a carriage return and a line feed) and
// loses its trailing spaces. On a terminal, text goes out as on the console: a save file's bytes as
// code page 437 glyphs, a file name as the system's text; anywhere else every byte goes out as it
// is. Lines are gathered and written in as few writes as the buffer allows, the last ones at
// flush; a write waits, and answers a signal, as the console's does (a signal that ends the run
// ends it there: stopRun).
enum class ReportStream : std::uint8_t { output, errors };

class Report {
public:
  explicit Report(ReportStream stream); // one report a stream at a time
  Report(const Report &) = delete;
  Report &operator=(const Report &) = delete;

  void show(std::string_view text);     // text on the line begun
  void showName(std::string_view name); // a file name on the line begun
  void endLine();
  void put(std::string_view bytes); // the program's own bytes as they are, line ends included
  // False when the stream has taken fewer bytes than it was sent, or when the process started
  // without it and something was written to it. What is not flushed is dropped.
  bool flush();

private:
  void makeRoom(std::size_t most);
  void putOnLine(std::string_view text, bool name);

  ReportStream stream_;
  Output output_;          // what the next write sends
  std::size_t spaces_ = 0; // held back: they go out once more text follows on the line
  bool written_ = false;   // something was written to it
  bool lost_ = false;      // a write took fewer bytes than it was sent
};

// ---- Byte-stream files --------------------------------------------------------------------

// An open byte-stream file: a number that the file services give out and take back. What they
// keep of the file behind it is theirs.
struct FileHandle {
  std::int32_t value = -1;
  bool isOpen() const { return value != -1; }
};

// 0-7 size (big-endian), 8 day, 9 month, 10-11 year (big-endian), 12 hour, 13 minute,
// 14 second (even), 15 hundredths (0).
using FileDetails = std::array<std::uint8_t, 16>;
std::uint64_t detailsSize(const FileDetails &details);

enum class AccessMode : std::uint8_t { readOnly = 1, writeOnly = 2, readWrite = 3 };
enum class DenyMode : std::uint8_t { denyAll = 0, denyRead = 1, denyWrite = 2, denyNone = 3 };

StatusWord fileExists(const NameField &name, FileDetails &details);
StatusWord openFile(const NameField &name, AccessMode access, DenyMode deny, std::uint8_t device,
                    FileHandle &handle);
// The same for a name given whole (on the command line): all of it is the name, spaces too, and
// it may be longer than a typed name's field.
StatusWord fileExists(std::string_view whole, FileDetails &details);
StatusWord openFile(std::string_view whole, AccessMode access, DenyMode deny, std::uint8_t device,
                    FileHandle &handle);
StatusWord readBlock(const FileHandle &handle, FileOffset offset, ByteCount count,
                     std::uint8_t flags, std::span<std::uint8_t> buffer);
StatusWord writeBlock(const FileHandle &handle, FileOffset offset, ByteCount count,
                      std::uint8_t flags, std::span<const std::uint8_t> buffer);
StatusWord closeFile(FileHandle &handle);

// The size of the open file when it was opened: the base of every position counted from its end.
// (Another program may change the file between the look of fileExists and the open.)
std::uint64_t sizeWhenOpened(const FileHandle &handle);

// Before the first write into each file opened by openFile (a file, not a device), a copy of the
// file as it was is made beside it, its backup: NAME.YYYYMMDD-HHMMSS.BAK in local time, with -2,
// -3 and so on before .BAK where that name is taken. A backup is never replaced or removed. On
// unless a run turns it off. A signal that comes while the copy is made is answered as at a
// prompt, on the console (see Console).
void setBackups(bool on);

// When the last writeBlock on the handle failed because its backup could not be made: the
// backup's name ("" otherwise), the name that its report shows.
std::string_view backupThatFailed(const FileHandle &handle);

// ---- Listing file -------------------------------------------------------------------------

inline constexpr std::size_t lineAreaWidth = 80;
using ListingStatus = std::array<char, 2>; // "00", or '9' and a byte holding an error number
inline constexpr ListingStatus listingOk{'0', '0'};

// A listing's destination: a disk file (or a terminal) by name, the printer "PRN" or the console
// "CON", the console it was given. Open only from openListing to closeListing; while it is open
// the file services hold where its lines go, in a place of its own (the session makes one).
class ListingFile {
public:
  explicit ListingFile(Console &console);
  ~ListingFile(); // gives back what its open listing holds
  ListingFile(const ListingFile &) = delete;
  ListingFile &operator=(const ListingFile &) = delete;

  NameField name{};                           // as typed, padded with spaces
  bool nameCut = false;                       // the name typed was longer than the field
  std::array<char, lineAreaWidth> lineArea{}; // the record writeListingLine writes
  ListingStatus status = listingOk;
  bool isOpen() const { return open_ != -1; }

private:
  friend void openListing(ListingFile &file);
  friend void writeListingLine(ListingFile &file);
  friend void closeListing(ListingFile &file);

  Console &console_;       // "CON", and where a signal that comes while it waits is answered
  std::int32_t open_ = -1; // where its lines go, in the file services' table; -1: closed
};

void openListing(ListingFile &file);
void writeListingLine(ListingFile &file);
void closeListing(ListingFile &file);

} // namespace tsedit
