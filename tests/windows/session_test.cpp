// Whole sessions inside the test process on Windows: the editor's code over the Windows back end,
// with the input a file and the output another. Every status that the README's tables list comes
// out of the Windows system with the number it has on POSIX, and a session leaves no handle open.
#include "app.h"
#include "saveimage.h"
#include "screens.h"
#include "wide.h"
#include "workspace.h"

#include <gtest/gtest.h>
#include <winspool.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using support::Workspace;
using windowstest::wide;

// A file that is gone once closed: a session's input or output.
class TemporaryFile {
public:
  explicit TemporaryFile(const Workspace &folder, std::string_view name)
      : handle_(CreateFileW(wide(folder.path(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                            nullptr)) {}
  ~TemporaryFile() { CloseHandle(handle_); }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  std::intptr_t handle() const { return reinterpret_cast<std::intptr_t>(handle_); }
  void write(std::string_view bytes) const {
    DWORD written = 0;
    WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
  }
  std::string read() const {
    std::string bytes(1 << 20, '\0');
    OVERLAPPED start{};
    DWORD got = 0;
    ReadFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &got, &start);
    bytes.resize(got);
    return bytes;
  }

private:
  HANDLE handle_;
};

DWORD handlesOpen() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

struct Outcome {
  std::string output;
  int exitCode = -1;
};

class Sessions : public ::testing::Test {
protected:
  Workspace folder;
  saveimage::Image image = saveimage::build({.seed = 7, .title = "ON WINDOWS"});

  void SetUp() override {
    folder.put("GAME.SV1", image);
    std::string shortFile(4133, 'x'); // too short for the turn
    folder.put("SHORT.SV1", shortFile);
    CreateDirectoryW(wide(folder.path("SAVES")).c_str(), nullptr);
  }

  Outcome run(std::string_view input) const {
    TemporaryFile in(folder, "input");
    TemporaryFile out(folder, "output");
    in.write(input);
    Outcome outcome;
    {
      tsedit::Session session({in.handle(), out.handle()});
      outcome.exitCode = session.run();
    }
    outcome.output = out.read();
    return outcome;
  }

  static std::string line(std::string_view text) { return std::string(text) + "\r\n"; }
  static bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
  }
};

