// The operating system as the services see it: one back end per platform (linux/, windows/; a
// library of its own) behind this header. Each back end wraps every system call it makes once,
// retries an interrupted call in one place, and turns every failure into the error number that a
// StatusWord or a ListingStatus carries through one table. Nothing here shows anything.
#pragma once

#include "services.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tsedit::sys {

// A descriptor (POSIX) or a HANDLE (Windows), held as an integer.
using Handle = std::intptr_t;
inline constexpr Handle noHandle = -1;

// A call's outcome: the error number (0 on success) and, for a transfer, the count of bytes moved
// (on a failure, those moved before it).
struct Result {
  std::uint64_t count = 0;
  std::uint8_t error = 0;
  bool interrupted = false; // writeAll: a caught signal came while the output took nothing
  bool ok() const { return error == 0; }
};

// The error numbers of the StatusWord and ListingStatus tables.
inline constexpr std::uint8_t errorBadName = 4;  // a name the system refuses
inline constexpr std::uint8_t errorNoDrive = 5;  // a listing onto a drive that does not exist
inline constexpr std::uint8_t errorDiskFull = 7; // the disk took fewer bytes than sent
inline constexpr std::uint8_t errorNoDirectory = 9;
inline constexpr std::uint8_t errorNoFile = 13;
inline constexpr std::uint8_t errorTooMany = 14; // no handle left, even after raising the limit
inline constexpr std::uint8_t errorShort = 18;   // the file ends before the item does
inline constexpr std::uint8_t errorDenied = 21;  // read-only, a directory, no permission
inline constexpr std::uint8_t errorOther = 24;   // any other failure
inline constexpr std::uint8_t errorWriteProtected = 30;
inline constexpr std::uint8_t errorNotReady = 33; // a device (the printer) that is not there
inline constexpr std::uint8_t errorInUse = 65;    // held by another opener
inline constexpr std::uint8_t errorClose = 255;
// ---- Process ------------------------------------------------------------------------------

// Makes sure that standard input, output and error are open (on a null device where they were
// not), so that no file the editor opens can take their place; and notes which were not.
void guardStandardHandles();
// Whether the process started without the stream: guardStandardHandles put the null device in its
// place (false before it ran).
bool startedWithout(ReportStream stream);
Handle standardInput();
Handle standardOutput();
Handle standardError(); // for what a Report writes there

// Signals (on Windows, the console's control events as the signals they stand for). Every signal
// whose default action would end the process is caught: the asynchronous ones only recorded, and
// seen by every wait (for input, for an output, for the spooler), also one that comes just before
// it; the ones a fault raises (and abort) put the terminal back at once and end the process. For
// the real program only: sessions run inside a test leave the process's signals alone.
void installHandlers();
int takeSignal();             // a signal recorded, not yet taken (an ending one first), or 0
bool signalRecorded();        // a signal is recorded and not yet taken (a resize never is)
void suspend();               // stops as Ctrl-Z does; returns once continued (POSIX)
void endBySignal(int signal); // ends the process by the signal, with its default action
bool isSuspend(int signal);   // Ctrl-Z: stop, and go on when continued
bool isResize(int signal);    // the terminal changed its size: nothing ends
bool isContinue(int signal);  // the process was continued after a stop it did not make itself

// The platform's words for the real program: the arguments that ask for help (--help; on Windows
// /? too), the guide that the help points to (the manual page, installed or in a release tarball;
// on Windows the README.txt that comes with the program), and the end of the program: on Windows, a
// console window that the program has alone (started by a double click, it closes as the program
// ends) is held open until Enter, so that its last message can be read; a control event that ends
// the wait ends the process there, with the run's exit code.
bool asksForHelp(std::string_view argument);
std::string_view guideName();
void waitForEnterIfAloneOnConsole(int exitCode);
// The end of a line of a command's output (a Report's): a line feed; on Windows a carriage return
// and a line feed.
std::string_view lineEnd();
// main's arguments replaced by the system's text of them in UTF-8 (Windows: read again in
// UTF-16); left as they are where the system's text is the bytes themselves (POSIX).
void programArguments(int &count, char **&values);

