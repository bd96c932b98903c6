// The editor on real terminals. A pseudo-terminal in this process shows the exact bytes of an
// entry and the end of input inside one; tmux runs the built editor as a user would, types into
// it and reads its screen, so that the fields are seen where they stand and the terminal's state
// is seen after every way out.
#include "app.h"
#include "same_answers.h"
#include "services.h"
#include "support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using saveimage::Side;
using saveimage::Unit;
using support::Bytes;

constexpr auto patience = std::chrono::seconds(20); // for any one thing to appear on a screen
using Clock = std::chrono::steady_clock;

// ---- A pseudo-terminal in this process ------------------------------------------------------

using support::Keyboard;

std::string drawn(std::string_view cells, int column, int cursor, bool highlighted) {
  std::string out = "\x1b[?25l\x1b[" + std::to_string(column) + "G";
  out += highlighted ? "\x1b[7m" + std::string(cells) + "\x1b[27m" : std::string(cells);
  return out + "\x1b[" + std::to_string(column + cursor) + "G\x1b[?25h";
}

// Keys that come in one read are drawn once: "5" and Enter come together here.
TEST(TerminalEntry, EachKeyRedrawsTheFieldOverItsColumn) {
  Keyboard keyboard;
  std::array<char, 2> field{'0', '7'};
  {
    tsedit::Console console({keyboard.terminal(), keyboard.terminal()});
    keyboard.start({{"\x1b[?25h", "4"}, {"\x1b[?25h", "\x7f"}, {"\x1b[?25h", "5\r"}}, false);
    console.positionCursor("2427");
    console.acceptAt(tsedit::digitField2, field);
  }
  std::string output = keyboard.finish();
  EXPECT_EQ(std::string(field.data(), 2), "05");
  EXPECT_EQ(output, "\x1b[1A" + drawn("07", 27, 0, true) + drawn("4 ", 27, 1, true) +
                        drawn("07", 27, 0, true) + drawn("05", 27, 0, false) + "\x1b[1B\x1b[1G");
}

TEST(TerminalEntry, SaveFileBytesShowAsGlyphs) {
  Keyboard keyboard;
  {
    tsedit::Console console({keyboard.terminal(), keyboard.terminal()});
    keyboard.start({}, false);
    console.show(std::string_view("A\x1b[2J\x01\x7f\x80\xff\0", 10));
    console.flush();
  }
  EXPECT_EQ(keyboard.finish(), "A←[2J☺⌂Ç\u00a0 ");
}

// A typed file name is the system's text: UTF-8 shows as it is, a control byte or a byte that is
// no part of a UTF-8 character as its glyph; on pipes every byte passes as it is.
TEST(TerminalEntry, ATypedNameShowsAsTheSystemsText) {
  const std::string_view name("N\xc3\xb6pe\x1b[2J\xc2\x9b\xff\xe2\x82.SV1   ", 21);
  Keyboard keyboard;
  {
    tsedit::Console console({keyboard.terminal(), keyboard.terminal()});
    keyboard.start({}, false);
    console.showName(name);
    console.showNameLine(name);
    console.flush();
  }
  const std::string shown = "Nöpe←[2J┬¢\u00a0Γé.SV1";
  EXPECT_EQ(keyboard.finish(), shown + "   " + shown + "\r\r\n"); // the terminal adds a CR

  support::Workspace workspace;
  int in = ::open("/dev/null", O_RDONLY);
  int out = ::open(workspace.path("out").c_str(), O_WRONLY | O_CREAT, 0600);
  {
    tsedit::Console plain({in, out});
    plain.showName(name);
    plain.flush();
  }
  ::close(in);
  ::close(out);
  EXPECT_EQ(workspace.get("out"), Bytes(name.begin(), name.end()));
}

// The end of input in the middle of an entry ends the run, and the unit is not written.
TEST(TerminalEntry, EndOfInputInAnEntryWritesNothing) {
  support::Workspace workspace;
  const saveimage::Image image =
      saveimage::build({.seed = 5,
                        .title = "HANG UP",
                        .units = {{Side::axis, 1, {"FIRST", 11, 12, 13, 14, 15, 16, 17, 18}}}});
  workspace.put("GAME.SV1", image);

  Keyboard keyboard;
  keyboard.start({{"OR PRESS ENTER TO QUIT", workspace.path("GAME.SV1") + "\n"},
                  {"9-QUIT", "5\n"},
                  {"0=EXIT", "1\n"},
                  {"\x1b[7mFIRST", "XY"},
                  {"\x1b[7mXY", ""}},
                 true);
  int exitCode = -1;
  {
    tsedit::Session session({keyboard.terminal(), keyboard.terminal()});
    exitCode = session.run();
    EXPECT_EQ(session.endingSignal(), 0);
  }
  std::string output = keyboard.finish();
  EXPECT_NE(output.find("\x1b[7mXY"), std::string::npos) << "the keys never reached the entry";
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(support::differences(image.bytes, workspace.get("GAME.SV1")), "");
}

