// tsedit.exe under wine, run as a player runs it: what Windows has of its own. The device names in
// any case, names typed in UTF-8, Ctrl-C, printing through the Windows spooler, and a unit edit on
// wine's console in a terminal, each compared with what the Linux program does where it does the
// same. The end-to-end tables of the Linux program run against tsedit.exe beside these
// (wine.cmake).
#include "harness.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace harness;
using saveimage::Side;
using saveimage::Unit;

// Every test here and in the tables run with them needs wine and the Windows program.
class Wine : public ::testing::Environment {
public:
  void SetUp() override {
    if (!std::filesystem::exists(TSEDIT_WINDOWS_BUILD "/app/tsedit.exe"))
      GTEST_SKIP() << "no " TSEDIT_WINDOWS_BUILD "/app/tsedit.exe: make windows builds it";
    if (std::system("command -v wine >/dev/null && command -v wineserver >/dev/null") != 0)
      GTEST_SKIP() << "wine is not installed";
  }
};

const auto *const wine = ::testing::AddGlobalTestEnvironment(new Wine);

constexpr std::string_view title = "OPERATION WINTER ON WINDOWS";
constexpr int statusOfCtrlC = 0xC000013A & 0xFF; // STATUS_CONTROL_C_EXIT, as wine hands it on

saveimage::Image game() {
  saveimage::Image image(30000);
  saveimage::scramble(image.bytes, 13);
  image.title(title).turn(4).prestige(500);
  for (int n = 1; n <= 200; ++n) {
    image.record(Side::axis, n)[saveimage::at::name] = 0;
    image.record(Side::allies, n)[saveimage::at::name] = 0;
  }
  image.unit(Side::axis, 1, Unit{"1ST GRENADIER BN", 87, 12, 40, 3, 15, 2, 6, 50});
  image.unit(Side::axis, 2, Unit{"BELL\x07", 20, 21, 22, 23, 24, 25, 26, 50});
  return image;
}

Outcome runLinux(const Workspace &workspace, std::string_view input) {
  Options options;
  options.binary = TSEDIT_LINUX_BINARY;
  return run(workspace, input, options);
}

class OnWindows : public ::testing::Test {
protected:
  Workspace workspace;
  void SetUp() override { workspace.put("GAME.SV1", game()); }
};

// "CON" and "PRN" are Windows' own device names, which match in any case; on Linux "con" is a
// file like any other.
TEST_F(OnWindows, TheConsoleDeviceNameMatchesInAnyCase) {
  const std::string listing = "GAME.SV1\n3\nY\n";
  Outcome upper = run(workspace, listing + "CON\n\n9\n");
  EXPECT_EQ(upper.output, runLinux(workspace, listing + "CON\n\n9\n").output);
  for (std::string_view name : {"con", "Con", "cON"}) {
    Outcome outcome = run(workspace, listing + std::string(name) + "\n\n9\n");
    EXPECT_EQ(outcome.output, upper.output) << name;
    EXPECT_EQ(outcome.exitCode, 0) << name;
    EXPECT_FALSE(workspace.exists(name)) << name;
  }
}

TEST_F(OnWindows, ATypedNameIsTheNameInUtf8) {
  const std::string name = "CAF\xc3\x89.SV1"; // CAFÉ.SV1
  workspace.put(name, game());
  Outcome outcome = run(workspace, name + "\n3\nY\nLISTE-\xc3\x89.TXT\n9\n");
  EXPECT_EQ(outcome.output, runLinux(workspace, name + "\n3\nY\nLISTE-\xc3\x89-2.TXT\n9\n").output);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(workspace.get("LISTE-\xc3\x89.TXT"), workspace.get("LISTE-\xc3\x89-2.TXT"));
  EXPECT_FALSE(workspace.get("LISTE-\xc3\x89.TXT").empty());
}

