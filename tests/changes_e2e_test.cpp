// tsedit --changes OLD NEW end to end: what differs between two saves, in the menu's and the
// listing's lines, on standard output; the file errors on standard error; the exit code as cmp
// and diff give it; no file made or changed. The same tables run against tsedit.exe under wine,
// whose lines end with CR LF.
#include "editor_test.h"
#include "support.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace support;
using saveimage::Image;
using saveimage::Side;

#ifdef TSEDIT_WINDOWS_BUILD
constexpr bool onWindows = true;
const std::string eol = "\r\n";
#else
constexpr bool onWindows = false;
const std::string eol = "\n";
#endif

// Lines as a command's output has them on the platform.
std::string lines(const std::vector<std::string> &texts) {
  std::string out;
  for (const std::string &text : texts)
    out += text + eol;
  return out;
}

const std::string backup = "GAME.SV1.20261225-163100.BAK";
const std::string save = "GAME.SV1";
const std::vector<std::string> names = {"- " + backup, "+ " + save};
const std::string header = "  #### NAME                 ST AM EN SR EX KI TR";

Image base() {
  return saveimage::build(
      {.seed = 35,
       .title = "DEMO CAMPAIGN THE VALLEY OF KOLVIK, SPRING",
       .turn = 7,
       .prestige = 1250,
       .emptyRosters = true,
       .units = {{Side::axis, 12, {"SUPPLY COLUMN", 40, 30, 50, 0, 2, 0, 2, 50}},
                 {Side::axis, 16, {"PANZER COY A", 90, 22, 38, 10, 26, 15, 12, 50}},
                 {Side::axis, 21, {"SKI PATROL", 44, 7, 65, 11, 19, 3, 9, 60}},
                 {Side::axis, 35, {"RESERVE BN", 95, 10, 20, 2, 1, 0, 4, 70}},
                 {Side::allies, 3, {"1ST RIFLES", 70, 10, 20, 30, 40, 50, 60, 33}}}});
}

using Change = std::function<void(Image &)>;
void none(Image & /*image*/) {}

// A session's changes against the backup made before them: the turn and the prestige, a unit
// renamed, one destroyed, and bytes of two records that no column shows.
void aSession(Image &image) {
  image.turn(9).prestige(2000);
  image.unit(Side::axis, 12, {"FUEL DEPOT", 40, 30, 50, 0, 2, 0, 2, 50});
  image.record(Side::axis, 16)[saveimage::at::st] = 100; // destroyed
  image.record(Side::axis, 21)[22] += 1;                 // bytes that no column shows
  image.record(Side::axis, 35)[0] += 1;
}

std::uint8_t &byteOf(Image &image, Side side, int n, std::size_t at) {
  return image.record(side, n)[at];
}

// What a run gave: its standard output and error, and its exit code.
struct Report {
  std::string out;
  std::string err;
  int exitCode = -1;
};

// How the program's standard output is given to it.
enum class Output : std::uint8_t { pipe, file, full, closed, noReader, terminal };

class Changes : public EditorTest {
protected:
  Workspace workspace; // the saves, and the folder the program runs in
  Workspace logs;      // what it writes, kept out of the folder compared

  // Runs tsedit with the arguments; every file in its folder is the same afterwards.
  Report changes(const std::vector<std::string> &arguments, Output output = Output::pipe) {
    const std::string err = "2>'" + logs.path("stderr") + "'";
    const std::string fifo = logs.path("fifo");
    Options options;
    std::string redirect;
    switch (output) {
    case Output::pipe:
      break;
    case Output::file:
      redirect = ">'" + logs.path("stdout") + "'";
      break;
    case Output::full:
      redirect = ">/dev/full";
      break;
    case Output::closed:
      options.closed = {1};
      break;
    case Output::terminal: // a pseudo-terminal: the bytes it gets, its line ends made CR LF
      options.console = Console::pseudoTerminal;
      break;
    case Output::noReader: // a pipe whose only reader has gone before the program starts
      if (!logs.exists("fifo"))
        logs.fifo("fifo");
      redirect = "3<>'" + fifo + "' 4>'" + fifo + "' 3<&- >&4 4>&-";
      break;
    }
    options.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" " + redirect + " " + err};
    options.command = {editorPath()};
    options.command.insert(options.command.end(), arguments.begin(), arguments.end());
    std::map<std::string, Bytes> before = workspace.files();
    Outcome outcome = run(workspace, "", options);
    EXPECT_TRUE(workspace.files() == before) << "a file was made or changed";
    std::string out = output == Output::file ? logs.text("stdout") : outcome.output;
    return {out, logs.text("stderr"), outcome.exitCode};
  }

  // The two saves, the base with changes made to each.
  void put(const Change &old, const Change &now) {
    Image before = base();
    old(before);
    workspace.put(backup, before);
    Image after = base();
    now(after);
    workspace.put(save, after);
  }
};