// ---- tmux -------------------------------------------------------------------------------------

using support::linesOf;
using support::ShownLine;
using support::trimmed;
using Tmux = support::Terminal;

void expectLineMode(const std::string &tty) {
  std::vector<std::string> modes = support::terminalModes(tty);
  for (const char *mode : {"icanon", "echo", "isig"}) {
    EXPECT_NE(std::find(modes.begin(), modes.end(), mode), modes.end()) << mode << " on " << tty;
  }
}

// The program path as a shell would get it: the editor, then a line with its exit status, and a
// reader that keeps the tty in the mode the editor left it in.
std::vector<std::string> editorThenStatus() {
  return {"sh", "-c", "trap : INT QUIT; \"$0\"; echo \"ENDED $?\"; exec cat",
          support::editorPath()};
}

constexpr std::string_view unitLine = "0001 1ST GRENADIER BN     87 12 40 03 15 02 06";

class OnTerminal : public ::testing::Test {
protected:
  support::Workspace workspace;
  saveimage::Image image = saveimage::build(
      {.seed = 25,
       .title = "ON A TERMINAL",
       .emptyRosters = true,
       .units = {{Side::axis, 1, {"1ST GRENADIER BN", 87, 12, 40, 3, 15, 2, 6, 50}},
                 {Side::axis, 2, {"A\x1b[2JB", 20, 21, 22, 23, 24, 25, 26, 50}}}});

  void SetUp() override {
    if (!support::haveTmux())
      GTEST_SKIP() << "tmux is not installed: the editor is not tried on a real terminal";
    workspace.put("GAME.SV1", image);
  }

  // A shell with job control, as a player's terminal has.
  inline static const std::vector<std::string> interactiveShell = {
      "env", "PS1=$ ", "HISTFILE=/dev/null", "bash", "--norc", "--noprofile", "-i"};

  // The editor started from that shell, and on to the name entry of axis unit 1.
  void startFromShell(Tmux &tmux) {
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.waitFor("$")) << tmux.screen();
    tmux.line(support::editorPath());
    reachEntry(tmux, 1);
  }

  // From the file prompt to the name entry of axis unit n.
  void reachEntry(Tmux &tmux, int n) {
    ASSERT_TRUE(tmux.waitFor("OR PRESS ENTER TO QUIT")) << tmux.screen();
    tmux.line("GAME.SV1");
    ASSERT_TRUE(tmux.waitFor("9-QUIT")) << tmux.screen();
    tmux.line("5");
    ASSERT_TRUE(tmux.waitFor("0=EXIT")) << tmux.screen();
    tmux.line(std::to_string(n));
    ASSERT_TRUE(tmux.waitUntil([&] { return highlighted(tmux).reverseFrom == 6; }))
        << tmux.screen();
  }

  // The line holding the highlighted field (the last such line).
  static ShownLine highlighted(Tmux &tmux) {
    ShownLine found;
    for (const ShownLine &line : tmux.shownScreen()) {
      if (line.reverseFrom != 0)
        found = line;
    }
    return found;
  }

  // The screen line (from 1) of the highlighted field (the last such line), or 0.
  static int highlightedRow(Tmux &tmux) {
    std::vector<ShownLine> lines = tmux.shownScreen();
    for (std::size_t i = lines.size(); i-- > 0;) {
      if (lines[i].reverseFrom != 0)
        return static_cast<int>(i);
    }
    return 0;
  }

  // How many screen lines below the given one hold the text.
  static int linesHolding(Tmux &tmux, std::string_view text, int below) {
    std::vector<std::string> lines = linesOf(tmux.screen());
    return static_cast<int>(std::count_if(
        lines.begin() + std::min<std::ptrdiff_t>(below + 1, std::ssize(lines)), lines.end(),
        [&](const std::string &line) { return line.find(text) != std::string::npos; }));
  }

  static int lineOf(Tmux &tmux, std::string_view text) {
    std::vector<std::string> lines = linesOf(tmux.screen());
    for (std::size_t i = lines.size(); i-- > 0;) {
      if (lines[i].find(text) != std::string::npos)
        return static_cast<int>(i);
    }
    return 0;
  }

  Bytes saved() const { return workspace.get("GAME.SV1"); }
};