// Ctrl-C while the editor waits ends the run at once with the item unwritten, as the console's
// own handler ends a program. (Wine turns the signal into the console's Ctrl-C event.)
TEST_F(OnWindows, CtrlCEndsTheRunWithNothingWritten) {
  Bytes before = workspace.get("GAME.SV1");
  const std::string script = "GAME.SV1\n5\n1\nPANZER\n";
  Running windows(workspace, script);
  windows.waitFor("0001 1ST GRENADIER BN");
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // at its next entry
  ::kill(windows.pid(), SIGINT);
  // The event comes to the editor on a thread of its own: the input stays open until it has ended.
  EXPECT_THROW(windows.waitFor("UNIT CHANGED"), std::runtime_error);
  Outcome outcome = windows.finish("");
  EXPECT_EQ(outcome.exitCode, statusOfCtrlC);
  EXPECT_EQ(outcome.output.find("UNIT CHANGED"), std::string::npos);
  EXPECT_EQ(workspace.get("GAME.SV1"), before);
}

// ---- Printing through the Windows spooler -------------------------------------------------

// A wine prefix of its own, whose default printer hands every job to `cat > printed` in the
// folder the editor runs in.
class WindowsSpooler : public OnWindows {
protected:
  static constexpr const char *prefix = TSEDIT_WINE_PREFIX "-printer";
  static constexpr const char *installer =
      TSEDIT_WINDOWS_BUILD "/tests/windows/tsedit_test_printer.exe";

  void SetUp() override {
    OnWindows::SetUp();
    if (!std::filesystem::exists(installer))
      GTEST_SKIP() << "no " << installer << ": the Windows build's tests build it";
    std::string install = std::string("WINEPREFIX='") + prefix + "' WINEDEBUG=-all sh '" +
                          TSEDIT_SOURCE "/cmake/wine-run.sh' '" + installer +
                          "' '|cat > printed' </dev/null >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    ::setenv("TSEDIT_WINE_PREFIX", prefix, 1);
  }
  void TearDown() override {
    ::unsetenv("TSEDIT_WINE_PREFIX");
    std::string stop = std::string("WINEPREFIX='") + prefix + "' wineserver -k 2>/dev/null";
    std::system(stop.c_str());
  }
};

// What reaches the printer is what the Linux program writes to a listing file.
TEST_F(WindowsSpooler, PrnPrintsTheListingLinesAsTheyAreInAnyCase) {
  const std::string toFile = runLinux(workspace, "GAME.SV1\n3\nY\nLIST.TXT\n9\n").output;
  for (std::string_view name : {"PRN", "prn"}) {
    std::filesystem::remove(workspace.path("printed"));
    Outcome outcome = run(workspace, "GAME.SV1\n3\nY\n" + std::string(name) + "\n9\n");
    EXPECT_EQ(outcome.output, toFile) << name;
    EXPECT_EQ(outcome.exitCode, 0) << name;
    EXPECT_EQ(workspace.get("printed"), workspace.get("LIST.TXT")) << name;
  }
  EXPECT_NE(workspace.get("printed").size(), 0u);
}

// ---- On wine's console --------------------------------------------------------------------

std::string shellWord(const std::string &text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string output(const std::string &command) {
  std::string text;
  if (std::FILE *pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
      text.append(buffer.data(), got);
    ::pclose(pipe);
  }
  return text;
}

// A tmux server of the test's own, its socket in the test's folder, with one window of 80 columns
// and 25 lines running the command in that folder.
class Window {
public:
  Window(const Workspace &workspace, const std::string &command)
      : tmux_("tmux -S " + shellWord(workspace.path("tmux")) + " -f /dev/null ") {
    started_ = std::system((tmux_ + "new-session -d -x 80 -y 25 -c " + shellWord(workspace.dir()) +
                            " " + shellWord(command))
                               .c_str()) == 0;
  }
  ~Window() { std::system((tmux_ + "kill-server 2>/dev/null").c_str()); }
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;

  bool started() const { return started_; }
  void keys(const std::string &keys) { std::system((tmux_ + "send-keys " + keys).c_str()); }
  void type(const std::string &text) {
    std::system((tmux_ + "send-keys -l " + shellWord(text)).c_str());
  }
  std::string screen() { return output(tmux_ + "capture-pane -p"); }

  // Polls the screen until it holds the text (bounded).
  bool waitFor(const std::string &text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return true;
  }
  // The same, for a screen that holds the text and no longer holds gone.
  bool waitFor(const std::string &text, const std::string &gone) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (std::string shown = screen();
         shown.find(text) == std::string::npos || shown.find(gone) != std::string::npos;
         shown = screen()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return true;
  }

private:
  std::string tmux_;
  bool started_ = false;
};

std::vector<std::string> linesOf(const std::string &screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  return lines;
}

// The screen's lines from the first that holds the text on.
std::vector<std::string> linesFrom(const std::string &screen, const std::string &text) {
  std::vector<std::string> lines = linesOf(screen);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos)
      return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
  }
  return {};
}