TEST_F(Sessions, SaveFileFailuresHaveTheirStatusesAndNothingStaysOpen) {
  const std::string game = folder.path("GAME.SV1");
  struct {
    std::string name;
    std::string status;
  } const cases[] = {
      {folder.path("SAVES"), "+4613"},     // a directory: access denied
      {folder.path("SHORT.SV1"), "+4610"}, // read past the end
      {game, "+4657"},                     // held by another opener
  };
  HANDLE other = CreateFileW(wide(game).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DWORD handles = handlesOpen();
  for (const auto &c : cases) {
    Outcome outcome = run(c.name + "\n");
    std::string verb = c.status == "+4610" ? "ERROR READING FILE " : "ERROR OPENING FILE ";
    EXPECT_TRUE(endsWith(outcome.output, line(verb + c.name) + line("FILE STATUS IS: " + c.status)))
        << c.name << "\n"
        << outcome.output.substr(outcome.output.size() -
                                 std::min<std::size_t>(200, outcome.output.size()));
    EXPECT_EQ(outcome.exitCode, 255) << c.name;
    EXPECT_EQ(handlesOpen(), handles) << c.name;
  }
  CloseHandle(other);
  Outcome missing = run(folder.path("MISSING") + "\n\n");
  EXPECT_NE(missing.output.find("CANNOT FIND FILE " + folder.path("MISSING")), std::string::npos);
  EXPECT_EQ(missing.exitCode, 255);
}

TEST_F(Sessions, ListingFailuresHaveTheirStatuses) {
  const std::string game = folder.path("GAME.SV1");
  struct {
    std::string name;
    std::string status;
  } cases[] = {
      {game, "9A"},                            // the save file that this session holds: 65
      {folder.path("SAVES"), "9\x15"},         // a directory: 21
      {folder.path("NO-DIR\\OUT.TXT"), "9\t"}, // a missing folder: 9
      {"prn", "9!"},                           // no printer: 33, not ready
  };
  DWORD handles = handlesOpen();
  for (const auto &c : cases) {
    std::array<wchar_t, 256> printer{};
    DWORD length = printer.size();
    if (c.name == "prn" && GetDefaultPrinterW(printer.data(), &length))
      continue; // a printer is there: it would print
    Outcome outcome = run(game + "\n3\nY\n" + c.name + "\n9\n");
    EXPECT_NE(outcome.output.find(line("ERROR OPENING FILE OUT " + c.name) +
                                  line("FILE STATUS IS: " + c.status)),
              std::string::npos)
        << c.name;
    EXPECT_EQ(outcome.exitCode, 0) << c.name;
    EXPECT_EQ(handlesOpen(), handles) << c.name;
  }
  std::array<wchar_t, 4> root{L"Q:\\"};
  if (GetDriveTypeW(root.data()) == DRIVE_NO_ROOT_DIR) {
    Outcome outcome = run(game + "\n3\nY\nQ:OUT.TXT\n9\n");
    EXPECT_NE(outcome.output.find(line("FILE STATUS IS: 9\x05")), std::string::npos); // no drive
  }
  EXPECT_EQ(folder.text("GAME.SV1"), std::string(image.bytes.begin(), image.bytes.end()));
}

TEST_F(Sessions, AChangeIsWrittenInPlaceAndAListingReachesItsFile) {
  const std::string game = folder.path("GAME.SV1");
  Outcome outcome = run(game + "\n1\n12345\n3\nY\n" + folder.path("AXIS.TXT") + "\n9\n");
  EXPECT_EQ(outcome.exitCode, 0);
  std::string saved = folder.text("GAME.SV1");
  ASSERT_EQ(saved.size(), image.bytes.size());
  std::size_t prestige = saved.size() - layout::prestigeDistance;
  EXPECT_EQ(static_cast<unsigned char>(saved[prestige]), 12345 & 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(saved[prestige + 1]), 12345 >> 8);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < saved.size(); ++i)
    differing += saved[i] != static_cast<char>(image.bytes[i]) ? 1 : 0;
  EXPECT_LE(differing, 2u);
  EXPECT_EQ(folder.text("AXIS.TXT").substr(0, 48),
            "#### NAME                 ST AM EN SR EX KI TR\r\n");
}

// A copy that a run of the same process number left under its own name (a run killed during its
// backup; numbers repeat, in a container or under wine) blocks nothing: the copy takes the next
// number, the backup is made, and every leftover keeps its bytes. The process number is this
// test's own, whose session runs here.
TEST_F(Sessions, ALeftoverCopyOfTheSameProcessNumberIsPassedOver) {
  const std::string copy = "GAME.SV1." + std::to_string(GetCurrentProcessId());
  const std::vector<std::string> cases[] = {
      {copy + ".part"},
      {copy + ".part", copy + "-2.part"},
  };
  for (const std::vector<std::string> &leftovers : cases) {
    SCOPED_TRACE(leftovers.back());
    Workspace place;
    place.put("GAME.SV1", image);
    std::map<std::string, support::Bytes> expected;
    for (const std::string &name : leftovers) {
      place.put(name, std::string_view(name));
      expected[name] = place.get(name);
    }
    Outcome outcome = run(place.path("GAME.SV1") + "\n1\n700\n9\n");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, support::opened("ON WINDOWS", 4, 500) +
                                  line("CURRENT PRESTEGE:00500") + line("ENTER NEW AMOUNT") +
                                  support::menu("ON WINDOWS", 4, 700));
    std::vector<std::string> backups = place.backupsOf("GAME.SV1");
    ASSERT_EQ(backups.size(), 1u);
    expected[backups[0]] = image.bytes;
    expected["GAME.SV1"] = saveimage::Image(image).prestige(700).bytes;
    EXPECT_EQ(place.files(), expected);
  }
}

} // namespace