TEST_F(OnTerminal, FieldsStandOverTheirItemsAndTheValuesAreStored) {
  struct Entry {
    int column;
    int width;
    std::string shownBefore; // the highlighted cells as the entry starts
    std::string typed;       // typed as it is
    std::vector<std::string> keys;
  };
  const Entry entries[] = {
      {6, 20, "1ST GRENADIER BN    ", "PANZER GRENADIERS", {"Enter"}},
      {27, 2, "87", "", {"9", "Enter"}},
      {30, 2, "12", "34", {"Enter"}},
      {33, 2, "40", "", {"Enter"}},
      {36, 2, "03", "7", {"Enter"}},
      {39, 2, "15", "1", {"BSpace", "8", "8", "Enter"}},
      {42, 2, "02", "", {"Left", "Home", "Enter"}},
      {45, 2, "06", "65", {"Enter"}},
  };
  struct {
    int columns;
    int lines;
    int unitRow; // where the unit's line stands: 24 once the output has reached the bottom
  } const sizes[] = {{80, 25, 24}, {120, 40, 0}};

  for (const auto &size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.lines));
    workspace.put("GAME.SV1", image);
    Tmux tmux(size.columns, size.lines, workspace.dir(), editorThenStatus());
    ASSERT_TRUE(tmux.started());
    reachEntry(tmux, 1);
    ASSERT_FALSE(HasFatalFailure());
    int row = lineOf(tmux, "0001 ");
    ASSERT_GT(row, 0) << tmux.screen();
    if (size.unitRow != 0) {
      EXPECT_EQ(row, size.unitRow);
    }
    EXPECT_EQ(trimmed(linesOf(tmux.screen())[row]), unitLine);

    for (const Entry &entry : entries) {
      SCOPED_TRACE("column " + std::to_string(entry.column));
      ASSERT_TRUE(tmux.waitUntil([&] { return highlighted(tmux).reverseFrom == entry.column; }))
          << tmux.screen();
      ShownLine line = highlighted(tmux);
      EXPECT_EQ(lineOf(tmux, "0001 "), row);
      EXPECT_EQ(line.reverseTo - line.reverseFrom, entry.width);
      EXPECT_EQ(line.text.substr(static_cast<std::size_t>(entry.column - 1),
                                 static_cast<std::size_t>(entry.width)),
                entry.shownBefore);
      EXPECT_EQ(tmux.cursor(), std::make_pair(entry.column, row));
      if (!entry.typed.empty())
        tmux.type(entry.typed);
      tmux.keys(entry.keys);
    }
    ASSERT_TRUE(tmux.waitFor("UNIT CHANGED")) << tmux.screen();
    std::vector<std::string> lines = linesOf(tmux.screen());
    row = lineOf(tmux, "0001 "); // the screen may have scrolled
    EXPECT_EQ(trimmed(lines[row]), "0001 PANZER GRENADIERS    09 34 40 07 88 02 65");
    EXPECT_EQ(lines[row + 1], "");
    EXPECT_EQ(lines[row + 2], "UNIT CHANGED");
    EXPECT_EQ(highlighted(tmux).reverseFrom, 0);

    saveimage::Image expected = image;
    expected.unit(Side::axis, 1, Unit{"PANZER GRENADIERS", 9, 34, 40, 7, 88, 2, 65, 50});
    EXPECT_EQ(support::differences(expected.bytes, saved()), "");

    tmux.line("0");
    ASSERT_TRUE(tmux.waitFor("9-QUIT")) << tmux.screen();
    tmux.line("9");
    ASSERT_TRUE(tmux.waitFor("ENDED 0")) << tmux.screen();
    expectLineMode(tmux.format("#{pane_tty}"));
  }
}