// Each case: the changes made to the two saves, and the report, line by line. An empty report
// is exit code 0; any line, exit code 1.
TEST_F(Changes, TheReportShowsWhatDiffersInTheListingsColumns) {
  struct {
    const char *what;
    Change old, now;
    std::vector<std::string> report;
  } const cases[] = {
      {"identical files", none, none, {}},
      {"a session: the turn, the prestige, a name, a unit destroyed, bytes no column shows",
       none,
       aSession,
       {names[0], names[1], "- TURN #  :07", "+ TURN #  :09", "- PRESTEGE:01250",
        "+ PRESTEGE:02000", "AXIS", header, "- 0012 SUPPLY COLUMN        40 30 50 00 02 00 02",
        "+ 0012 FUEL DEPOT           40 30 50 00 02 00 02",
        "- 0016 PANZER COY A         90 22 38 10 26 15 12", "+ 0016 PANZER COY A         DESTORYED",
        "OTHER BYTES DIFFER: 0021 0035"}},
      {"the same session read backwards",
       aSession,
       none,
       {names[0], names[1], "- TURN #  :09", "+ TURN #  :07", "- PRESTEGE:02000",
        "+ PRESTEGE:01250", "AXIS", header, "- 0012 FUEL DEPOT           40 30 50 00 02 00 02",
        "+ 0012 SUPPLY COLUMN        40 30 50 00 02 00 02", "- 0016 PANZER COY A         DESTORYED",
        "+ 0016 PANZER COY A         90 22 38 10 26 15 12", "OTHER BYTES DIFFER: 0021 0035"}},
      {"the turn only: the records are the same",
       none,
       [](Image &i) { i.turn(9); },
       {names[0], names[1], "- TURN #  :07", "+ TURN #  :09"}},
      {"the prestige only",
       none,
       [](Image &i) { i.prestige(65535); },
       {names[0], names[1], "- PRESTEGE:01250", "+ PRESTEGE:65535"}},
      {"the title: both lines of each, without trailing spaces",
       none,
       [](Image &i) { i.title("OPERATION WINTER"); },
       {names[0], names[1], "- DEMO CAMPAIGN", "- THE VALLEY OF KOLVIK, SPRING", "+ OPERATION WINT",
        "+ ER"}},
      {"a title of spaces: the mark alone",
       none,
       [](Image &i) { i.title(""); },
       {names[0], names[1], "- DEMO CAMPAIGN", "- THE VALLEY OF KOLVIK, SPRING", "+", "+"}},
      {"one unit's strength",
       none,
       [](Image &i) { byteOf(i, Side::axis, 12, 32) = 39; },
       {names[0], names[1], "AXIS", header, "- 0012 SUPPLY COLUMN        40 30 50 00 02 00 02",
        "+ 0012 SUPPLY COLUMN        39 30 50 00 02 00 02"}},
      {"turn 0 in one file: its lines show the other strength",
       none,
       [](Image &i) {
         i.turn(0);
         byteOf(i, Side::axis, 12, saveimage::at::am) = 31;
       },
       {names[0], names[1], "- TURN #  :07", "+ TURN #  :00", "AXIS", header,
        "- 0012 SUPPLY COLUMN        40 30 50 00 02 00 02",
        "+ 0012 SUPPLY COLUMN        50 31 50 00 02 00 02"}},
      {"a value of 150 against 50, and the strength byte not in use",
       none,
       [](Image &i) {
         byteOf(i, Side::axis, 12, saveimage::at::en) = 150;
         byteOf(i, Side::axis, 16, saveimage::at::st0) = 99;
       },
       {names[0], names[1], "AXIS", header, "OTHER BYTES DIFFER: 0012 0016"}},
      {"a name's bytes after its first NUL",
       none,
       [](Image &i) { byteOf(i, Side::axis, 21, saveimage::at::name + 15) = 'X'; },
       {names[0], names[1], "AXIS", header, "OTHER BYTES DIFFER: 0021"}},
      {"a place empty in both files, its other bytes changed",
       none,
       [](Image &i) {
         for (std::size_t at = 2; at < saveimage::recordSize; ++at)
           byteOf(i, Side::axis, 50, at) ^= 0x5A;
       },
       {}},
      {"a unit added in an empty place, another emptied",
       none,
       [](Image &i) {
         i.unit(Side::axis, 40, {"NEW UNIT", 10, 20, 30, 40, 50, 60, 70, 80});
         byteOf(i, Side::axis, 35, saveimage::at::name) = '\x05';
       },
       {names[0], names[1], "AXIS", header, "- 0035 RESERVE BN           95 10 20 02 01 00 04",
        "+ 0040 NEW UNIT             10 20 30 40 50 60 70"}},
      {"a byte outside every item compared",
       none,
       [](Image &i) {
         i.bytes[100] ^= 1;
         i.bytes[i.bytes.size() - 1] ^= 1;
         i.bytes[i.bytes.size() - 4133] ^= 1;
       },
       {}},
      {"both sides, axis first",
       none,
       [](Image &i) {
         byteOf(i, Side::allies, 3, saveimage::at::ki) = 51;
         byteOf(i, Side::axis, 35, saveimage::at::tr) = 5;
       },
       {names[0], names[1], "AXIS", header, "- 0035 RESERVE BN           95 10 20 02 01 00 04",
        "+ 0035 RESERVE BN           95 10 20 02 01 00 05", "ALLIES", header,
        "- 0003 1ST RIFLES           70 10 20 30 40 50 60",
        "+ 0003 1ST RIFLES           70 10 20 30 40 51 60"}},
      {"files of different lengths, each read from its own end",
       none,
       [](Image &i) {
         i.bytes.insert(i.bytes.begin() + 45, 1000, 0x55);
         i.bytes[i.bytes.size() - 4134] = 8;
       },
       {names[0], names[1], "- TURN #  :07", "+ TURN #  :08"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    put(c.old, c.now);
    Report report = changes({"--changes", backup, save});
    EXPECT_EQ(report.out, lines(c.report));
    EXPECT_EQ(report.err, "");
    EXPECT_EQ(report.exitCode, c.report.empty() ? 0 : 1);
  }
}

// Places whose lines are the same, though their bytes are not, are named after the side's other
// lines, twelve to a line, so that no line passes 80 characters.
TEST_F(Changes, OtherBytesAreNamedInLinesOfAtMost80Characters) {
  put(none, [](Image &i) {
    for (int n = 1; n <= 30; ++n)
      i.unit(Side::allies, n, {"SAME", 50, 1, 2, 3, 4, 5, 6, 7});
  });
  Image old = base();
  for (int n = 1; n <= 30; ++n)
    old.unit(Side::allies, n, {"SAME", 50, 1, 2, 3, 4, 5, 6, 8});
  workspace.put(backup, old);
  Report report = changes({"--changes", backup, save});
  std::string numbers[3];
  for (int n = 1; n <= 30; ++n) {
    std::string four = std::to_string(10000 + n).substr(1);
    numbers[(n - 1) / 12] += " " + four;
  }
  EXPECT_EQ(report.out,
            lines({names[0], names[1], "ALLIES", header, "OTHER BYTES DIFFER:" + numbers[0],
                   "OTHER BYTES DIFFER:" + numbers[1], "OTHER BYTES DIFFER:" + numbers[2]}));
  EXPECT_EQ(("OTHER BYTES DIFFER:" + numbers[0]).size(), 79U);
  EXPECT_EQ(report.exitCode, 1);
}

// A file that cannot be read: the dialogue's own report on standard error, nothing on standard
// output, exit code 2, whichever of the two it is.
TEST_F(Changes, AFileThatCannotBeReadIsReportedOnStandardError) {
  put(none, aSession);
  workspace.folder("SAVES");
  Image shortOne = base();
  shortOne.bytes.erase(shortOne.bytes.begin(), shortOne.bytes.end() - 24005);
  workspace.put("SHORT.SV1", shortOne);
  workspace.put("TINY.SV1", Bytes(44, 'T'));
  Image justLongEnough = base();
  justLongEnough.bytes.erase(justLongEnough.bytes.begin(), justLongEnough.bytes.end() - 24006);
  workspace.put("EXACT.SV1", justLongEnough);
  struct {
    const char *what;
    std::vector<std::string> arguments;
    std::vector<std::string> err;
  } const cases[] = {
      {"a missing file", {"--changes", backup, "NOPE.SV1"}, {"CANNOT FIND FILE NOPE.SV1"}},
      {"a missing folder", {"--changes", "NO/GAME.SV1", save}, {"CANNOT FIND FILE NO/GAME.SV1"}},
      {"a folder",
       {"--changes", "SAVES", save},
       {"ERROR OPENING FILE SAVES", "FILE STATUS IS: +4613"}},
      {"a file too short to hold axis unit 1",
       {"--changes", backup, "SHORT.SV1"},
       {"ERROR READING FILE SHORT.SV1", "FILE STATUS IS: +4610"}},
      {"a file too short to hold the title",
       {"--changes", "TINY.SV1", save},
       {"ERROR READING FILE TINY.SV1", "FILE STATUS IS: +4610"}},
      {"both missing: the first is reported",
       {"--changes", "NOPE1.SV1", "NOPE2.SV1"},
       {"CANNOT FIND FILE NOPE1.SV1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Report report = changes(c.arguments);
    EXPECT_EQ(report.out, "");
    EXPECT_EQ(report.err, lines(c.err));
    EXPECT_EQ(report.exitCode, 2);
  }
  Report exact = changes({"--changes", "EXACT.SV1", "EXACT.SV1"});
  EXPECT_EQ(exact.out + exact.err, "") << "24006 bytes hold every record";
  EXPECT_EQ(exact.exitCode, 0);
}

// --help and --version answer as always; any other option, or another count of names than two,
// is refused without a dialogue. Before --, options stand anywhere; after it, every argument is a
// name.
TEST_F(Changes, ArgumentsOtherThanTwoNamesAreRefused) {
  put(none, aSession);
  workspace.put("-OLD.SV1", base());
  const std::vector<std::string> refusal = {
      "tsedit: --changes takes two save files: tsedit --changes OLD NEW"};
  struct {
    const char *what;
    std::vector<std::string> arguments;
    std::vector<std::string> err;
    std::vector<std::string> named; // the report's first lines, the files it compared
    int exitCode;
  } const cases[] = {
      {"no name", {"--changes"}, refusal, {}, 2},
      {"one name", {"--changes", save}, refusal, {}, 2},
      {"three names", {"--changes", backup, save, save}, refusal, {}, 2},
      {"another option", {"--changes", "--no-backup", backup, save}, refusal, {}, 2},
      {"an unknown option first", {"-x", "--changes", backup, save}, refusal, {}, 2},
      {"a third name after --", {"--changes", backup, save, "--", "--help"}, refusal, {}, 2},
      {"-- before a name that begins with -",
       {"--changes", "--", "-OLD.SV1", save},
       {},
       {"- -OLD.SV1", "+ " + save},
       1},
      {"the option after the first name", {backup, "--changes", save}, {}, names, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Report report = changes(c.arguments);
    EXPECT_EQ(report.err, lines(c.err));
    EXPECT_EQ(report.exitCode, c.exitCode);
    if (c.exitCode == 2) {
      EXPECT_EQ(report.out, "");
    } else {
      EXPECT_TRUE(report.out.starts_with(lines(c.named))) << report.out;
    }
  }
  Report help = changes({"--changes", backup, save, "--help"});
  EXPECT_TRUE(help.out.starts_with("Usage: tsedit [--no-backup] [--] [SAVE-FILE]\n")) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.exitCode, 0);
  Report version = changes({"--version", "--changes"});
  EXPECT_TRUE(version.out.starts_with("tsedit ")) << version.out;
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.exitCode, 0);
}

// The report is made whole before it goes out; where it cannot go out, the exit code is 2, and a
// report without a line has nothing to write.
TEST_F(Changes, AReportThatCannotBeWrittenEndsWithExitCode2) {
  struct {
    const char *what;
    Output output;
  } const environments[] = {
      {"a file", Output::file},
      {"a full disk", Output::full},
      {"standard output closed", Output::closed},
      {"a pipe without a reader", Output::noReader},
  };
  put(none, aSession);
  Report reference = changes({"--changes", backup, save});
  ASSERT_EQ(reference.exitCode, 1);
  for (const auto &environment : environments) {
    SCOPED_TRACE(environment.what);
    bool takes = environment.output == Output::file;
    put(none, aSession);
    Report differs = changes({"--changes", backup, save}, environment.output);
    EXPECT_EQ(differs.exitCode, takes ? 1 : 2);
    EXPECT_EQ(differs.err, "");
    if (takes) {
      EXPECT_EQ(differs.out, reference.out);
    }
    put(none, none);
    Report same = changes({"--changes", backup, save}, environment.output);
    EXPECT_EQ(same.exitCode, 0);
    EXPECT_EQ(same.out + same.err, "");
  }
}

// The game or another tsedit may hold the save: the report only reads, and takes no lock, so on
// Linux it reads a save that a session holds. On Windows that session's open shares nothing:
// +4657.
TEST_F(Changes, ASaveThatAnotherTsEditHolds) {
  put(none, aSession);
  Report alone = changes({"--changes", backup, save});
  Options session;
  session.command = {editorPath(), save};
  Process editor(workspace, session);
  editor.waitFor("9-QUIT");
  Report held = changes({"--changes", backup, save});
  if (onWindows) {
    EXPECT_EQ(held.out, "");
    EXPECT_EQ(held.err, lines({"ERROR OPENING FILE " + save, "FILE STATUS IS: +4657"}));
    EXPECT_EQ(held.exitCode, 2);
  } else {
    EXPECT_EQ(held.out, alone.out);
    EXPECT_EQ(held.err, "");
    EXPECT_EQ(held.exitCode, 1);
  }
  Outcome ended = editor.finish("9\n");
  EXPECT_EQ(ended.exitCode, 0);
}

// On a terminal the report's text is shown as the listing shows it on the screen: a unit's name
// and the title as code page 437 glyphs (a control code too, so that none acts on the terminal),
// a file's name as the system's text (UTF-8 as it is); in a pipe, every byte as it is. Under wine,
// on wine's console in a tmux window, where the program is alone on its console and waits for
// Enter at its end.
TEST_F(Changes, OnATerminalTextIsShownAsGlyphs) {
  const std::string named = "G\xc3\x89.SV1"; // GÉ.SV1
  put(none, none);
  Image changed = base();
  changed.title("CAF\x90 \x01");
  changed.unit(Side::axis, 12, {"K\x99LN\x07", 40, 30, 50, 0, 2, 0, 2, 50});
  workspace.put(named, changed);
  auto report = [&](const std::string &title, const std::string &name) {
    return std::vector<std::string>{"- " + backup,
                                    "+ " + named,
                                    "- DEMO CAMPAIGN",
                                    "- THE VALLEY OF KOLVIK, SPRING",
                                    "+ " + title,
                                    "+",
                                    "AXIS",
                                    header,
                                    "- 0012 SUPPLY COLUMN        40 30 50 00 02 00 02",
                                    "+ 0012 " + name + "                40 30 50 00 02 00 02"};
  };
  const std::vector<std::string> bytes = report("CAF\x90 \x01", "K\x99LN\x07");
  const std::vector<std::string> glyphs =
      report("CAF\xc3\x89 \xe2\x98\xba", "K\xc3\x96LN\xe2\x80\xa2"); // CAFÉ ☺, KÖLN•
  const std::vector<std::string> arguments = {"--changes", backup, named};
  Report piped = changes(arguments);
  EXPECT_EQ(piped.out, lines(bytes));
  EXPECT_EQ(piped.exitCode, 1);
  if (!onWindows) {
    Report shown = changes(arguments, Output::terminal);
    std::string expected;
    for (const std::string &line : glyphs)
      expected += line + "\r\n";
    EXPECT_EQ(shown.out, expected);
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown.exitCode, 1);
    return;
  }
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Options options;
  options.console = Console::terminal;
  options.command = {editorPath()};
  options.command.insert(options.command.end(), arguments.begin(), arguments.end());
  Process editor(workspace, options);
  Terminal &window = *editor.terminal();
  ASSERT_TRUE(window.waitFor("PRESS ENTER TO CLOSE THIS WINDOW")) << window.screen();
  std::vector<std::string> shown;
  for (const std::string &line : linesOf(window.screen())) {
    if (line.starts_with("PRESS ENTER"))
      break;
    if (!shown.empty() || line.starts_with("- "))
      shown.push_back(trimmed(line));
  }
  EXPECT_EQ(shown, glyphs);
  // Wine's console takes Enter as a key once it has the terminal's modes.
  ASSERT_TRUE(window.waitUntil([&] {
    std::vector<std::string> modes = terminalModes(window.tty());
    return std::count(modes.begin(), modes.end(), "-icanon") == 1 &&
           std::count(modes.begin(), modes.end(), "-echo") == 1;
  }));
  window.keys({"Enter"});
  EXPECT_EQ(editor.finish().exitCode, 1);
}

} // namespace