// ---- Terminal -----------------------------------------------------------------------------

bool isTerminal(Handle handle);

// Takes the terminal for the editor when standard input and output both are one: keeps its
// state (modes, code pages) to put back, readies it for the editor's escape sequences and glyphs,
// and registers the emergency restore that a fatal signal or std::terminate runs. False when the
// state cannot be read; nothing is changed then.
bool takeTerminal(Handle input, Handle output);
void rawMode(bool on); // keys one by one, unechoed; Ctrl-C and Ctrl-Z still signal
// After a stop, once continued: in raw mode, raw mode again; outside it, the modes the terminal
// has now (the shell set them) become the ones kept, given back at the end and made raw.
void resumeTerminal();
void giveBackTerminal(); // the state as it was taken; harmless when not taken
// The same at once, from anywhere (a fault's handler, std::terminate, another thread): only calls
// that are safe in a signal handler, and done once however many ways out meet there.
void restoreTerminalAtOnce();
bool terminalTaken();                    // taken and not given back: the one record of it
unsigned terminalColumns(Handle output); // 0 when it cannot be told

// ---- The screen ---------------------------------------------------------------------------

// What the terminal layer does to the screen besides writing text: blank it (the cursor stays),
// move the cursor lines up or down or to a column (n), reverse video on and off, the cursor shown
// or hidden. On POSIX each step is an escape sequence (escapes.h) that goes out among the text, in
// the same write; on Windows a console takes console calls instead, made at once, after the text
// gathered before the step (any other output gets the sequences as bytes there too).
enum class ScreenStep : std::uint8_t {
  clear,
  linesUp,
  linesDown,
  toColumn,
  reverseOn,
  reverseOff,
  showCursor,
  hideCursor,
};
bool screenByCalls(Handle output); // the steps are console calls on this output
void takeScreenStep(Handle output, ScreenStep step, unsigned n);

// ---- Reading and writing ------------------------------------------------------------------

enum class Wait : std::uint8_t {
  done,        // got holds the bytes read; 0 at the end of the input
  timedOut,    // nothing came within the time
  interrupted, // a caught signal came: takeSignal tells which (none for a resize)
  failed,      // the input can no longer be read
};

// Waits up to timeoutMs (-1: no limit) for input, with the caught signals unblocked, then reads
// what is there, up to capacity bytes. On a Windows console in raw mode each key event comes as the
// bytes a terminal sends for it (UTF-8, or ESC [ and a letter for the keys that move).
Wait readSome(Handle handle, void *buffer, std::size_t capacity, int timeoutMs, std::size_t &got);

// Writes all bytes, over as many calls as the system needs. count is the bytes written, which is
// less than count when the system took no more. An output that takes nothing for now (a stopped
// terminal, a pipe nobody reads, a printer that is busy) is waited for with the caught signals let
// in, as input is: a caught signal ends the wait with interrupted set (takeSignal tells which) and
// the caller, once it has answered the signal, writes the rest.
Result writeAll(Handle handle, const void *bytes, std::size_t count);
// What the output takes at once, waiting for nothing; the rest is dropped (the way out of a run
// that a signal ended).
Result writeNow(Handle handle, const void *bytes, std::size_t count);

// ---- Files --------------------------------------------------------------------------------

// Names are the bytes typed, NUL-terminated (UTF-8 on Windows, converted for the system).

struct FileInfo {
  std::uint64_t size = 0;
  std::int64_t changed = 0; // seconds since 1970-01-01 UTC
};
Result fileInfo(const char *name, FileInfo &info);