TEST_F(OnTerminal, ControlBytesOfANameShowAsGlyphs) {
  Tmux tmux(80, 25, workspace.dir(), editorThenStatus());
  ASSERT_TRUE(tmux.started());
  reachEntry(tmux, 2);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::string> lines = linesOf(tmux.screen());
  int row = lineOf(tmux, "0002 ");
  ASSERT_GT(row, 3) << tmux.screen();
  EXPECT_EQ(trimmed(lines[row]), "0002 A←[2JB" + std::string(15, ' ') + "20 21 22 23 24 25 26");
  EXPECT_EQ(trimmed(lines[row - 1]), "#### NAME                 ST AM EN SR EX KI TR");
  EXPECT_EQ(trimmed(lines[row - 3]), "ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT"); // nothing cleared

  // Glyphs typed into the name are stored as their bytes.
  tmux.keys({"End"});
  tmux.type("←é");
  tmux.keys({"Enter", "Enter", "Enter", "Enter", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_TRUE(tmux.waitFor("UNIT CHANGED")) << tmux.screen();
  EXPECT_EQ(trimmed(linesOf(tmux.screen())[lineOf(tmux, "0002 ")]),
            "0002 A←[2JB←é" + std::string(13, ' ') + "20 21 22 23 24 25 26");
  saveimage::Image expected = image;
  expected.unit(Side::axis, 2, Unit{"A\x1b[2JB\x1b\x82", 20, 21, 22, 23, 24, 25, 26, 50});
  EXPECT_EQ(support::differences(expected.bytes, saved()), "");
}

// A run that ends during an entry leaves the terminal as it found it (every mode that stty shows)
// and the unit unwritten, and ends by the signal. Every signal whose default action ends a program
// is sent (the faults' too: sent by another program, they end the run as any other); the field is
// drawn plain as it came and the shell goes on below the unit's line. A program that aborts itself
// inside the entry, or ends by std::terminate, puts the terminal's modes back all the same.
TEST_F(OnTerminal, EndingInAnEntryRestoresTheTerminal) {
  struct Case {
    std::string how;
    int signal;       // sent to the editor; 0: the keys are typed
    std::string keys; // typed into the entry (tmux key names)
    bool drawn;       // the field is drawn plain again: the run ended by its own way out
  };
  std::vector<Case> cases = {
      {"Ctrl-C", SIGINT, "C-c", true},
      {"Ctrl-\\", SIGQUIT, "C-\\", true},
  };
  for (int signal : {SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,  SIGVTALRM,
                     SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMAX,
                     SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGTRAP,  SIGSYS}) {
    const char *name = sigabbrev_np(signal); // none for the real-time signals
    cases.push_back(
        {"kill -" + (name ? std::string(name) : std::to_string(signal)), signal, "", true});
  }
#ifdef ABORT_ON_KEY
  cases.push_back({"abort()", SIGABRT, "C-]", false});
  cases.push_back({"std::terminate", SIGABRT, "C-^", false});
  cases.push_back({"a stack overflow", SIGSEGV, "C-_", false});
#endif
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    workspace.put("GAME.SV1", image);
    std::vector<std::string> command = editorThenStatus();
#ifdef ABORT_ON_KEY
    if (!c.drawn)
      command.insert(command.begin(), {"env", "LD_PRELOAD=" ABORT_ON_KEY});
#endif
    Tmux tmux(80, 25, workspace.dir(), command);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.waitFor("OR PRESS ENTER TO QUIT")) << tmux.screen();
    std::string tty = tmux.format("#{pane_tty}");
    std::vector<std::string> before = support::terminalModes(tty);
    reachEntry(tmux, 1);
    ASSERT_FALSE(HasFatalFailure());
    tmux.keys({"Home"}); // then the name is edited in place
    tmux.type("XY");
    tmux.keys({"Enter", "5"});
    ASSERT_TRUE(tmux.waitUntil([&] {
      ShownLine line = highlighted(tmux);
      return line.reverseFrom == 27 && line.text.substr(26, 2) == "5 ";
    })) << tmux.screen();

    if (c.keys.empty()) {
      pid_t editor = support::childOf(std::stoi(tmux.format("#{pane_pid}")));
      ASSERT_GT(editor, 0);
      ::kill(editor, c.signal);
    } else {
      tmux.keys({c.keys});
    }
    ASSERT_TRUE(tmux.waitFor("ENDED " + std::to_string(128 + c.signal))) << tmux.screen();
    EXPECT_EQ(support::terminalModes(tty), before);
    EXPECT_EQ(support::differences(image.bytes, saved()), "");
    if (!c.drawn)
      continue;
    // The name as entered, the value being entered as it was; below, the shell's report of
    // the signal (if it gives one) and the status.
    int row = lineOf(tmux, "0001 ");
    EXPECT_EQ(trimmed(linesOf(tmux.screen())[row]),
              "0001 XYT GRENADIER BN     87 12 40 03 15 02 06");
    int below = lineOf(tmux, "ENDED") - row;
    EXPECT_TRUE(below == 1 || below == 2) << tmux.screen();
    EXPECT_EQ(highlighted(tmux).reverseFrom, 0);
  }
}

// A terminal too narrow for the unit's line wraps it, so no field could stand over its item: each
// entry is then typed as a line after the field's content, and the values are stored as typed. A
// terminal made too narrow during an entry does the same from there on.
// A notice of arguments that were not used (on standard error) comes after the banner, which
// clears the screen, and before the prompt, on two lines that fit the terminal. An option is shown
// as a name is: its control bytes as glyphs, so that an escape sequence in it (such as one that
// sets the window's title) does not act.
TEST(OnATerminal, ANoticeOfArgumentsNotUsedStandsBelowTheBanner) {
  if (!support::haveTmux())
    GTEST_SKIP() << "tmux is not installed: the editor is not tried on a real terminal";
  struct {
    const char *arguments;
    const char *notice;
  } const cases[] = {
      {"GAME.SV1 GAME.SV2", "tsedit: more than one save file named"},
      {"-x GAME.SV1", "tsedit: unknown option '-x'"},
      {"\"$(printf '%s\\033]0;PWNED\\007' -)\" GAME.SV1",
       "tsedit: unknown option '-\u2190]0;PWNED\u2022'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    support::Workspace workspace;
    Tmux tmux(80, 25, workspace.dir(),
              {"sh", "-c", std::string("\"$0\" ") + c.arguments + "; echo \"ENDED $?\"; exec cat",
               support::editorPath()});
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.waitFor("OR PRESS ENTER TO QUIT")) << tmux.screen();
    std::vector<std::string> lines = linesOf(tmux.screen());
    auto rowOf = [&](std::string_view text) {
      auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.find(text) != std::string::npos;
      });
      return found - lines.begin();
    };
    EXPECT_LT(rowOf("on to fellow Torvaskmeldrins."), rowOf(c.notice));
    EXPECT_EQ(rowOf(c.notice) + 1,
              rowOf("tsedit: none of the arguments was used (see tsedit --help)"));
    EXPECT_LT(rowOf(c.notice) + 1, rowOf("TYPE IN A SAVED FILE")) << tmux.screen();
    EXPECT_EQ(tmux.format("#{pane_title}").find("PWNED"), std::string::npos);
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("ENDED 0")) << tmux.screen();
  }
}

