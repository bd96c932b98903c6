// The Windows back end of the system layer, on the system itself (under wine here): files and
// their sharing, the listing file, pipes and the reader thread, control events; and, directly,
// the parts that wine cannot make the system produce: the error table and the bytes of key events.
#include "back_end.h"
#include "parts.h"
#include "support/text.h"
#include "system.h"
#include "wide.h"
#include "workspace.h"

#include <winioctl.h> // the sparse files' controls
#include <winspool.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace tsedit;
using support::Workspace;
using windowstest::wide;
namespace win = tsedit::sys::windows;

using support::escaped;

class Files : public ::testing::Test {
protected:
  Workspace folder;
  sys::Handle open(std::string_view name, int deny = 0) {
    sys::Handle handle = sys::noHandle;
    EXPECT_TRUE(sys::openExisting(folder.path(name).c_str(), 3, deny, handle, identity).ok())
        << name;
    return handle;
  }
  std::uint8_t openError(std::string_view name, int access = 3) const {
    sys::Handle handle = sys::noHandle;
    sys::FileIdentity opened;
    sys::Result result = sys::openExisting(folder.path(name).c_str(), access, 0, handle, opened);
    if (result.ok())
      sys::close(handle);
    return result.error;
  }
  // What a write would find under the name now, of the file that open() opened.
  std::uint8_t holdsError(std::string_view name, sys::Handle handle) const {
    return sys::stillAsKnown(folder.path(name).c_str(), handle, identity).error;
  }
  sys::FileIdentity identity; // of the file that open() opened last
};

// ---- Error numbers ------------------------------------------------------------------------

// Each cause has the number it has on POSIX, at an open and at a transfer (a read or a write)
// alike: a full disk is a transfer's failure alone, and a write-protected medium is one at either
// step, as a read-only file system (EROFS) is. A backup's steps that make a file or give it a name
// (its create, its rename) have an open's numbers, but a full disk or a used-up quota is a full
// disk there too; its copy (reads, writes, its length, its sync) has a transfer's.
TEST(ErrorTable, EveryStatusMeansWhatItMeansOnPosix) {
  struct {
    DWORD error;
    std::uint8_t open;
    std::uint8_t transfer; // a backup's copy too
    std::uint8_t make;     // a backup's create or rename
  } const cases[] = {
      {ERROR_FILE_NOT_FOUND, 13, 24, 13},
      {ERROR_PATH_NOT_FOUND, 9, 24, 9},
      {ERROR_ACCESS_DENIED, 21, 24, 21},
      {ERROR_SHARING_VIOLATION, 65, 24, 65},
      {ERROR_LOCK_VIOLATION, 65, 24, 65},
      {ERROR_DISK_FULL, 24, 7, 7},
      {ERROR_HANDLE_DISK_FULL, 24, 7, 7},
      {ERROR_FILE_TOO_LARGE, 24, 7, 7},  // EFBIG
      {ERROR_WRITE_PROTECT, 30, 30, 30}, // EROFS
      {ERROR_NOT_READY, 33, 24, 33},
      {ERROR_TOO_MANY_OPEN_FILES, 14, 24, 14},
      {ERROR_INVALID_NAME, 4, 24, 4},
      {ERROR_FILENAME_EXCED_RANGE, 4, 24, 4},
      {ERROR_GEN_FAILURE, 65, 24, 65}, // EIO
      {ERROR_INVALID_HANDLE, 24, 24, 24},
      {ERROR_NOT_ENOUGH_MEMORY, 24, 24, 24},
      {ERROR_BUSY, 65, 24, 65}, // EBUSY
      {1295, 24, 7, 7},         // ERROR_DISK_QUOTA_EXCEEDED, as EDQUOT
  };
  const sys::WideName backup = sys::wideName("GAME.SV1.20261225-163100.BAK");
  for (const auto &c : cases) {
    EXPECT_EQ(sys::openFailure(c.error).error, c.open) << c.error;
    EXPECT_EQ(sys::transferFailure(c.error).error, c.transfer) << c.error;
    EXPECT_EQ(win::errorNumber(win::Step::open, c.error), c.open) << c.error;
    EXPECT_EQ(win::errorNumber(win::Step::transfer, c.error), c.transfer) << c.error;
    sys::NamingResult made = win::namingFailure(backup, c.error);
    EXPECT_EQ(made.outcome, sys::Naming::failed) << c.error;
    EXPECT_EQ(made.error, c.make) << c.error;
  }
}

// ---- The save file ------------------------------------------------------------------------

TEST_F(Files, OpenFailuresHaveTheirNumbers) {
  folder.put("GAME.SV1", "x");
  CreateDirectoryW(wide(folder.path("SAVES")).c_str(), nullptr);
  EXPECT_EQ(openError("MISSING"), 13);
  EXPECT_EQ(openError("NO-DIR\\GAME.SV1"), 9);
  EXPECT_EQ(openError("NO-DIR/GAME.SV1"), 9);
  EXPECT_EQ(openError("SAVES"), 21);
  EXPECT_EQ(openError("A<B"), 4);
  sys::Handle held = open("GAME.SV1");
  EXPECT_EQ(openError("GAME.SV1"), 65); // no sharing: not even this process opens it twice
  EXPECT_EQ(openError("game.sv1"), 65);
  sys::close(held);
  EXPECT_EQ(openError("GAME.SV1"), 0);
}

TEST_F(Files, DenyModesAreShareModes) {
  folder.put("GAME.SV1", "x");
  sys::Handle handle = sys::noHandle;
  sys::FileIdentity second;
  std::string name = folder.path("GAME.SV1");
  sys::Handle sharing = open("GAME.SV1", 3);
  EXPECT_TRUE(sys::openExisting(name.c_str(), 1, 3, handle, second).ok());
  sys::close(handle);
  sys::close(sharing);
  sys::Handle denyingWrites = open("GAME.SV1", 2);
  EXPECT_TRUE(sys::openExisting(name.c_str(), 1, 3, handle, second).ok()); // reading is let in
  sys::close(handle);
  EXPECT_EQ(sys::openExisting(name.c_str(), 2, 3, handle, second).error, 65);
  sys::close(denyingWrites);
}

TEST_F(Files, ANameIsTakenAsUtf8) {
  folder.put("CAF\xc3\x89.SV1", "saved"); // "CAFÉ.SV1"
  sys::FileInfo info;
  ASSERT_TRUE(sys::fileInfo(folder.path("CAF\xc3\x89.SV1").c_str(), info).ok());
  EXPECT_EQ(info.size, 5u);
  sys::Handle handle = open("CAF\xc3\x89.SV1");
  std::array<char, 5> bytes{};
  EXPECT_EQ(sys::readAt(handle, bytes.data(), bytes.size(), 0).count, 5u);
  EXPECT_EQ(std::string_view(bytes.data(), 5), "saved");
  sys::close(handle);
}

