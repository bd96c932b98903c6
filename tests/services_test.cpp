#include "savefile.h"
#include "services.h"
#include "support.h"

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tsedit;

std::string number(std::string_view text, std::size_t digits) {
  std::array<char, 8> target{};
  toNumber(text, std::span(target).first(digits));
  return std::string(target.data(), digits);
}

TEST(ToNumber, PicksTheIntegerDigitsOutOfTheText) {
  struct {
    std::string_view text;
    std::size_t digits;
    std::string_view expected;
  } const cases[] = {
      {"12     ", 7, "0000012"}, {" 1 2   ", 7, "0000012"}, {"1,234  ", 7, "0001234"},
      {"12.9   ", 7, "0000012"}, {"-5     ", 7, "0000005"}, {"abc    ", 7, "0000000"},
      {"       ", 7, "0000000"}, {"1234567", 7, "1234567"}, {"5 ", 2, "05"},
      {".5", 2, "00"},           {"1.2.3", 2, "01"},        {"1234", 4, "1234"},
      {"12345", 4, "2345"},      {"+7a8", 4, "0078"},       {"123", 2, "23"},
      {"", 4, "0000"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(number(c.text, c.digits), c.expected) << '"' << c.text << "\" into " << c.digits;
  }
}

NameField nameOf(std::string_view text) {
  NameField name;
  name.fill(' ');
  std::copy(text.begin(),
            text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), name.size())),
            name.begin());
  return name;
}

class FileServices : public ::testing::Test {
protected:
  support::Workspace workspace;
  NameField name(std::string_view file) const { return nameOf(workspace.path(file)); }
  void make(std::string_view file, std::size_t size) const {
    workspace.put(file, support::Bytes(size, 7));
  }
  StatusWord open(std::string_view file, FileHandle &handle) const {
    return openFile(name(file), AccessMode::readWrite, DenyMode::denyAll, 0, handle);
  }
};

TEST_F(FileServices, FileExistsReportsTheSizeOrNotFound) {
  make("GAME.SV1", 4134);
  FileDetails details{};
  EXPECT_EQ(fileExists(name("GAME.SV1"), details), 0);
  EXPECT_EQ(detailsSize(details), 4134u);
  EXPECT_GE(details[8], 1);
  EXPECT_LE(details[9], 12);
  EXPECT_EQ(details[14] % 2, 0);
  EXPECT_EQ(details[15], 0);
  FileDetails untouched{};
  untouched.fill(9);
  EXPECT_EQ(fileExists(name("MISSING"), untouched), 14596);
  EXPECT_EQ(fileExists(name("NO-DIR/GAME.SV1"), untouched), 14596);
  EXPECT_EQ(fileExists(nameOf(""), untouched), 14596);
  EXPECT_EQ(untouched[0], 9);
}

TEST_F(FileServices, FileExistsGivesTheTimeOfTheLastChange) {
  struct {
    time_t time;
    std::array<std::uint8_t, 8> expected; // day, month, year (2), hour, minute, second, 0
  } const cases[] = {
      {0, {1, 1, 0x07, 0xb2, 0, 0, 0, 0}},             // 1970-01-01 00:00:00
      {951782399, {28, 2, 0x07, 0xd0, 23, 59, 58, 0}}, // 2000-02-28 23:59:59
      {951868800, {1, 3, 0x07, 0xd0, 0, 0, 0, 0}},     // 2000-03-01 (after a 29th)
      {1798761601, {1, 1, 0x07, 0xeb, 0, 0, 0, 0}},    // 2027-01-01 00:00:01
      {-86400, {31, 12, 0x07, 0xb1, 0, 0, 0, 0}},      // 1969-12-31
  };
  make("GAME.SV1", 10);
  for (const auto &c : cases) {
    timespec times[2] = {{c.time, 0}, {c.time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, workspace.path("GAME.SV1").c_str(), times, 0), 0);
    FileDetails details{};
    ASSERT_EQ(fileExists(name("GAME.SV1"), details), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(details.begin() + 8, details.end()),
              std::vector<std::uint8_t>(c.expected.begin(), c.expected.end()))
        << c.time;
  }
}

TEST_F(FileServices, NamesEndAtTheirFirstSpace) {
  make("A", 10);
  FileDetails details{};
  EXPECT_EQ(fileExists(nameOf(workspace.path("A") + " trailing words"), details), 0);
  std::string longName(64 - workspace.dir().size() - 1, 'x');
  make(longName, 3);
  EXPECT_EQ(fileExists(name(longName), details), 0);
  EXPECT_EQ(detailsSize(details), 3u);
  NameField withNul = name("A");
  withNul[workspace.dir().size() + 2] = '\0'; // "dir/A\0..." reads as another name
  EXPECT_EQ(fileExists(withNul, details), 14596);
}