bool haveTmux() { return std::system("command -v tmux >/dev/null") == 0; }

// The program in a window, then a line with how it ended; the window stays to be read.
std::string thenStatus(const std::string &program) {
  return "sh -c " +
         shellWord("trap : INT; " + shellWord(program) + "; echo \"ENDED $?\"; exec sleep 600");
}

// One unit edit as a player types it, on the program's console in a terminal; shown holds the
// screen as the edit ended (or as Ctrl-C ended the run).
void editUnit(Window &window, bool interrupt, std::string &shown) {
  ASSERT_TRUE(window.waitFor("OR PRESS ENTER TO QUIT")) << window.screen();
  window.type("GAME.SV1");
  window.keys("Enter");
  ASSERT_TRUE(window.waitFor("9-QUIT")) << window.screen();
  window.keys("5 Enter");
  ASSERT_TRUE(window.waitFor("0=EXIT")) << window.screen();
  window.keys("1 Enter");
  ASSERT_TRUE(window.waitFor("0001 1ST GRENADIER BN")) << window.screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the field is up
  window.type("PANZER \xc3\x89"); // a typed glyph is stored as its byte: É is 144
  window.keys("BSpace Left Right");
  window.type("\xc3\x89LITE BATTERY");
  window.keys("Enter");
  window.keys("9 Enter"); // ST
  window.type("34");      // AM
  window.keys("Enter Enter");
  window.type("7"); // SR
  window.keys("Enter");
  window.keys("1 BSpace 8 8 Enter"); // EX
  if (interrupt) {
    ASSERT_TRUE(window.waitFor("07 88")) << window.screen(); // at the last entry
    window.keys("C-c");
    ASSERT_TRUE(window.waitFor("ENDED")) << window.screen();
    shown = window.screen();
    return;
  }
  window.keys("Enter 6 5 Enter");
  ASSERT_TRUE(window.waitFor("UNIT CHANGED")) << window.screen();
  shown = window.screen();
  window.keys("0 Enter");
  ASSERT_TRUE(window.waitFor("9-QUIT", "UNIT CHANGED")) << window.screen();
  window.keys("9 Enter");
  ASSERT_TRUE(window.waitFor("ENDED")) << window.screen();
}

TEST_F(OnWindows, AUnitEditOnWinesConsoleIsTheLinuxProgramsEdit) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Workspace reference;
  reference.put("GAME.SV1", game());
  Window onLinux(reference, thenStatus(TSEDIT_LINUX_BINARY));
  Window onWine(workspace, thenStatus(TSEDIT_BINARY));
  ASSERT_TRUE(onLinux.started() && onWine.started());
  std::string linuxScreen;
  std::string wineScreen;
  editUnit(onLinux, false, linuxScreen);
  editUnit(onWine, false, wineScreen);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(differences(reference.get("GAME.SV1"), workspace.get("GAME.SV1")), "");
  EXPECT_NE(differences(game().bytes, workspace.get("GAME.SV1")), "");
  std::vector<std::string> shown = linesFrom(wineScreen, "#### NAME");
  ASSERT_GE(shown.size(), 2u) << wineScreen;
  EXPECT_EQ(shown[1], "0001 PANZER \xc3\x89LITE BATTERY 09 34 40 07 88 02 65");
  Bytes saved = workspace.get("GAME.SV1");
  EXPECT_EQ(saved[saveimage::unitOffset(saved.size(), Side::axis, 1) + saveimage::at::name + 7],
            144);
  std::vector<std::string> linuxShown = linesFrom(linuxScreen, "#### NAME");
  shown.resize(std::min(shown.size(), linuxShown.size()));
  linuxShown.resize(shown.size());
  EXPECT_EQ(shown, linuxShown);
}