// A name given on the command line stands on the terminal where the same name stands once typed
// at the prompt and echoed, and the dialogue goes on from there as after a typed one.
TEST(OnATerminal, ANameGivenStandsWhereATypedOneStands) {
  if (!support::haveTmux())
    GTEST_SKIP() << "tmux is not installed: the editor is not tried on a real terminal";
  support::Workspace workspace;
  const std::string script = "\"$0\" \"$@\"; echo \"ENDED $?\"; exec cat";
  Tmux given(80, 25, workspace.dir(), {"sh", "-c", script, support::editorPath(), "NOPE.SV9"});
  Tmux typed(80, 25, workspace.dir(), {"sh", "-c", script, support::editorPath()});
  ASSERT_TRUE(given.started() && typed.started());
  ASSERT_TRUE(typed.waitFor("OR PRESS ENTER TO QUIT")) << typed.screen();
  typed.line("NOPE.SV9");
  auto askedAgain = [](Tmux &tmux) {
    return tmux.waitUntil([&] {
      std::string screen = tmux.screen();
      std::size_t found = screen.find("TRY AGAIN");
      return found != std::string::npos &&
             screen.find("OR PRESS ENTER TO QUIT", found) != std::string::npos;
    });
  };
  ASSERT_TRUE(askedAgain(given)) << given.screen();
  ASSERT_TRUE(askedAgain(typed)) << typed.screen();
  // Up to the name, line for line; then the name given is shown whole in the message, where a
  // typed one is shown padded to its field (which wraps here).
  std::vector<std::string> givenLines = linesOf(given.screen());
  std::vector<std::string> typedLines = linesOf(typed.screen());
  auto name = std::find(givenLines.begin(), givenLines.end(), "NOPE.SV9");
  ASSERT_NE(name, givenLines.end()) << given.screen();
  std::size_t through = static_cast<std::size_t>(name - givenLines.begin()) + 1;
  ASSERT_GE(typedLines.size(), through + 1);
  EXPECT_EQ(std::vector<std::string>(givenLines.begin(), givenLines.begin() + through),
            std::vector<std::string>(typedLines.begin(), typedLines.begin() + through));
  EXPECT_EQ(trimmed(givenLines[through]), "CANNOT FIND FILE NOPE.SV9 TRY AGAIN");
  EXPECT_EQ(trimmed(typedLines[through]), "CANNOT FIND FILE NOPE.SV9");
  for (Tmux *tmux : {&given, &typed}) {
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->waitFor("ENDED 255")) << tmux->screen();
  }
}

// The same answers, typed into the fields on a terminal and piped as lines, store the same units:
// a name typed over a longer one leaves nothing of it, one digit over two is that digit, and Enter
// alone keeps what the field held.
TEST(SameAnswers, ATerminalStoresWhatPipedLinesStore) {
  namespace same = support::sameanswers;
  if (!support::haveTmux())
    GTEST_SKIP() << "tmux is not installed: the editor is not tried on a real terminal";
  support::Workspace piped;
  support::Workspace typed;
  piped.put("GAME.SV1", same::image(false));
  typed.put("GAME.SV1", same::image(false));
  EXPECT_EQ(support::run(piped, same::piped()).exitCode, 0);
  {
    Tmux tmux(80, 25, typed.dir(), editorThenStatus());
    ASSERT_TRUE(tmux.started());
    std::string failure;
    ASSERT_TRUE(same::type(tmux, failure)) << failure;
    tmux.line("9");
    ASSERT_TRUE(tmux.waitFor("ENDED 0")) << tmux.screen();
  }
  const Bytes expected = same::image(true).bytes;
  for (const same::Case &c : same::cases) {
    EXPECT_EQ(same::record(piped.get("GAME.SV1"), c.unit), same::record(expected, c.unit))
        << "piped: " << c.what;
    EXPECT_EQ(same::record(typed.get("GAME.SV1"), c.unit), same::record(expected, c.unit))
        << "typed: " << c.what;
  }
  EXPECT_EQ(support::differences(expected, typed.get("GAME.SV1")), "");
}