TEST_F(FileServices, OpenFailuresCarryTheirNumbers) {
  make("GAME.SV1", 5000);
  std::filesystem::create_directory(workspace.path("DIR"));
  FileHandle handle;
  EXPECT_EQ(open("MISSING", handle), 14605);
  EXPECT_EQ(open("NO-DIR/GAME.SV1", handle), 14601);
  EXPECT_EQ(open("DIR", handle), 14613);
  EXPECT_EQ(handle.value, -1);
  ASSERT_EQ(open("GAME.SV1", handle), 0);
  FileHandle second;
  EXPECT_EQ(open("GAME.SV1", second), 14657); // held for exclusive use
  EXPECT_EQ(second.value, -1);
  EXPECT_EQ(closeFile(handle), 0);
  EXPECT_EQ(closeFile(handle), 14847); // no longer open
  EXPECT_EQ(open("GAME.SV1", second), 0);
  EXPECT_EQ(closeFile(second), 0);
}

// Root may write any file whatever its mode, so the open is tried by an unprivileged child.
TEST_F(FileServices, AReadOnlyFileIsRefused) {
  make("GAME.SV1", 5000);
  ::chmod(workspace.path("GAME.SV1").c_str(), 0444);
  int pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(1);
    FileHandle handle;
    ::_exit(open("GAME.SV1", handle) - 14592);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 21);
}

TEST_F(FileServices, ReadsPastTheEndAreShort) {
  support::Bytes bytes(100);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  workspace.put("GAME.SV1", bytes);
  FileHandle handle;
  ASSERT_EQ(open("GAME.SV1", handle), 0);
  std::array<std::uint8_t, 2048> buffer{};
  buffer.fill(0xee);
  EXPECT_EQ(readBlock(handle, 90, 10, 0, buffer), 0);
  EXPECT_EQ(buffer[0], 90);
  buffer.fill(0xee);
  EXPECT_EQ(readBlock(handle, 100, 49, 0, buffer), 14610); // at the end: nothing placed
  EXPECT_EQ(buffer[0], 0xee);
  EXPECT_EQ(readBlock(handle, 90, 49, 0, buffer), 14610); // the bytes there are placed
  EXPECT_EQ(buffer[0], 90);
  EXPECT_EQ(buffer[9], 99);
  EXPECT_EQ(buffer[10], 0xee);
  for (FileOffset wrapped : {FileOffset{100} - layout::axisDistance, ~FileOffset{0},
                             FileOffset{1} << 63, (FileOffset{1} << 32) + 5}) {
    EXPECT_EQ(readBlock(handle, wrapped, 49, 0, buffer), 14610) << wrapped;
  }
  EXPECT_EQ(readBlock(handle, 5000, 0, 0, buffer), 0);
  EXPECT_EQ(closeFile(handle), 0);
  EXPECT_EQ(readBlock(handle, 0, 1, 0, buffer), 14616); // not open
}

TEST_F(FileServices, WritesReplaceExactlyTheirBytes) {
  make("GAME.SV1", 300);
  FileHandle handle;
  ASSERT_EQ(open("GAME.SV1", handle), 0);
  std::array<std::uint8_t, 2048> buffer{};
  buffer.fill(0x55);
  EXPECT_EQ(writeBlock(handle, 298, 2, 0, buffer), 0);
  EXPECT_EQ(closeFile(handle), 0);
  support::Bytes expected(300, 7);
  expected[298] = expected[299] = 0x55;
  EXPECT_EQ(workspace.get("GAME.SV1"), expected);
  EXPECT_EQ(writeBlock(handle, 0, 1, 0, buffer), 14616); // not open
}

TEST_F(FileServices, WritingToAFullDeviceIsDiskFull) {
  FileHandle handle;
  if (openFile(nameOf("/dev/full"), AccessMode::readWrite, DenyMode::denyNone, 0, handle) != 0) {
    GTEST_SKIP() << "/dev/full cannot be opened here";
  }
  std::array<std::uint8_t, 2048> buffer{};
  EXPECT_EQ(writeBlock(handle, 0, 49, 0, buffer), 14599);
  EXPECT_EQ(closeFile(handle), 0);
}

TEST(StatusText, ShowsTheSignAndTheLastFourDigits) {
  struct {
    StatusWord status;
    std::string_view expected;
  } const cases[] = {{0, "+0000"},      {14610, "+4610"}, {-1, "-0001"},
                     {-32768, "-2768"}, {14847, "+4847"}, {32767, "+2767"}};
  for (const auto &c : cases) {
    std::array<char, 5> text = statusText(c.status);
    EXPECT_EQ(std::string_view(text.data(), 5), c.expected) << c.status;
  }
}

} // namespace
