// Console and file services: everything the editor does to the terminal, to files and to the
// process goes through these few operations. They never show a message of their own; a failure
// comes back as a StatusWord or a ListingStatus and the caller decides what to show.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <sys/types.h>
#include <termios.h>

namespace tsedit {

// ---- Shared fields ------------------------------------------------------------------------

// Result of the last byte-stream operation on the save file: 0, or 14592 plus an error number.
using StatusWord = std::int16_t;
using FileOffset = std::uint64_t; // byte position from the start of a file
using ByteCount = std::uint32_t;  // bytes moved by one block step

inline constexpr std::size_t nameWidth = 64;
using NameField = std::array<char, nameWidth>; // a file name as typed, padded with spaces

// The StatusWord values that the editor itself tests for.
inline constexpr StatusWord statusOk = 0;
inline constexpr StatusWord statusNotFound = 14596; // fileExists: no such file
inline constexpr StatusWord statusShortRead = 14610;

// ---- Process ------------------------------------------------------------------------------

// Thrown by stopRun and by nothing else: the end of the run travels up to the session's entry,
// which turns it into the process exit code. Nothing between catches it.
struct RunEnded {
  int exitCode; // 0 to 255
  int signal;   // the signal that ended the run, or 0
};

// Ends the run. The exit code is exitCodeOf the return code; a run ended by a signal carries it, so
// that the real program can end by that signal once it has cleaned up.
[[noreturn]] void stopRun(std::int32_t returnCode, int signal = 0);

// The exit code of a run that ends with the return code: the code itself in 0..255, else 255.
int exitCodeOf(std::int32_t returnCode);

// The second entry's way back: the caller gets the return code and the process goes on.
std::int32_t returnToCaller(std::int32_t returnCode);

// Ends the process by the signal that ended the run, as if it had not been caught.
void endBySignal(int signal);

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGTSTP (they only record the signal) and
// ignores SIGPIPE, so that a vanished reader shows up as a failed write. For the real program;
// sessions run inside a test leave the process's signals alone.
void installSignalHandlers();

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

// The user's console. It is a terminal when both descriptors are terminals, and plain otherwise
// (pipes and files: scripted sessions). Output is gathered and written out before every read of
// input, so a prompt is always visible before the program waits.
//
// Running out of input ends the run through stopRun with the StatusWord that the console was
// given, whatever the question was: no answer is ever made up.
class Console {
public:
  Console(int inFd, int outFd, const StatusWord &status);
  ~Console();
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  void show(std::string_view text);     // all bytes, as they are
  void showLine(std::string_view text); // without trailing spaces, then CR LF
  void acceptField(std::span<char> field);
  void clearScreen();
  void positionCursor(std::string_view lineColumn); // "LLCC"
  void acceptAt(FieldDescriptor descriptor, std::span<char> data);

  // One line of a listing sent to the console device, in the listing file's line form.
  // Returns false when the console took fewer bytes than sent.
  bool sendListingLine(std::string_view line);

  bool flush(); // false when the console took fewer bytes than sent
  bool isTerminal() const { return terminal_; }

private:
  friend class FieldEntry; // the terminal's entry field (terminal.cpp)
  bool readLine(std::span<char> line, std::size_t &length); // false: no line left
  bool fillInput();                                         // false: the input has ended
  [[noreturn]] void stopOnInputEnd();
  void checkSignal();
  void put(std::string_view bytes);    // the console's own bytes: line ends, escape sequences
  void putText(std::string_view text); // shown text: on a terminal each byte takes one cell
  void acceptAtTerminal(FieldDescriptor descriptor, std::span<char> data);
  void enterRawMode();
  void leaveRawMode();
  void remember(std::string_view text); // what show and showLine put on the current line
  void rememberField(std::size_t column, std::string_view cells);
  void showRememberedLine();

  int inFd_;
  int outFd_;
  const StatusWord &status_;
  bool terminal_ = false; // both ends are terminals
  bool raw_ = false;      // the terminal is in the entry field's raw mode
  termios original_{};    // the terminal's settings at start, put back on every way out
  std::uint8_t pendingLine_ = 0;
  std::uint8_t pendingColumn_ = 0;
  bool inputEnded_ = false;
  std::size_t outLength_ = 0;
  std::size_t inStart_ = 0;
  std::size_t inEnd_ = 0;
  // The line shown last, as it stands on the screen with the entries made over it since: after a
  // suspension the shell has written below it, so an entry shows it again before it goes on.
  std::array<char, 128> shownLine_{};
  std::size_t shownLength_ = 0;
  bool lineEnded_ = true;
  std::array<char, 16384> out_{};
  std::array<char, 4096> in_{};
};

// ---- Byte-stream files --------------------------------------------------------------------

struct FileHandle {
  int fd = -1;
  bool isOpen() const { return fd >= 0; }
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
StatusWord readBlock(FileHandle handle, FileOffset offset, ByteCount count, std::uint8_t flags,
                     std::span<std::uint8_t> buffer);
StatusWord writeBlock(FileHandle handle, FileOffset offset, ByteCount count, std::uint8_t flags,
                      std::span<const std::uint8_t> buffer);
StatusWord closeFile(FileHandle &handle);

// ---- Listing file -------------------------------------------------------------------------

inline constexpr std::size_t lineAreaWidth = 80;
using ListingStatus = std::array<char, 2>; // "00", or '9' and a byte holding an error number
inline constexpr ListingStatus listingOk{'0', '0'};

// A listing's destination: a disk file (or device) by name, the printer "PRN" or the console
// "CON". Set up once per run; open only from openListing to closeListing.
class ListingFile {
public:
  explicit ListingFile(Console &console);
  ~ListingFile();
  ListingFile(const ListingFile &) = delete;
  ListingFile &operator=(const ListingFile &) = delete;

  NameField name{};                           // as typed, padded with spaces
  std::array<char, lineAreaWidth> lineArea{}; // the record writeListingLine writes
  ListingStatus status = listingOk;
  bool isOpen() const { return target_ != Target::closed; }

private:
  friend void openListing(ListingFile &file);
  friend void writeListingLine(ListingFile &file);
  friend void closeListing(ListingFile &file);
  enum class Target : std::uint8_t { closed, disk, printer, console };
  bool writeHeld();
  void release();

  Console &console_;
  Target target_ = Target::closed;
  int fd_ = -1;
  pid_t printer_ = -1;
  std::size_t held_ = 0;
  std::array<char, 4096> buffer_{};
};

void openListing(ListingFile &file);
void writeListingLine(ListingFile &file);
void closeListing(ListingFile &file);

} // namespace tsedit