TEST_F(OnTerminal, ANarrowTerminalTakesEachFieldAsATypedLine) {
  for (bool narrowed : {false, true}) {
    SCOPED_TRACE(narrowed ? "narrowed during the entry" : "narrow from the start");
    workspace.put("GAME.SV1", image);
    Tmux tmux(narrowed ? 80 : 40, 25, workspace.dir(), editorThenStatus());
    ASSERT_TRUE(tmux.started());
    auto lastLine = [&] {
      std::vector<std::string> lines = linesOf(tmux.screen());
      std::size_t last = lines.size();
      while (last > 0 && trimmed(lines[last - 1]).empty())
        --last;
      return last == 0 ? std::string() : trimmed(lines[last - 1]);
    };
    if (narrowed) {
      reachEntry(tmux, 1);
      ASSERT_FALSE(HasFatalFailure());
      tmux.tmux({"resize-window", "-x", "40"});
    } else {
      ASSERT_TRUE(tmux.waitFor("OR PRESS ENTER TO QUIT")) << tmux.screen();
      tmux.line("GAME.SV1");
      ASSERT_TRUE(tmux.waitFor("9-QUIT")) << tmux.screen();
      tmux.line("5");
      ASSERT_TRUE(tmux.waitFor("0=EXIT")) << tmux.screen();
      tmux.line("1");
    }
    ASSERT_TRUE(tmux.waitUntil([&] { return lastLine() == "1ST GRENADIER BN"; })) << tmux.screen();
    EXPECT_EQ(highlighted(tmux).reverseFrom, 0) << tmux.screen();
    tmux.line("PANZER");
    ASSERT_TRUE(tmux.waitUntil([&] { return lastLine() == "87"; })) << tmux.screen();
    for (const char *value : {"9", "34", "", "", "", "", "65"})
      tmux.line(value);
    ASSERT_TRUE(tmux.waitFor("UNIT CHANGED")) << tmux.screen();
    tmux.line("0");
    ASSERT_TRUE(tmux.waitFor("9-QUIT")) << tmux.screen();
    tmux.line("9");
    ASSERT_TRUE(tmux.waitFor("ENDED 0")) << tmux.screen();
    saveimage::Image expected = image;
    expected.unit(Side::axis, 1, Unit{"PANZER", 9, 34, 40, 3, 15, 2, 65, 50});
    EXPECT_EQ(support::differences(expected.bytes, saved()), "");
  }
}

TEST_F(OnTerminal, FileErrorStopRestoresTheTerminal) {
  saveimage::Image tooShort(10000); // the header is there, the rosters are not
  tooShort.title("TOO SHORT").turn(4).prestige(500);
  workspace.put("GAME.SV1", tooShort);
  Tmux tmux(80, 25, workspace.dir(), editorThenStatus());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.waitFor("OR PRESS ENTER TO QUIT")) << tmux.screen();
  tmux.line("GAME.SV1");
  ASSERT_TRUE(tmux.waitFor("9-QUIT")) << tmux.screen();
  tmux.line("5");
  ASSERT_TRUE(tmux.waitFor("0=EXIT")) << tmux.screen();
  tmux.line("1");
  ASSERT_TRUE(tmux.waitFor("ENDED 255")) << tmux.screen();
  EXPECT_NE(tmux.screen().find("ERROR READING FILE"), std::string::npos);
  expectLineMode(tmux.format("#{pane_tty}"));
}