// The run ends with the entry drawn as it came, as on Linux, and nothing written.
TEST_F(OnWindows, CtrlCOnWinesConsoleLeavesTheUnitUnwritten) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Bytes before = workspace.get("GAME.SV1");
  Workspace reference;
  reference.put("GAME.SV1", game());
  Window onLinux(reference, thenStatus(TSEDIT_LINUX_BINARY));
  Window onWine(workspace, thenStatus(TSEDIT_BINARY));
  ASSERT_TRUE(onLinux.started() && onWine.started());
  std::string linuxScreen;
  std::string wineScreen;
  editUnit(onLinux, true, linuxScreen);
  editUnit(onWine, true, wineScreen);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(wineScreen.find("ENDED " + std::to_string(statusOfCtrlC)), std::string::npos)
      << wineScreen;
  EXPECT_EQ(differences(before, workspace.get("GAME.SV1")), "");
  std::vector<std::string> shown = linesFrom(wineScreen, "#### NAME");
  std::vector<std::string> linuxShown = linesFrom(linuxScreen, "#### NAME");
  ASSERT_GE(shown.size(), 2u) << wineScreen;
  ASSERT_GE(linuxShown.size(), 2u) << linuxScreen;
  EXPECT_EQ(shown[1], linuxShown[1]);
  EXPECT_EQ(shown[1].substr(shown[1].size() - 2), "06"); // the entry that Ctrl-C ended, as it came
}

// On every way out the console's modes and code pages are as they were: a program that the same
// console runs before and after the editor reads them.
TEST_F(OnWindows, TheConsoleIsPutBackOnEveryWayOut) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  const std::string helper = TSEDIT_WINDOWS_BUILD "/tests/windows/tsedit_console_state.exe";
  if (!std::filesystem::exists(helper))
    GTEST_SKIP() << "no " << helper << ": the Windows build's tests build it";
  std::string program = "Z:" TSEDIT_WINDOWS_BUILD "/app/tsedit.exe";
  std::replace(program.begin(), program.end(), '/', '\\');
  const std::string command = "WINEPREFIX=" + shellWord(TSEDIT_WINE_PREFIX) +
                              " WINEDEBUG=-all sh " +
                              shellWord(TSEDIT_SOURCE "/cmake/wine-run.sh") + " " +
                              shellWord(helper) + " " + shellWord(program);
  std::filesystem::create_directory(workspace.path("SAVES"));
  struct {
    const char *way;
    int exitCode;
  } const ways[] = {
      {"the last field and quitting", 0}, {"Ctrl-C", statusOfCtrlC}, {"a file error", 255}};
  for (const auto &way : ways) {
    SCOPED_TRACE(way.way);
    workspace.put("GAME.SV1", game());
    Window window(workspace, "sh -c " + shellWord("trap : INT; " + command + "; exec sleep 600"));
    ASSERT_TRUE(window.started());
    std::string screen;
    if (way.exitCode == 255) {
      ASSERT_TRUE(window.waitFor("OR PRESS ENTER TO QUIT")) << window.screen();
      window.type("SAVES");
      window.keys("Enter");
      ASSERT_TRUE(window.waitFor("ENDED")) << window.screen();
      screen = window.screen();
    } else {
      editUnit(window, way.exitCode != 0, screen);
      ASSERT_FALSE(HasFatalFailure());
      screen = window.screen();
    }
    std::vector<std::string> before = linesFrom(screen, "BEFORE modes");
    std::vector<std::string> after = linesFrom(screen, "AFTER modes");
    ASSERT_FALSE(before.empty() || after.empty()) << screen;
    EXPECT_EQ(after[0].substr(6), before[0].substr(7));
    EXPECT_NE(screen.find("ENDED " + std::to_string(way.exitCode)), std::string::npos) << screen;
  }
}

} // namespace