// Which file an open handle holds, its size when it was opened, and the time of its last change
// as the editor last knew it: what every write checks.
struct FileIdentity {
  std::uint64_t volume = 0;      // the device (POSIX) or the volume's serial number (Windows)
  std::uint64_t index = 0;       // the inode, or the file's index on its volume
  std::uint64_t size = 0;        // in bytes, when opened
  std::int64_t modified = 0;     // the time of the last change, in the system's own steps (only
                                 // compared): at the open, and after each of the editor's writes
  bool regular = false;          // a file, not a device
  bool sparse = false;           // it may have holes: fewer blocks than bytes, holes or compression
                                 // (POSIX); marked sparse (Windows)
  std::uint32_t permissions = 0; // its permission bits, set-ID and sticky bits too (POSIX)
  std::uint32_t owner = 0;       // its owner and group (POSIX)
  std::uint32_t group = 0;
};

// Opens an existing file; a file is never created. access 1 read, 2 write, 3 both; deny 0 none of
// the others, 1 their reading, 2 their writing, 3 nothing denied. On too many open handles the
// limit is raised to 256 and the open tried once more. A file that nobody may write is opened for
// reading only, whoever asks (errorDenied for access 2 and 3). identity: the file opened.
Result openExisting(const char *name, int access, int deny, Handle &handle, FileIdentity &identity);

// Opens a listing file for writing, for this program's exclusive use: created when missing,
// emptied only once it is held (a regular file; a terminal or a character device is written as it
// is, and terminal tells whether it is a terminal). A directory, a pipe, a block device (a disk)
// and a file that nobody may write are refused, without waiting for them.
Result openListingFile(const char *name, Handle &handle, bool &terminal);

// The device names "CON" and "PRN" as this system spells them (any case, on Windows).
bool isDeviceName(std::string_view name, std::string_view device);

// Positioned transfers of one block. The result's count is the bytes moved, less than asked only at
// the end of the file (readAt) or when the disk took no more (writeAt).
Result readAt(Handle handle, void *buffer, std::size_t count, std::uint64_t offset);
Result writeAt(Handle handle, const void *bytes, std::size_t count, std::uint64_t offset);

// A write of the save file's (writeBlock) makes these calls and no others: stillAsKnown (one look
// at the name), reserve (which asks the system only where room may be missing), readAt of the
// bytes it replaces, writeAt, sync and noteOwnChange (on POSIX one fstat of the descriptor); the
// first write of an opening makes its backup before it, and stillAsKnown once more.

// Before a write: the name still leads to the file that was opened under it (errorNoFile when
// another program removed, renamed or replaced it), the file still has the size it had then
// (errorShort when it grew or shrank: every item, placed from the end, would have moved), and no
// other program has changed it since the editor last knew it (errorNoFile when its time of change
// is another). On every system: Windows' share mode of none keeps out only the openers that
// Windows arbitrates, not a program of wine's host or a writer on a share that another system
// serves.
Result stillAsKnown(const char *name, Handle handle, const FileIdentity &opened);

// After a write of the editor's own is on the disk: the file's time of change now, so that the
// editor's own change is never taken for another's. POSIX asks the file held (fstat of the
// descriptor): it is the file that the name led to at the check, and the next check compares
// the name's look, identity included, with this time. Windows looks at the name, as the check does.
void noteOwnChange(const char *name, Handle handle, FileIdentity &identity);

// Makes sure the disk has room for count bytes at offset of the file opened as identity, so that a
// write there is unlikely to stop half-way for want of space (errorDiskFull; on POSIX also
// errorWriteProtected, for a file system turned read-only: Windows reports a write-protected
// medium at the write itself). Room is asked for only where it may be missing: on POSIX where the
// file may have holes (identity.sparse), on Windows past the file's end; elsewhere the system is
// asked nothing, and a file system that writes elsewhere needs room that no reservation gives (the
// caller keeps the old bytes for that). Where the system cannot reserve, nothing is done.
Result reserve(Handle handle, const FileIdentity &identity, std::uint64_t offset,
               std::size_t count);

Result sync(Handle handle);  // the file's data on the disk
Result close(Handle handle); // never retried: the handle is gone either way

// ---- Backups ------------------------------------------------------------------------------

// The local time, for a backup's name.
struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime localTime();
unsigned processNumber(); // for a name that is the run's own