// Ctrl-Z in an entry hands the terminal back to the shell; fg brings the field back, with what
// had been typed, and editing goes on from there.
TEST_F(OnTerminal, SuspendedEntryResumesWithFg) {
  Tmux tmux(80, 25, workspace.dir(), interactiveShell);
  startFromShell(tmux);
  ASSERT_FALSE(HasFatalFailure());
  tmux.keys({"Home"}); // then the name is edited in place
  tmux.type("AB");
  ASSERT_TRUE(tmux.waitUntil([&] { return highlighted(tmux).text.find("0001 ABT") == 0; }))
      << tmux.screen();

  tmux.keys({"C-z"});
  ASSERT_TRUE(tmux.waitFor("Stopped")) << tmux.screen();
  EXPECT_EQ(highlighted(tmux).reverseFrom, 0);
  tmux.line("fg");
  ASSERT_TRUE(tmux.waitUntil([&] {
    ShownLine line = highlighted(tmux);
    return line.reverseFrom == 6 && line.text.substr(5, 16) == "ABT GRENADIER BN";
  })) << tmux.screen();
  // Keys come one by one and unechoed again; the unit's whole line stands again below what the
  // shell wrote, the field over its name and the cursor after what had been typed.
  std::vector<std::string> modes = support::terminalModes(tmux.tty());
  for (const char *mode : {"-icanon", "-echo"}) {
    EXPECT_NE(std::find(modes.begin(), modes.end(), mode), modes.end()) << mode;
  }
  int row = highlightedRow(tmux);
  EXPECT_EQ(trimmed(highlighted(tmux).text), "0001 ABT GRENADIER BN     87 12 40 03 15 02 06")
      << tmux.screen();
  EXPECT_GT(row, lineOf(tmux, "$ fg")) << tmux.screen();
  EXPECT_EQ(linesHolding(tmux, "0001 ", lineOf(tmux, "$ fg")), 1) << tmux.screen();
  EXPECT_EQ(tmux.cursor(), std::make_pair(8, row));

  tmux.type("CD");
  tmux.keys({"Enter", "Enter", "Enter", "Enter", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_TRUE(tmux.waitFor("UNIT CHANGED")) << tmux.screen();
  saveimage::Image expected = image;
  expected.unit(Side::axis, 1, Unit{"ABCDGRENADIER BN", 87, 12, 40, 3, 15, 2, 6, 50});
  EXPECT_EQ(support::differences(expected.bytes, saved()), "");
}

// Stopped by another program (kill -STOP) in an entry, the editor cannot put the terminal back
// first; the shell leaves it cooked and echoing. Continued by fg, the editor takes its modes back
// and draws the field again, and the keys edit the field as before.
TEST_F(OnTerminal, AnEntryStoppedByAnotherProgramGoesOnWithItsModes) {
  Tmux tmux(80, 25, workspace.dir(), interactiveShell);
  startFromShell(tmux);
  ASSERT_FALSE(HasFatalFailure());
  tmux.keys({"Enter"}); // the name as it is; on to ST
  ASSERT_TRUE(tmux.waitUntil([&] { return highlighted(tmux).reverseFrom == 27; })) << tmux.screen();
  pid_t editor = support::childOf(std::stoi(tmux.format("#{pane_pid}")));
  ASSERT_GT(editor, 0);

  ::kill(editor, SIGSTOP);
  ASSERT_TRUE(tmux.waitFor("Stopped")) << tmux.screen();
  tmux.line("fg");
  auto raw = [&] {
    std::vector<std::string> modes = support::terminalModes(tmux.tty());
    return std::find(modes.begin(), modes.end(), "-icanon") != modes.end() &&
           std::find(modes.begin(), modes.end(), "-echo") != modes.end();
  };
  ASSERT_TRUE(tmux.waitUntil([&] { return raw() && highlighted(tmux).reverseFrom == 27; }))
      << tmux.screen();
  EXPECT_GT(highlightedRow(tmux), lineOf(tmux, "$ fg")) << tmux.screen();
  EXPECT_EQ(linesHolding(tmux, "0001 ", lineOf(tmux, "$ fg")), 1) << tmux.screen();

  tmux.type("5");
  tmux.keys({"Enter", "Enter", "Enter", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_TRUE(tmux.waitFor("UNIT CHANGED")) << tmux.screen();
  saveimage::Image expected = image;
  expected.unit(Side::axis, 1, Unit{"1ST GRENADIER BN", 5, 12, 40, 3, 15, 2, 6, 50});
  EXPECT_EQ(support::differences(expected.bytes, saved()), "");
}

// An entry whose redraw waits for a terminal stopped as with Ctrl-S: a signal ends the run at
// once, by that signal, however many more come; nothing is written, and once the terminal goes
// on again its modes are as they were.
TEST_F(OnTerminal, ASignalWhileAnEntryWaitsForTheTerminalEndsTheRunAtOnce) {
  Tmux tmux(80, 25, workspace.dir(), editorThenStatus());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.waitFor("OR PRESS ENTER TO QUIT")) << tmux.screen();
  std::string tty = tmux.tty();
  std::vector<std::string> before = support::terminalModes(tty);
  reachEntry(tmux, 1);
  ASSERT_FALSE(HasFatalFailure());
  pid_t editor = support::childOf(std::stoi(tmux.format("#{pane_pid}")));
  ASSERT_GT(editor, 0);
  {
    support::StoppedOutput stopped(tty);
    ASSERT_TRUE(stopped.stopped());
    tmux.type("X"); // its redraw waits for the terminal
    EXPECT_TRUE(support::waitsWithoutSpinning(editor));
    for (int i = 0; i < 3; ++i)
      ::kill(editor, SIGTERM);
    EXPECT_TRUE(tmux.waitUntil([&] { return ::kill(editor, 0) != 0; })) << "still running";
  }
  ASSERT_TRUE(tmux.waitFor("ENDED 143")) << tmux.screen();
  EXPECT_EQ(support::terminalModes(tty), before);
  EXPECT_EQ(support::differences(image.bytes, saved()), "");
}

// Started in the background of a shell that stops a background job's output (stty tostop), the
// editor takes the terminal's modes when it starts: the shell's own line editor's. Brought to the
// foreground with fg, it takes them again as fg leaves them: the typed name is echoed, Enter ends
// it, and the run goes on as if started in the foreground, entries included.
TEST_F(OnTerminal, StartedInTheBackgroundItTakesTheModesThatFgGivesIt) {
  Tmux tmux(80, 25, workspace.dir(), interactiveShell);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.waitFor("$")) << tmux.screen();
  tmux.line("stty tostop; " + support::editorPath() + " &");
  // Its first output stops it; the shell tells at its next prompt.
  ASSERT_TRUE(tmux.waitUntil([&] {
    tmux.line("");
    return tmux.screen().find("Stopped") != std::string::npos;
  })) << tmux.screen();
  tmux.line("fg");
  ASSERT_TRUE(tmux.waitFor("OR PRESS ENTER TO QUIT")) << tmux.screen();
  tmux.type("GAME.SV1");
  ASSERT_TRUE(tmux.waitFor("GAME.SV1")) << "the name is not echoed: " << tmux.screen();
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.waitFor("9-QUIT")) << tmux.screen();
  tmux.line("5");
  ASSERT_TRUE(tmux.waitFor("0=EXIT")) << tmux.screen();
  tmux.line("1");
  ASSERT_TRUE(tmux.waitUntil([&] { return highlighted(tmux).reverseFrom == 6; })) << tmux.screen();
  std::vector<std::string> modes = support::terminalModes(tmux.tty());
  for (const char *mode : {"-icanon", "-echo"})
    EXPECT_NE(std::find(modes.begin(), modes.end(), mode), modes.end()) << mode;
  tmux.type("FG");
  tmux.keys({"Enter", "Enter", "Enter", "Enter", "Enter", "Enter", "Enter", "Enter"});
  ASSERT_TRUE(tmux.waitFor("UNIT CHANGED")) << tmux.screen();
  expectLineMode(tmux.tty()); // the next question is a typed line again
  tmux.line("0");
  ASSERT_TRUE(tmux.waitFor("9-QUIT")) << tmux.screen();
  tmux.line("9");
  ASSERT_TRUE(tmux.waitUntil([&] {
    return tmux.screen().rfind('$') > tmux.screen().rfind("9-QUIT");
  })) << tmux.screen();
  saveimage::Image expected = image;
  expected.unit(Side::axis, 1, Unit{"FG", 87, 12, 40, 3, 15, 2, 6, 50});
  EXPECT_EQ(support::differences(expected.bytes, saved()), "");
}

// A key's escape sequence that reaches the editor in two reads, ESC and then "[C", is still one
// key: Right moves the cursor, and nothing of the sequence is typed into the field.
TEST(TerminalKeys, ASequenceSplitAcrossTwoReadsIsOneKey) {
  support::Workspace workspace;
  saveimage::Image image = saveimage::build(
      {.seed = 12,
       .title = "SPLIT KEYS",
       .units = {{Side::axis, 1, {"1ST GRENADIER BN", 87, 12, 40, 3, 15, 2, 6, 50}}}});
  workspace.put("GAME.SV1", image);

  support::Options options;
  options.console = support::Console::pseudoTerminal;
  support::Process editor(workspace, options);
  editor.waitFor("OR PRESS ENTER TO QUIT");
  editor.send("GAME.SV1\r");
  editor.waitFor("9-QUIT");
  editor.send("5\r");
  editor.waitFor("0=EXIT");
  editor.send("1\r");
  editor.waitFor("\x1b[7m1ST GRENADIER BN");
  // ESC alone, and the rest only once the editor has read it.
  std::uint64_t before = editor.bytesRead();
  editor.send("\x1b");
  for (auto deadline = Clock::now() + patience;
       editor.bytesRead() == before && Clock::now() < deadline;)
    std::this_thread::yield();
  EXPECT_GT(editor.bytesRead(), before) << "the editor never read the ESC";
  editor.send("[CX\r\r\r\r\r\r\r\r");
  editor.waitFor("UNIT CHANGED");
  editor.send("0\r");
  editor.waitFor("9-QUIT");
  support::Outcome outcome = editor.finish("9\r");
  EXPECT_EQ(outcome.exitCode, 0);

  saveimage::Image expected = image;
  expected.unit(Side::axis, 1, Unit{"1XT GRENADIER BN", 87, 12, 40, 3, 15, 2, 6, 50});
  EXPECT_EQ(support::differences(expected.bytes, workspace.get("GAME.SV1")), "");
}

} // namespace
