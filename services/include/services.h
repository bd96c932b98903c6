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

// Ends the run because the input has ended, the same way: no answer is ever made up.
[[noreturn]] void endOfInput();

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
// the help points to: the manual page, or on Windows the README.txt that comes with the program.
bool asksForHelp(std::string_view argument);
std::string_view guideName();

// The real program's last step: on Windows, a console window that the program has alone (it was
// started by a double click) waits for Enter before it closes, so that its last message can be
// read. Anywhere else nothing waits.
void endProgram();

// ---- Console ------------------------------------------------------------------------------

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

// The user's console. Its entry fields are edited on the terminal when both ends are terminals;
// otherwise (pipes and files: scripted sessions) every entry is one line. Shown text reaches a
// terminal as glyphs, whichever end is one, so that no byte of a save file can act on it. Output
// is gathered and written out in one write before every wait for input.
//
// Running out of input ends the run through endOfInput, whatever the question was.
class Console {
public:
  explicit Console(ConsoleHandles handles);
  ~Console(); // the terminal as it was
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  void show(std::string_view text);     // all bytes, as they are
  void showLine(std::string_view text); // without trailing spaces, then CR LF
  // A name that the user typed for the system (a file name), shown as the system's text: on a
  // terminal, what is UTF-8 as it is and only control bytes and bytes that are not UTF-8 as
  // glyphs. (Text of the save file, shown with show and showLine, is glyphs throughout.)
  void showName(std::string_view name);
  void showNameLine(std::string_view name);
  // Returns true when the typed text went on past the field with no space at the cut, so that
  // the field holds only the start of a longer word.
  bool acceptField(std::span<char> field);
  void clearScreen();
  void positionCursor(std::string_view lineColumn); // "LLCC"
  void acceptAt(FieldDescriptor descriptor, std::span<char> data);

  // One line of a listing sent to the console device, in the listing file's line form (on a
  // terminal, as glyphs). Returns false when the console took fewer bytes than sent.
  bool sendListingLine(std::string_view line);

  bool flush(); // false when the console took fewer bytes than sent
  // At the end of a run ended by a signal: what the console takes at once, and nothing waits.
  void flushWithoutWaiting();

  // Acts on a signal that came while waiting outside the console (for the print spooler): a
  // suspension returns once continued, anything else ends the run.
  void handleCaughtSignal();

private:
  // The console's parts (console.cpp): the output gathered for one write per screen, the one
  // reader of typed input, and the line shown last with the entries made over it since. They live
  // in the console's own storage, so that a console costs no allocation and their type stays
  // inside the services.
  struct Parts;
  static constexpr std::size_t partsSize = std::size_t{21} * 1024;
  Parts &parts();
  void acceptAtLine(FieldDescriptor descriptor, std::span<char> field);

  alignas(std::max_align_t) std::array<std::byte, partsSize> parts_;
  std::uint8_t pendingLine_ = 0;   // where the next acceptAt stands: line, 0 for none
  std::uint8_t pendingColumn_ = 0; // and column
};

// ---- Byte-stream files --------------------------------------------------------------------

// An open byte-stream file. Its content belongs to the file services: besides the system's handle
// it holds the name the file was opened by and which file that was, with its size then, so that
// every write can make sure that the name still leads to that file and that its length has not
// changed (every item is placed from the end of the file).
struct FileHandle {
  std::intptr_t value = -1;                   // the system's handle
  std::array<char, fileNameWidth + 1> path{}; // the name opened, NUL-terminated
  std::uint64_t volume = 0;                   // the file opened: its device or volume,
  std::uint64_t index = 0;                    // its number there,
  std::uint64_t size = 0;                     // and its size when opened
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
StatusWord readBlock(const FileHandle &handle, FileOffset offset, ByteCount count,
                     std::uint8_t flags, std::span<std::uint8_t> buffer);
StatusWord writeBlock(const FileHandle &handle, FileOffset offset, ByteCount count,
                      std::uint8_t flags, std::span<const std::uint8_t> buffer);
StatusWord closeFile(FileHandle &handle);

// ---- Listing file -------------------------------------------------------------------------

inline constexpr std::size_t lineAreaWidth = 80;
using ListingStatus = std::array<char, 2>; // "00", or '9' and a byte holding an error number
inline constexpr ListingStatus listingOk{'0', '0'};

// A print job: where its lines go, and the spooler (POSIX) or the printer (Windows) that takes
// them. Its content belongs to the file services.
struct PrintJob {
  std::intptr_t input = -1;   // where the lines go
  std::intptr_t process = -1; // the spooler or the printer; -1 while there is no job
};

// A listing's destination: a disk file (or a terminal) by name, the printer "PRN" or the console
// "CON". Set up once per run; open only from openListing to closeListing.
class ListingFile {
public:
  explicit ListingFile(Console &console);
  ~ListingFile();
  ListingFile(const ListingFile &) = delete;
  ListingFile &operator=(const ListingFile &) = delete;

  NameField name{};                           // as typed, padded with spaces
  bool nameCut = false;                       // the name typed was longer than the field
  std::array<char, lineAreaWidth> lineArea{}; // the record writeListingLine writes
  ListingStatus status = listingOk;
  bool isOpen() const { return target_ != Target::closed; }

private:
  friend void openListing(ListingFile &file);
  friend void writeListingLine(ListingFile &file);
  friend void closeListing(ListingFile &file);
  enum class Target : std::uint8_t { closed, disk, terminal, printer, console };
  bool writeHeld();
  ListingStatus send(std::string_view bytes); // all of them, or the failure's status
  void release();

  Console &console_;               // for "CON", and for a signal while the spooler finishes
  Target target_ = Target::closed; // where the lines go while open
  std::intptr_t handle_ = -1;      // a disk file or terminal
  PrintJob job_;                   // the printer's
  std::size_t held_ = 0;           // bytes of a disk file's lines not yet written
  std::array<char, 4096> buffer_;  // uninitialised: only bytes put in are written
};

void openListing(ListingFile &file);
void writeListingLine(ListingFile &file);
void closeListing(ListingFile &file);

} // namespace tsedit