// How a step of a backup that makes a file or gives it a name came out. Two outcomes are no error:
// the name is another file's (a backup never takes a name that is there: the next one is tried),
// and the file system has no way to do it (the next way of making the copy is taken).
enum class Naming : std::uint8_t {
  done,
  taken,
  unsupported,
  failed, // error says why
};
struct NamingResult {
  Naming outcome = Naming::done;
  std::uint8_t error = 0;
};

// The save file's name as the system takes it, which its backup's names are made from, into out
// (room bytes, NUL-terminated): on Windows its whole path, without the dots and spaces that end
// its last part (Windows drops them: GAME.SV1. and GAME.SV1 are the same file), and a name after
// \\?\ or one whose whole path cannot be told as it is; on POSIX the name as it is. False when it
// does not fit.
bool nameAsTaken(const char *name, char *out, std::size_t room);

// Whether the last part of the name (the file's own, without its folder) can grow by `more`
// characters and still be a name that the system takes (255 characters).
bool roomToGrow(const char *name, std::size_t more);

// A new file for writing in the folder that `beside` lies in, with no name at all until
// nameUnnamed gives it one (POSIX: O_TMPFILE), so that nothing of it is left after a crash, a
// SIGKILL or a power loss; the editor's alone (mode 0600) until giveAccessOf. unsupported: the
// file system makes no such file, or the way to name it later (/proc/self/fd) does not lead to
// it; Windows makes none.
NamingResult createUnnamed(const char *beside, Handle &handle);
// A new file of that name for writing, the editor's alone (mode 0600) until giveAccessOf, and
// marked sparse where `like` is (Windows). taken: the name is there.
NamingResult createNamed(const char *name, const FileIdentity &like, Handle &handle);

// Copies the next bytes of `from` that hold data, from offset at on, to the same offsets of `to`:
// up to the next hole, and a mebibyte at most. at moves past what was copied, and past a hole to
// the next data (size at the end of the data). A file with holes keeps them so: its copy costs
// what its data costs.
Result copyData(Handle from, Handle to, std::uint64_t &at, std::uint64_t size);

Result setLength(Handle handle, std::uint64_t size); // the end of the file there

// Gives a new file the access that `like` gives, and never more (POSIX): like's owner and group
// where the system lets the editor give them (root), else like's group alone where the user may
// give it, else the file keeps its own; the owner's and the others' permission bits are like's,
// and so are the group's where the group is like's, else they are no more than like gives both
// the others and its own group; never the set-user-ID, set-group-ID or sticky bit. On Windows a
// new file has the folder's permissions, and nothing is done.
Result giveAccessOf(Handle handle, const FileIdentity &like);

// Gives the file made by createUnnamed its name, never replacing a file that has it (taken). Once
// named it must have that one name: otherwise (the way through /proc led to another file) the
// name is removed again and the step fails.
NamingResult nameUnnamed(Handle handle, const char *name);
// Gives the file `from` the name `to`, never replacing a file that has it (taken). unsupported:
// the file system can give a name in no way that keeps another's (no hard links, and no rename
// that refuses to replace).
NamingResult renameNamed(const char *from, const char *to);

// The folder's entries on the disk. Where the folder cannot be asked (it does not let the editor
// read it, mode 0300, or its file system has no such sync), nothing is done.
Result syncFolderOf(const char *name);
Result removeFile(const char *name);

// ---- The printer --------------------------------------------------------------------------

// A print job: the lines written to it are printed on the default printer.
struct PrintJob {
  std::intptr_t input = -1;   // where the lines go
  std::intptr_t process = -1; // the spooler (POSIX) or the printer (Windows); -1: no job
};

Result startPrintJob(PrintJob &job); // errorNotReady: no printer or spooler
Result writePrintJob(PrintJob &job, const void *bytes, std::size_t count);
// Ends the job and waits until the spooler has taken it, with the caught signals unblocked. done:
// status is 0 when the job was taken. interrupted: the job is still being finished; call again.
Wait finishPrintJob(PrintJob &job, int &status);
void dropPrintJob(PrintJob &job); // gives back what the job holds, without waiting

} // namespace tsedit::sys