// A name that is UTF-8 throughout (as a typed one always is) is read as UTF-8; any other, from a
// script, is read byte for byte in code page 437, the game's own, as a script's unit names are.
TEST(Names, AreUtf8OrElseCodePage437) {
  const std::string longest(32767, 'A'); // the longest name that Windows takes
  const std::wstring longestWide(32767, L'A');
  const std::string tooLong = longest + "A";
  struct {
    const char *what;
    std::string_view name;
    std::wstring_view wide; // empty: refused
  } const cases[] = {
      {"ASCII", "GAME.SV1", L"GAME.SV1"},
      {"UTF-8", "CAF\xc3\x89.SV1", L"CAF\u00c9.SV1"},
      {"UTF-8 beyond the basic plane", "\xf0\x9f\x98\x80.SV1", L"\xd83d\xde00.SV1"},
      {"code page 437", "CAF\x90.SV1", L"CAF\u00c9.SV1"},
      {"code page 437: an O with two dots", "K\x99LN.SV1", L"K\u00d6LN.SV1"},
      {"code page 437: its last byte", "\xff.SV1", L"\u00a0.SV1"},
      {"an E acute of code page 1252, a box corner in 437", "CAF\xc9.SV1", L"CAF\u2554.SV1"},
      {"UTF-8, then a byte that is not: all of it in 437", "\xc3\x89\x90", L"\u251c\u00eb\u00c9"},
      {"a slash in too many bytes",
       "A\xc0\xaf"
       "B",
       L"A\u2514\u00bb"
       "B"},
      {"a surrogate in UTF-8's form", "\xed\xa0\x80", L"\u03c6\u00e1\u00c7"},
      {"a character cut short", "CAF\xc3", L"CAF\u251c"},
      {"empty", "", L""},
      {"as long as a name may be", longest, longestWide},
      {"longer than a name may be", tooLong, L""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sys::WideName wide = sys::wideName(std::string(c.name).c_str());
    EXPECT_EQ(wide.valid, !c.wide.empty());
    if (wide.valid) {
      EXPECT_EQ(std::wstring_view(wide.text.data()), c.wide);
    }
  }
}

TEST_F(Files, FileInfoGivesTheSizeAndTheTimeOfTheLastChange) {
  folder.put("GAME.SV1", std::string(4134, 'x'));
  HANDLE file = CreateFileW(wide(folder.path("GAME.SV1")).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  SYSTEMTIME when{1994, 3, 0, 17, 13, 45, 31, 0};
  FILETIME time{};
  SystemTimeToFileTime(&when, &time);
  SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
  sys::FileInfo info;
  ASSERT_TRUE(sys::fileInfo(folder.path("GAME.SV1").c_str(), info).ok());
  EXPECT_EQ(info.size, 4134u);
  EXPECT_EQ(info.changed, 763911931); // 1994-03-17 13:45:31 UTC
  EXPECT_EQ(sys::fileInfo(folder.path("MISSING").c_str(), info).error, 13);
}

TEST_F(Files, ReadsAndWritesAtAnOffset) {
  std::string bytes(100, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i);
  folder.put("GAME.SV1", bytes);
  sys::Handle handle = open("GAME.SV1");
  std::array<char, 49> block{};
  block.fill('#');
  sys::Result read = sys::readAt(handle, block.data(), block.size(), 90);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.count, 10u); // the end of the file
  EXPECT_EQ(std::string_view(block.data(), 10), bytes.substr(90));
  EXPECT_EQ(block[10], '#');
  EXPECT_EQ(sys::readAt(handle, block.data(), block.size(), 100).count, 0u);
  EXPECT_TRUE(sys::readAt(handle, block.data(), block.size(), 0xFFFFFFFF00000010).ok());
  EXPECT_EQ(sys::readAt(handle, block.data(), block.size(), 0xFFFFFFFF00000010).count, 0u);
  EXPECT_EQ(sys::writeAt(handle, "TURN", 4, 20).count, 4u);
  EXPECT_TRUE(sys::sync(handle).ok());
  EXPECT_FALSE(sys::writeAt(handle, "TURN", 4, 0xFFFFFFFFFFFFFFF0).ok());
  EXPECT_TRUE(sys::close(handle).ok());
  bytes.replace(20, 4, "TURN");
  EXPECT_EQ(folder.text("GAME.SV1"), bytes);
}

TEST_F(Files, BeforeAWriteTheFileStillHoldsItsBytes) {
  folder.put("GAME.SV1", std::string(100, 'x'));
  sys::Handle handle = open("GAME.SV1");
  EXPECT_EQ(identity.size, 100u);
  EXPECT_EQ(holdsError("GAME.SV1", handle), 0);
  EXPECT_EQ(holdsError("game.sv1", handle), 0); // the same name to Windows
  sys::FileIdentity opened = identity;
  identity.size = 101;
  EXPECT_EQ(holdsError("GAME.SV1", handle), sys::errorShort);
  identity.size = 99;
  EXPECT_EQ(holdsError("GAME.SV1", handle), sys::errorShort);
  identity = opened;
  identity.index ^= 1;
  EXPECT_EQ(holdsError("GAME.SV1", handle), sys::errorNoFile);
  identity = opened;
  identity.volume ^= 1;
  EXPECT_EQ(holdsError("GAME.SV1", handle), sys::errorNoFile);
  identity = opened;
  EXPECT_TRUE(sys::reserve(handle, identity, 51, 49).ok()); // overwritten in place: nothing asked
  sys::close(handle);
}

// Another opener's write in place keeps the file's identity and length but moves the time of its
// last write: it is no longer the file as the editor knew it. The editor's own write moves the time
// too: the time that it notes once the write is on the disk is the new one, so that its next write
// goes, but only where the name still leads to the file held.
TEST_F(Files, AnotherOpenersWriteIsSeenByItsTimeAndTheEditorsOwnIsNoted) {
  folder.put("GAME.SV1", std::string(100, 'x'));
  folder.put("OTHER.SV1", std::string(100, 'x'));
  const std::string name = folder.path("GAME.SV1");
  sys::Handle handle = open("GAME.SV1", 3);
  ASSERT_TRUE(folder.clockPast("GAME.SV1"));
  ASSERT_EQ(sys::writeAt(handle, "y", 1, 10).count, 1u);
  ASSERT_TRUE(sys::sync(handle).ok());
  EXPECT_EQ(holdsError("GAME.SV1", handle), sys::errorNoFile); // not noted yet
  sys::FileIdentity before = identity;
  sys::noteOwnChange(folder.path("OTHER.SV1").c_str(), handle, identity); // another file's time
  EXPECT_EQ(identity.modified, before.modified);
  sys::noteOwnChange(name.c_str(), handle, identity);
  EXPECT_NE(identity.modified, before.modified);
  EXPECT_EQ(holdsError("GAME.SV1", handle), 0);
  ASSERT_TRUE(folder.clockPast("GAME.SV1"));
  HANDLE other = CreateFileW(wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = 20;
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(other, "z", 1, &written, &at));
  CloseHandle(other);
  EXPECT_EQ(holdsError("GAME.SV1", handle), sys::errorNoFile);
  sys::close(handle);
}

// NTFS may set the time of another opener's write only when that opener closes the file: the change
// is then seen once it is closed, not while the other still holds it open. Wine's times are the
// host's file system's, set at each write, and so may NTFS's be: there the test has nothing more
// to show than the one before it.
TEST_F(Files, AWriteWhoseTimeIsSetAtItsWritersCloseIsSeenOnceClosed) {
  folder.put("GAME.SV1", std::string(100, 'x'));
  sys::Handle handle = open("GAME.SV1", 3);
  ASSERT_TRUE(folder.clockPast("GAME.SV1"));
  HANDLE other =
      CreateFileW(wide(folder.path("GAME.SV1")).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(other, "z", 1, &written, &at));
  std::uint8_t whileOpen = holdsError("GAME.SV1", handle);
  CloseHandle(other);
  EXPECT_EQ(holdsError("GAME.SV1", handle), sys::errorNoFile);
  sys::close(handle);
  if (whileOpen != 0)
    GTEST_SKIP() << "this file system set the write's time at the write itself (wine sets it so, "
                    "from the host's): NTFS's time set at the writer's close is not shown here";
}

// Where long paths are not enabled, Windows answers a name whose full path reaches MAX_PATH as if
// a folder in it were missing (ERROR_PATH_NOT_FOUND); such a name is told apart by its folder,
// which is there. Wine has no such limit, so the test asks the function itself.
TEST_F(Files, ANameRefusedForItsLengthIsToldFromAMissingFolder) {
  const std::string a(150, 'A');
  const std::string b(150, 'B');
  ASSERT_TRUE(CreateDirectoryW(wide(folder.path(a)).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(wide(folder.path(a + "\\" + b)).c_str(), nullptr));
  const std::string deep = folder.path(a + "\\" + b + "\\GAME.SV1");
  struct {
    const char *what;
    std::string name;
    bool refused;
  } const cases[] = {
      {"short, its folder there", folder.path("GAME.SV1"), false},
      {"short, its folder missing", folder.path("MISSING\\GAME.SV1"), false},
      {"long, its folder there", deep, true},
      {"long, with slashes", folder.path(a + "/" + b + "/GAME.SV1"), true},
      {"long, its folder missing", folder.path(a + "\\MISSING" + b + "\\GAME.SV1"), false},
      {"long, after \\\\?\\", "\\\\?\\" + deep, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(win::refusedForItsLength(wide(c.name).c_str()), c.refused);
    // A backup's name there, which the create or the rename of its copy could not make.
    sys::WideName backup = sys::wideName((c.name + ".20261225-163100.BAK").c_str());
    EXPECT_EQ(win::namingFailure(backup, ERROR_PATH_NOT_FOUND).error,
              c.refused ? sys::errorBadName : sys::errorNoDirectory);
  }
}

// Held without sharing, the save file can be neither removed nor renamed by another opener.
TEST_F(Files, AHeldFileCannotBeRemovedOrRenamed) {
  folder.put("GAME.SV1", std::string(100, 'x'));
  std::wstring name = wide(folder.path("GAME.SV1"));
  sys::Handle held = open("GAME.SV1");
  EXPECT_FALSE(DeleteFileW(name.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileW(name.c_str(), wide(folder.path("MOVED.SV1")).c_str()));
  EXPECT_EQ(holdsError("GAME.SV1", held), 0);
  sys::close(held);
  EXPECT_EQ(folder.text("GAME.SV1"), std::string(100, 'x'));
}

TEST_F(Files, TheIdentityIsTheFilesOwn) {
  folder.put("GAME.SV1", std::string(100, 'x'));
  folder.put("GAME.SV2", std::string(100, 'x'));
  sys::close(open("GAME.SV1"));
  sys::FileIdentity first = identity;
  sys::close(open("GAME.SV2"));
  EXPECT_NE(identity.index, first.index);
  EXPECT_EQ(identity.volume, first.volume);
  sys::close(open("GAME.SV1"));
  EXPECT_EQ(identity.index, first.index);
  EXPECT_EQ(identity.size, 100u);
}

// Another program that opened the file with sharing, or one of the host under wine, to which
// Windows' share modes mean nothing, may change its length: every item would have moved. (The time
// of the last write is put back after the change here, so that the length alone tells.)
TEST_F(Files, AFileGrownOrCutShorterIsNoLongerWritten) {
  struct {
    const char *change;
    LONGLONG size;
    std::uint8_t error;
  } const cases[] = {
      {"grown by a byte", 101, sys::errorShort},
      {"ten bytes longer", 110, sys::errorShort},
      {"cut short, still long enough", 90, sys::errorShort},
      {"the same length", 100, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.change);
    folder.put("GAME.SV1", std::string(100, 'x'));
    sys::Handle handle = open("GAME.SV1", 3);
    HANDLE other =
        CreateFileW(wide(folder.path("GAME.SV1")).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    FILETIME written{};
    EXPECT_TRUE(GetFileTime(other, nullptr, nullptr, &written));
    LARGE_INTEGER end{};
    end.QuadPart = c.size;
    EXPECT_TRUE(SetFilePointerEx(other, end, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(other));
    EXPECT_TRUE(SetFileTime(other, nullptr, nullptr, &written));
    CloseHandle(other);
    EXPECT_EQ(holdsError("GAME.SV1", handle), c.error);
    sys::close(handle);
  }
}

// What the name leads to after another program moved files about, as a program of the host may
// under wine while the editor holds the file. Here the editor's handle is let go of, for Windows
// to let the files be moved, and a second name, KEEP, keeps the file in being as the handle would
// (a file gone could give its index to the next one made).
TEST_F(Files, ANameThatLeadsToAnotherFileIsNoLongerTheFile) {
  using Change = void (*)(const Workspace &);
  struct {
    const char *change;
    Change apply;
    std::uint8_t error;
  } const cases[] = {
      {"renamed away",
       [](const Workspace &f) {
         MoveFileW(wide(f.path("GAME.SV1")).c_str(), wide(f.path("GAME.SV2")).c_str());
       },
       sys::errorNoFile},
      {"renamed away and copied back",
       [](const Workspace &f) {
         MoveFileW(wide(f.path("GAME.SV1")).c_str(), wide(f.path("GAME.SV2")).c_str());
         CopyFileW(wide(f.path("GAME.SV2")).c_str(), wide(f.path("GAME.SV1")).c_str(), TRUE);
       },
       sys::errorNoFile},
      {"replaced by a copy, a backup link kept",
       [](const Workspace &f) {
         CreateHardLinkW(wide(f.path("BACKUP")).c_str(), wide(f.path("GAME.SV1")).c_str(), nullptr);
         CopyFileW(wide(f.path("GAME.SV1")).c_str(), wide(f.path("NEW")).c_str(), TRUE);
         MoveFileExW(wide(f.path("NEW")).c_str(), wide(f.path("GAME.SV1")).c_str(),
                     MOVEFILE_REPLACE_EXISTING);
       },
       sys::errorNoFile},
      {"removed", [](const Workspace &f) { DeleteFileW(wide(f.path("GAME.SV1")).c_str()); },
       sys::errorNoFile},
      {"renamed away, a folder made under its name",
       [](const Workspace &f) {
         MoveFileW(wide(f.path("GAME.SV1")).c_str(), wide(f.path("GAME.SV2")).c_str());
         CreateDirectoryW(wide(f.path("GAME.SV1")).c_str(), nullptr);
       },
       sys::errorNoFile},
      {"a second name made", // the name typed still leads to the file
       [](const Workspace &f) {
         CreateHardLinkW(wide(f.path("BACKUP")).c_str(), wide(f.path("GAME.SV1")).c_str(), nullptr);
       },
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.change);
    Workspace place;
    place.put("GAME.SV1", std::string(100, 'x'));
    ASSERT_TRUE(CreateHardLinkW(wide(place.path("KEEP")).c_str(),
                                wide(place.path("GAME.SV1")).c_str(), nullptr));
    sys::Handle handle = sys::noHandle;
    ASSERT_TRUE(sys::openExisting(place.path("GAME.SV1").c_str(), 3, 3, handle, identity).ok());
    sys::close(handle);
    c.apply(place);
    EXPECT_EQ(sys::stillAsKnown(place.path("GAME.SV1").c_str(), handle, identity).error, c.error);
    EXPECT_EQ(sys::stillAsKnown(place.path("KEEP").c_str(), handle, identity).error, 0);
    if (place.exists("BACKUP")) { // the file held, by its other name
      EXPECT_EQ(sys::stillAsKnown(place.path("BACKUP").c_str(), handle, identity).error, 0);
    }
  }
}

// The read-only attribute: a file that nobody may write is not opened for writing.
TEST_F(Files, AReadOnlyFileIsOpenedForReadingOnly) {
  folder.put("GAME.SV1", "x");
  ASSERT_TRUE(SetFileAttributesW(wide(folder.path("GAME.SV1")).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(openError("GAME.SV1", 3), 21);
  EXPECT_EQ(openError("GAME.SV1", 2), 21);
  EXPECT_EQ(openError("GAME.SV1", 1), 0);
}

// A file that another opener holds for a moment (an indexer, a virus scanner) is asked for again,
// for about a second; held for longer it is in use.
class HeldFiles : public Files {
protected:
  void SetUp() override {
    folder.put("GAME.SV1", "the save file");
    holder = CreateFileW(wide(folder.path("GAME.SV1")).c_str(), GENERIC_READ, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (holder != INVALID_HANDLE_VALUE)
      CloseHandle(holder);
  }
  // A thread that waits until the open has met the holder `tries` times, then acts.
  static HANDLE once(unsigned tries, LPTHREAD_START_ROUTINE act, void *argument) {
    struct Start {
      unsigned tries;
      LPTHREAD_START_ROUTINE act;
      void *argument;
    };
    static Start start;
    start = {tries, act, argument};
    return CreateThread(
        nullptr, 0,
        [](void *) -> DWORD {
          while (win::openTries() < start.tries)
            Sleep(1);
          return start.act(start.argument);
        },
        nullptr, 0, nullptr);
  }
  HANDLE holder = INVALID_HANDLE_VALUE;
};

TEST_F(HeldFiles, HeldThroughoutIsInUseAfterTwentyTries) {
  EXPECT_EQ(openError("GAME.SV1"), 65);
  EXPECT_EQ(win::openTries(), 20u);
  CloseHandle(holder);
  holder = INVALID_HANDLE_VALUE;
  EXPECT_EQ(openError("GAME.SV1"), 0);
  EXPECT_EQ(win::openTries(), 1u);
}

TEST_F(HeldFiles, LetGoOfWithinTheTriesIsOpened) {
  HANDLE letGo = once(
      2, [](void *file) -> DWORD { return CloseHandle(*static_cast<HANDLE *>(file)); }, &holder);
  ASSERT_NE(letGo, nullptr);
  sys::Handle handle = open("GAME.SV1");
  WaitForSingleObject(letGo, INFINITE);
  CloseHandle(letGo);
  holder = INVALID_HANDLE_VALUE;
  EXPECT_GE(win::openTries(), 2u);
  EXPECT_LT(win::openTries(), 20u);
  EXPECT_EQ(identity.size, 13u);
  sys::close(handle);
}

TEST_F(HeldFiles, ASignalEndsTheTries) {
  win::onControl(CTRL_C_EVENT); // already recorded: one try only
  EXPECT_EQ(openError("GAME.SV1"), 65);
  EXPECT_EQ(win::openTries(), 1u);
  EXPECT_EQ(sys::takeSignal(), SIGINT);
  sys::installHandlers(); // the tries wait on the signal's event: one that comes ends them
  HANDLE interrupt = once(
      3, [](void *) -> DWORD { return win::onControl(CTRL_BREAK_EVENT); }, nullptr);
  ASSERT_NE(interrupt, nullptr);
  EXPECT_EQ(openError("GAME.SV1"), 65);
  WaitForSingleObject(interrupt, INFINITE);
  CloseHandle(interrupt);
  EXPECT_GE(win::openTries(), 3u);
  EXPECT_LT(win::openTries(), 20u);
  EXPECT_EQ(sys::takeSignal(), SIGBREAK);
}

TEST_F(Files, ACloseThatTheSystemRefusesIs255) {
  EXPECT_EQ(sys::close(0x7ff0).error, 255); // no handle of this process
}

// ---- The backup's steps -------------------------------------------------------------------

// A backup's copy is made and named without replacing anything: a name that a file or a folder
// has is taken (the next one is tried), and whatever has it keeps every byte.
TEST_F(Files, ABackupsStepsNeverTakeANameThatIsThere) {
  folder.put("GAME.SV1", "the save file");
  folder.put("TAKEN", "another file");
  folder.folder("FOLDER");
  folder.put("COPY", "the copy");
  sys::close(open("GAME.SV1"));
  struct {
    const char *name;
    sys::Naming created;
    sys::Naming renamed;
  } const cases[] = {
      {"TAKEN", sys::Naming::taken, sys::Naming::taken},
      {"FOLDER", sys::Naming::taken, sys::Naming::taken},
      {"FREE", sys::Naming::done, sys::Naming::done},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = folder.path(c.name);
    sys::Handle made = sys::noHandle;
    EXPECT_EQ(sys::createNamed(name.c_str(), identity, made).outcome, c.created);
    if (made != sys::noHandle) {
      EXPECT_EQ(sys::writeAt(made, "new", 3, 0).count, 3u);
      sys::close(made);
      EXPECT_EQ(folder.text(c.name), "new");
      EXPECT_TRUE(sys::removeFile(name.c_str()).ok());
    }
    EXPECT_EQ(sys::renameNamed(folder.path("COPY").c_str(), name.c_str()).outcome, c.renamed);
    if (c.renamed == sys::Naming::done) {
      EXPECT_TRUE(MoveFileW(wide(name).c_str(), wide(folder.path("COPY")).c_str()));
    }
  }
  EXPECT_EQ(folder.text("TAKEN"), "another file");
  EXPECT_EQ(folder.text("COPY"), "the copy");
  EXPECT_EQ(folder.text("GAME.SV1"), "the save file");
  EXPECT_FALSE(folder.exists("FREE"));
  DWORD attributes = GetFileAttributesW(wide(folder.path("FOLDER")).c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// A backup is named after the save file's name as Windows takes it, in the same folder: the dots
// and spaces that end its last part are dropped, as Windows drops them when it opens the file,
// and the folder stays as it was given, so that the backup's name reads as the save file's does.
// After \\?\ Windows takes a name as it stands, and so is it taken here.
TEST_F(Files, ABackupsNameIsMadeFromTheSaveFilesNameAsWindowsTakesIt) {
  folder.put("GAME.SV1", "the save file");
  folder.folder("SAVES");
  const std::string whole = folder.path("GAME.SV1");
  const std::string unlimited = "\\\\?\\" + whole + ".";
  struct {
    const char *what;
    std::string name;
    std::string taken;
  } const cases[] = {
      {"as it is", whole, whole},
      {"a dot after it", whole + ".", whole},
      {"a space after it", whole + " ", whole},
      {"dots and spaces after it", whole + ". .. ", whole},
      {"by a folder and back", folder.path("SAVES\\..\\GAME.SV1."),
       folder.path("SAVES\\..\\GAME.SV1")},
      {"with slashes", folder.path("SAVES/../GAME.SV1. "), folder.path("SAVES/../GAME.SV1")},
      {"on a drive's current folder", "C:GAME.SV1.", "C:GAME.SV1"},
      {"after \\\\?\\, a dot after it", unlimited, unlimited},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::array<char, 4097> taken{};
    ASSERT_TRUE(sys::nameAsTaken(c.name.c_str(), taken.data(), taken.size()));
    EXPECT_EQ(std::string(taken.data()), c.taken);
  }
  std::array<wchar_t, MAX_PATH> current{};
  DWORD length = GetCurrentDirectoryW(current.size(), current.data());
  ASSERT_TRUE(length > 0 && length < current.size());
  ASSERT_TRUE(SetCurrentDirectoryW(wide(folder.dir()).c_str()));
  std::array<char, 4097> relative{};
  EXPECT_TRUE(sys::nameAsTaken("GAME.SV1.", relative.data(), relative.size()));
  SetCurrentDirectoryW(current.data());
  EXPECT_EQ(std::string(relative.data()), "GAME.SV1");
  std::array<char, 8> small{};
  EXPECT_FALSE(sys::nameAsTaken(whole.c_str(), small.data(), small.size()));
}

// The copy's steps, from the file held to the backup's name: every byte as it was, whatever
// stretch of it a step copies (a mebibyte at most, in blocks of 64 KiB), and no copy's own name
// left.
TEST_F(Files, TheBackupsCopyHoldsEveryByteOfTheFile) {
  std::string bytes((3 << 20) + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 65536);
  folder.put("GAME.SV1", bytes);
  sys::Handle save = open("GAME.SV1");
  const std::string part = folder.path("GAME.SV1.7.part");
  const std::string backup = folder.path("GAME.SV1.20261225-163100.BAK");
  sys::Handle copy = sys::noHandle;
  ASSERT_EQ(sys::createNamed(part.c_str(), identity, copy).outcome, sys::Naming::done);
  std::uint64_t at = 0;
  unsigned steps = 0;
  while (at < identity.size) {
    std::uint64_t from = at;
    sys::Result copied = sys::copyData(save, copy, at, identity.size);
    ASSERT_TRUE(copied.ok());
    EXPECT_EQ(copied.count, at - from);
    EXPECT_LE(copied.count, 1u << 20);
    ASSERT_LE(++steps, 4u);
  }
  EXPECT_EQ(at, identity.size);
  EXPECT_TRUE(sys::setLength(copy, identity.size).ok());
  EXPECT_TRUE(sys::sync(copy).ok());
  EXPECT_TRUE(sys::giveAccessOf(copy, identity).ok());
  EXPECT_TRUE(sys::close(copy).ok());
  EXPECT_EQ(sys::renameNamed(part.c_str(), backup.c_str()).outcome, sys::Naming::done);
  EXPECT_TRUE(sys::syncFolderOf(backup.c_str()).ok());
  sys::close(save);
  EXPECT_FALSE(folder.exists("GAME.SV1.7.part"));
  EXPECT_TRUE(folder.text("GAME.SV1.20261225-163100.BAK") == bytes);
  EXPECT_TRUE(folder.text("GAME.SV1") == bytes);
}

// The allocated stretches of a file, as the file system tells them.
std::vector<std::pair<LONGLONG, LONGLONG>> allocatedRanges(const std::wstring &name) {
  std::vector<std::pair<LONGLONG, LONGLONG>> ranges;
  HANDLE file =
      CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  FILE_ALLOCATED_RANGE_BUFFER asked{};
  asked.Length = size;
  std::array<FILE_ALLOCATED_RANGE_BUFFER, 16> found{};
  DWORD returned = 0;
  if (DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, found.data(),
                      sizeof found, &returned, nullptr)) {
    for (std::size_t i = 0; i < returned / sizeof found[0]; ++i)
      ranges.emplace_back(found[i].FileOffset.QuadPart, found[i].Length.QuadPart);
  }
  CloseHandle(file);
  return ranges;
}

// A sparse file's copy is marked sparse before its data is written, and only the stretches that
// hold data are copied: the holes stay holes, the one at the end too (the copy's length is set).
// Wine takes FSCTL_SET_SPARSE but marks no file sparse: the test skips there.
TEST_F(Files, ASparseFilesCopyKeepsItsHoles) {
  constexpr LONGLONG mebibyte = 1 << 20;
  const std::wstring name = wide(folder.path("GAME.SV1"));
  HANDLE made =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  DeviceIoControl(made, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  for (LONGLONG at : {LONGLONG{0}, 5 * mebibyte}) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    DWORD written = 0;
    WriteFile(made, "DATA", 4, &written, &position);
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = 12 * mebibyte; // ends in a hole
  SetFileInformationByHandle(made, FileEndOfFileInfo, &end, sizeof end);
  CloseHandle(made);
  if ((GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_SPARSE_FILE) == 0)
    GTEST_SKIP() << "this file system marks no file sparse (wine takes FSCTL_SET_SPARSE but marks "
                    "nothing, and refuses FSCTL_QUERY_ALLOCATED_RANGES with error 50): the holes "
                    "of a backup are shown on Linux";
  sys::Handle save = open("GAME.SV1");
  EXPECT_TRUE(identity.sparse);
  const std::string backup = folder.path("GAME.SV1.BAK");
  sys::Handle copy = sys::noHandle;
  ASSERT_EQ(sys::createNamed(backup.c_str(), identity, copy).outcome, sys::Naming::done);
  std::uint64_t at = 0;
  std::uint64_t copied = 0;
  while (at < identity.size) {
    std::uint64_t from = at;
    sys::Result step = sys::copyData(save, copy, at, identity.size);
    ASSERT_TRUE(step.ok());
    ASSERT_GT(at, from) << "the copy made no progress";
    copied += step.count;
  }
  EXPECT_TRUE(sys::setLength(copy, identity.size).ok());
  sys::close(copy);
  sys::close(save);
  EXPECT_LT(copied, static_cast<std::uint64_t>(2 * mebibyte)); // the data's stretches alone
  const std::wstring copyName = wide(backup);
  EXPECT_NE(GetFileAttributesW(copyName.c_str()) & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  EXPECT_EQ(allocatedRanges(copyName), allocatedRanges(name));
  EXPECT_TRUE(folder.text("GAME.SV1.BAK") == folder.text("GAME.SV1"));
}

// ---- The listing file ---------------------------------------------------------------------

class Listings : public Files {
protected:
  sys::Result openListing(std::string_view name, sys::Handle &handle, bool &terminal) const {
    return sys::openListingFile(folder.path(name).c_str(), handle, terminal);
  }
  std::uint8_t listingError(std::string_view name) const {
    sys::Handle handle = sys::noHandle;
    bool terminal = false;
    sys::Result opened = sys::openListingFile(std::string(name).c_str(), handle, terminal);
    if (opened.ok())
      sys::close(handle);
    return opened.error;
  }
};

TEST_F(Listings, AFileIsCreatedOrEmptiedAndHeldWithoutSharing) {
  sys::Handle handle = sys::noHandle;
  bool terminal = true;
  ASSERT_TRUE(openListing("AXIS.TXT", handle, terminal).ok());
  EXPECT_FALSE(terminal);
  EXPECT_EQ(sys::writeAll(handle, "LINE\r\n", 6).count, 6u);
  EXPECT_EQ(listingError(folder.path("AXIS.TXT")), 65);
  sys::close(handle);
  EXPECT_EQ(folder.text("AXIS.TXT"), "LINE\r\n");
  folder.put("OLD.TXT", "a longer listing of before\r\n");
  ASSERT_TRUE(openListing("OLD.TXT", handle, terminal).ok());
  EXPECT_EQ(sys::writeAll(handle, "NEW\r\n", 5).count, 5u);
  sys::close(handle);
  EXPECT_EQ(folder.text("OLD.TXT"), "NEW\r\n");
}

TEST_F(Listings, AFileHeldByAnotherOpenerKeepsEveryByte) {
  folder.put("GAME.SV1", "the save file");
  sys::Handle save = open("GAME.SV1");
  EXPECT_EQ(listingError(folder.path("GAME.SV1")), 65);
  sys::close(save);
  EXPECT_EQ(folder.text("GAME.SV1"), "the save file");
}

// A read-only file (attrib +r) is refused as a listing as it is as a save file to write: the same
// error number, and every byte kept. (Windows refuses to open it for writing itself; wine, run by
// root, opens it.)
TEST_F(Listings, AReadOnlyFileIsRefusedAsASaveFileIs) {
  folder.put("KEPT.TXT", "a listing of before\r\n");
  ASSERT_TRUE(SetFileAttributesW(wide(folder.path("KEPT.TXT")).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(listingError(folder.path("KEPT.TXT")), 21);
  EXPECT_EQ(openError("KEPT.TXT", 3), 21);
  EXPECT_EQ(folder.text("KEPT.TXT"), "a listing of before\r\n");
  ASSERT_TRUE(SetFileAttributesW(wide(folder.path("KEPT.TXT")).c_str(), FILE_ATTRIBUTE_NORMAL));
}

// A character device is opened for reading as well as writing, where it lets itself be: the console
// among them is told by its modes, which only a handle that may read can ask for. A file is opened
// for writing only. (Whether a handle may read is seen by a read of nothing.)
TEST_F(Listings, ADeviceIsOpenedForReadingTooAndAFileForWritingOnly) {
  folder.put("OLD.TXT", "a listing of before\r\n");
  struct {
    const char *what;
    std::string name;
    bool mayRead;
  } const cases[] = {
      {"the null device", "NUL", true},
      {"the null device in another case", "nul", true},
      {"the null device by its device path", "\\\\.\\NUL", true},
      {"a file made", folder.path("NEW.TXT"), false},
      {"a file that was there", folder.path("OLD.TXT"), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sys::Handle handle = sys::noHandle;
    bool terminal = true;
    ASSERT_TRUE(sys::openListingFile(c.name.c_str(), handle, terminal).ok());
    EXPECT_FALSE(terminal);
    std::array<char, 1> nothing{};
    DWORD got = 0;
    EXPECT_EQ(ReadFile(sys::toWin(handle), nothing.data(), 0, &got, nullptr) != 0, c.mayRead);
    EXPECT_EQ(sys::writeAll(handle, "LINE\r\n", 6).count, 6u);
    sys::close(handle);
  }
  EXPECT_EQ(folder.text("OLD.TXT"), "LINE\r\n");
}

// The console under its own name is a terminal: its lines go as glyphs.
TEST_F(Listings, TheConsoleIsATerminal) {
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE)
    GTEST_SKIP() << "these tests run without a console (under CTest, wine gives them none): "
                    "OnWindows.AListingToTheConsoleByNameGetsGlyphs shows it on wine's console";
  CloseHandle(console);
  sys::Handle handle = sys::noHandle;
  bool terminal = false;
  ASSERT_TRUE(sys::openListingFile("CONOUT$", handle, terminal).ok());
  EXPECT_TRUE(terminal);
  sys::close(handle);
}

TEST_F(Listings, FailuresHaveTheirNumbers) {
  CreateDirectoryW(wide(folder.path("DIR")).c_str(), nullptr);
  EXPECT_EQ(listingError(folder.path("DIR")), 21);
  EXPECT_EQ(listingError(folder.path("NO-DIR\\OUT.TXT")), 9);
  EXPECT_EQ(listingError("NUL"), 0); // a device, written as it is
  EXPECT_EQ(listingError(folder.path("A|B")), 4);
  std::array<wchar_t, 4> root{L"Q:\\"};
  if (GetDriveTypeW(root.data()) == DRIVE_NO_ROOT_DIR) {
    EXPECT_EQ(listingError("Q:OUT.TXT"), 5);
    EXPECT_EQ(listingError("Q:\\OUT.TXT"), 5);
  }
  EXPECT_FALSE(folder.exists("NO-DIR"));
}

TEST(DeviceNames, MatchInAnyCase) {
  for (std::string_view name : {"CON", "con", "Con", "cON"})
    EXPECT_TRUE(sys::isDeviceName(name, "CON")) << name;
  for (std::string_view name : {"PRN", "prn", "Prn"})
    EXPECT_TRUE(sys::isDeviceName(name, "PRN")) << name;
  for (std::string_view name : {"CON.TXT", "CONX", "CO", "PRN", ""})
    EXPECT_FALSE(sys::isDeviceName(name, "CON")) << name;
}

// ---- The printer --------------------------------------------------------------------------

TEST(Printer, NoDefaultPrinterIsNotReady) {
  std::array<wchar_t, 256> name{};
  DWORD length = name.size();
  if (GetDefaultPrinterW(name.data(), &length))
    GTEST_SKIP() << "this system has a default printer: a test would print on it";
  sys::PrintJob job;
  EXPECT_EQ(sys::startPrintJob(job).error, sys::errorNotReady);
  EXPECT_EQ(job.input, sys::noHandle);
}

// A listing goes as text through a print processor that takes text, and raw through any other.
TEST(Printer, TheDocumentIsTextWhereTheProcessorTakesIt) {
  std::array<wchar_t, 16> raw{L"RAW"};
  std::array<wchar_t, 16> text{L"TEXT"};
  std::array<wchar_t, 16> lower{L"text"};
  std::array<wchar_t, 16> emf{L"NT EMF 1.008"};
  struct {
    std::vector<DATATYPES_INFO_1W> offered;
    std::wstring_view datatype;
  } const cases[] = {
      {{{raw.data()}, {emf.data()}, {text.data()}}, L"TEXT"},
      {{{lower.data()}}, L"TEXT"},
      {{{raw.data()}, {emf.data()}}, L"RAW"},
      {{{nullptr}}, L"RAW"},
      {{}, L"RAW"},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(sys::windows::documentDatatype(c.offered) == c.datatype) << c.offered.size();
}

// ---- Standard handles, pipes and signals --------------------------------------------------

TEST(StandardHandles, AreInBinaryMode) {
  sys::guardStandardHandles();
  for (std::FILE *stream : {stdin, stdout, stderr}) {
    int fd = _fileno(stream);
    if (fd >= 0 && _get_osfhandle(fd) != -1) {
      EXPECT_EQ(_setmode(fd, _O_BINARY), _O_BINARY) << fd;
    }
  }
  EXPECT_NE(sys::standardInput(), sys::noHandle);
  EXPECT_NE(sys::standardOutput(), sys::noHandle);
}

class Pipe : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(CreatePipe(&reading, &writing, nullptr, 0)); }
  void TearDown() override {
    CloseHandle(reading);
    if (writing != nullptr)
      CloseHandle(writing);
  }
  sys::Handle in() const { return reinterpret_cast<std::intptr_t>(reading); }
  void send(std::string_view bytes) const {
    DWORD written = 0;
    WriteFile(writing, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  std::string take(int timeoutMs, sys::Wait expected = sys::Wait::done) const {
    std::array<char, 64> buffer{};
    std::size_t got = 0;
    EXPECT_EQ(sys::readSome(in(), buffer.data(), buffer.size(), timeoutMs, got), expected);
    return {buffer.data(), got};
  }
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
};

TEST_F(Pipe, BytesPassAsTheyAre) {
  send("GAME.SV1\r\n\n\x1a\xff");
  EXPECT_EQ(escaped(take(-1)), escaped("GAME.SV1\r\n\n\x1a\xff"));
  EXPECT_FALSE(sys::isTerminal(in()));
  EXPECT_FALSE(sys::takeTerminal(in(), in()));
  EXPECT_EQ(sys::terminalColumns(in()), 0u);
  CloseHandle(writing);
  writing = nullptr;
  EXPECT_EQ(take(-1), ""); // the end of the input
}

TEST_F(Pipe, AControlEventEndsTheWaitAndNoByteIsLost) {
  sys::installHandlers();
  EXPECT_EQ(take(50, sys::Wait::timedOut), "");
  win::onControl(CTRL_C_EVENT);
  EXPECT_EQ(take(-1, sys::Wait::interrupted), "");
  EXPECT_EQ(sys::takeSignal(), SIGINT);
  EXPECT_EQ(sys::takeSignal(), 0);
  win::onControl(CTRL_BREAK_EVENT);
  EXPECT_EQ(take(-1, sys::Wait::interrupted), "");
  EXPECT_EQ(sys::takeSignal(), SIGBREAK);
  send("9\n"); // the read cut short by the signal goes on, and its bytes come next
  EXPECT_EQ(take(-1), "9\n");
  EXPECT_FALSE(sys::isSuspend(SIGINT));
  EXPECT_FALSE(sys::isResize(SIGBREAK));
}

// A pipe that nobody reads takes what its buffer holds, then keeps a writer waiting.
class FullPipe : public Pipe {
protected:
  void SetUp() override {
    ASSERT_TRUE(CreatePipe(&reading, &writing, nullptr, 4096));
    sys::installHandlers();
    while (sys::takeSignal() != 0) {
    }
  }
  sys::Handle out() const { return reinterpret_cast<std::intptr_t>(writing); }
  // Every byte that the pipe holds now.
  std::size_t held() const {
    std::size_t count = 0;
    DWORD waiting = 0;
    std::array<char, 4096> buffer{};
    while (PeekNamedPipe(reading, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
      DWORD got = 0;
      ReadFile(reading, buffer.data(), buffer.size(), &got, nullptr);
      count += got;
    }
    return count;
  }
  const std::string lines = std::string(1 << 20, 'x');
};

TEST_F(FullPipe, ASignalEndsTheWaitAndWhatWasTakenIsCounted) {
  win::onControl(CTRL_C_EVENT);
  sys::Result little = sys::writeAll(out(), "ab", 2); // taken at once: no wait to end
  EXPECT_TRUE(little.ok());
  EXPECT_FALSE(little.interrupted);
  EXPECT_EQ(little.count, 2u);
  sys::Result put = sys::writeAll(out(), lines.data(), lines.size());
  EXPECT_TRUE(put.ok());
  EXPECT_TRUE(put.interrupted);
  EXPECT_LT(put.count, lines.size());
  EXPECT_EQ(sys::takeSignal(), SIGINT);
  EXPECT_EQ(held(), put.count + 2);
}

TEST_F(FullPipe, NotWaitedForWhatThePipeCannotTakeIsDropped) {
  sys::Result put = sys::writeNow(out(), lines.data(), lines.size());
  EXPECT_TRUE(put.ok());
  EXPECT_FALSE(put.interrupted);
  EXPECT_LT(put.count, lines.size());
  EXPECT_EQ(held(), put.count);
  EXPECT_EQ(sys::takeSignal(), 0);
}

TEST_F(FullPipe, AReaderTakesEveryByte) {
  struct Drain {
    HANDLE pipe;
    std::size_t count = 0;
  } drain{reading};
  HANDLE reader = CreateThread(
      nullptr, 0,
      [](void *argument) -> DWORD {
        auto &d = *static_cast<Drain *>(argument);
        std::array<char, 4096> buffer{};
        DWORD got = 0;
        while (ReadFile(d.pipe, buffer.data(), buffer.size(), &got, nullptr) && got > 0)
          d.count += got;
        return 0;
      },
      &drain, 0, nullptr);
  ASSERT_NE(reader, nullptr);
  sys::Result put = sys::writeAll(out(), lines.data(), lines.size());
  CloseHandle(writing);
  writing = nullptr;
  WaitForSingleObject(reader, INFINITE);
  CloseHandle(reader);
  EXPECT_TRUE(put.ok());
  EXPECT_FALSE(put.interrupted);
  EXPECT_EQ(put.count, lines.size());
  EXPECT_EQ(drain.count, lines.size());
}

// Ctrl-C in the console's line editing may cut the read short before the handler has run: the run
// still ends as Ctrl-C (or as the Ctrl-Break that the handler recorded), never as the input's end.
TEST(ConsoleLines, ALineCutShortIsTheControlEventThatCutIt) {
  while (sys::takeSignal() != 0) {
  }
  struct {
    const char *read;
    DWORD count;
    DWORD error;
    DWORD event; // recorded by the handler first; 0 for none
    sys::Wait wait;
    int signal;
  } const cases[] = {
      {"a line", 10, 0, 0, sys::Wait::done, 0},
      {"no units", 0, 0, 0, sys::Wait::interrupted, SIGINT},
      {"aborted", 0, ERROR_OPERATION_ABORTED, 0, sys::Wait::interrupted, SIGINT},
      {"aborted by Ctrl-Break", 0, ERROR_OPERATION_ABORTED, CTRL_BREAK_EVENT,
       sys::Wait::interrupted, SIGBREAK},
      {"no units, after Ctrl-C", 0, 0, CTRL_C_EVENT, sys::Wait::interrupted, SIGINT},
      {"a failure", 0, ERROR_INVALID_HANDLE, 0, sys::Wait::failed, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.read);
    if (c.event != 0)
      win::onControl(c.event);
    EXPECT_EQ(win::consoleLineEnd(c.count, c.error), c.wait);
    EXPECT_EQ(sys::takeSignal(), c.signal);
  }
}

// Windows ends the process as soon as the handler returns: the handler holds it while the wait for
// input ends and the run with it.
TEST_F(Pipe, ClosingTheConsoleEndsTheWaitWhileTheHandlerHoldsTheProcess) {
  sys::installHandlers();
  HANDLE handler = CreateThread(
      nullptr, 0, [](void *) -> DWORD { return win::onControl(CTRL_CLOSE_EVENT); }, nullptr, 0,
      nullptr);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(take(-1, sys::Wait::interrupted), "");
  EXPECT_EQ(sys::takeSignal(), SIGTERM);
  EXPECT_EQ(WaitForSingleObject(handler, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(handler);
}

// ---- Worker threads -----------------------------------------------------------------------

// A worker that answers one call, through the events that its start gave it.
struct OneCall {
  HANDLE *asked = nullptr;
  HANDLE *answered = nullptr;
};
OneCall oneCall;

DWORD WINAPI answerOnce(void * /*unused*/) {
  WaitForSingleObject(*oneCall.asked, INFINITE);
  SetEvent(*oneCall.answered);
  return 0;
}

// A worker is started once, and its events are made once: a start whose thread could not be made
// (CreateThread failed, which nothing here can make it do) leaves the events made and no thread,
// and the next call starts the thread with those same events. (Wine counts no handles, so what
// is made is told by the handles themselves.)
TEST(Workers, AreStartedOnceAndTheirEventsMadeOnce) {
  for (bool eventsMade : {false, true}) {
    SCOPED_TRACE(eventsMade ? "the events made and no thread, as a start that failed leaves them"
                            : "nothing made");
    HANDLE thread = nullptr;
    HANDLE asked = eventsMade ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
    HANDLE answered = eventsMade ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
    HANDLE madeAsked = asked;
    HANDLE madeAnswered = answered;
    oneCall = {&asked, &answered};
    ASSERT_TRUE(sys::startWorker(thread, asked, answered, answerOnce));
    ASSERT_NE(asked, nullptr);
    ASSERT_NE(answered, nullptr);
    if (eventsMade) {
      EXPECT_EQ(asked, madeAsked);
      EXPECT_EQ(answered, madeAnswered);
    }
    const std::array<HANDLE, 3> started{thread, asked, answered};
    EXPECT_TRUE(sys::startWorker(thread, asked, answered, answerOnce));
    EXPECT_EQ((std::array<HANDLE, 3>{thread, asked, answered}), started);
    SetEvent(asked);
    EXPECT_EQ(WaitForSingleObject(answered, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    for (HANDLE handle : started)
      CloseHandle(handle);
  }
}

// ---- Key events ---------------------------------------------------------------------------

INPUT_RECORD key(WORD virtualKey, wchar_t typed, bool down = true, DWORD state = 0,
                 WORD repeat = 1) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = repeat;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.uChar.UnicodeChar = typed;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

TEST(KeyEvents, ComeAsTheBytesATerminalSends) {
  struct {
    INPUT_RECORD record;
    std::string_view bytes;
  } const cases[] = {
      {key(VK_LEFT, 0), "\x1b[D"},
      {key(VK_RIGHT, 0, true, ENHANCED_KEY), "\x1b[C"},
      {key(VK_HOME, 0), "\x1b[H"},
      {key(VK_END, 0), "\x1b[F"},
      {key(VK_BACK, 8), "\x7f"},
      {key(VK_RETURN, 13), "\r"},
      {key('A', L'a'), "a"},
      {key('A', L'A', true, SHIFT_PRESSED), "A"},
      {key('7', L'7'), "7"},
      {key(VK_OEM_1, L'\u00e9'), "\xc3\xa9"}, // é
      {key(0, L'\u263a'), "\xe2\x98\xba"},    // ☺, as code page 437 shows byte 1
      {key(0, L'\u00a0'), "\xc2\xa0"},        // no-break space, byte 255
      {key('A', L'a', false), ""},            // a key let go
      {key(VK_SHIFT, 0, true, SHIFT_PRESSED), ""},
      {key(VK_F1, 0), ""},
      {key(VK_MENU, L'\u00e9', false), "\xc3\xa9"}, // Alt and 0233 on the numeric pad
  };
  for (const auto &c : cases) {
    win::KeyBytes keys;
    EXPECT_EQ(escaped(keys.of(c.record)), escaped(c.bytes))
        << c.record.Event.KeyEvent.wVirtualKeyCode << " "
        << static_cast<unsigned>(c.record.Event.KeyEvent.uChar.UnicodeChar);
  }
}

TEST(KeyEvents, ACharacterBeyondTheBasicPlaneComesWithItsSecondHalf) {
  win::KeyBytes keys;
  EXPECT_EQ(keys.of(key(0, L'\xd83d')), "");
  EXPECT_EQ(escaped(keys.of(key(0, L'\xde00'))), escaped("\xf0\x9f\x98\x80")); // U+1F600
  EXPECT_EQ(keys.of(key(0, L'\xde00')), ""); // a second half alone
}

TEST(KeyEvents, OtherEventsSendNothing) {
  INPUT_RECORD mouse{};
  mouse.EventType = MOUSE_EVENT;
  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  win::KeyBytes keys;
  EXPECT_EQ(keys.of(mouse), "");
  EXPECT_EQ(keys.of(focus), "");
}

TEST(KeyEvents, AHeldKeyRepeatsAndCtrlCInterrupts) {
  EXPECT_EQ(win::KeyBytes::presses(key('A', L'a', true, 0, 3)), 3u);
  EXPECT_EQ(win::KeyBytes::presses(key('A', L'a', true, 0, 0)), 1u);
  EXPECT_TRUE(win::KeyBytes::isInterrupt(key('C', 3, true, LEFT_CTRL_PRESSED)));
  EXPECT_TRUE(win::KeyBytes::isInterrupt(key('C', 3, true, RIGHT_CTRL_PRESSED)));
  EXPECT_FALSE(win::KeyBytes::isInterrupt(key('C', 3, false, LEFT_CTRL_PRESSED)));
  EXPECT_FALSE(win::KeyBytes::isInterrupt(key('C', L'c')));
}

} // namespace
