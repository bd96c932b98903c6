// The environments a user starts the editor in, crossed with the dialogues that matter: pipes,
// closed standard descriptors, a terminal for the output only, another program changing the save
// file between two answers, listing targets that are pipes or terminals, a full disk. For each,
// the screen, the exit code and the save file byte for byte. (A terminal at both ends, and the
// signals that end a run there, are in terminal_e2e_test.cpp.)
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <sys/mount.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace support;
using saveimage::Side;

// A title and a name that would drive a terminal if their bytes reached it: a new window title,
// a reset, a cleared screen.
constexpr std::string_view title = "ENVIRONMENTS  \x1b]2;OWNED\x07 \x1b"
                                   "c THE END";
constexpr std::string_view hostileName = "A\x1b[2JB";

saveimage::Image startImage(std::size_t size = 30000) {
  return saveimage::build({.size = size,
                           .seed = 41,
                           .title = title,
                           .prestige = 1200,
                           .emptyRosters = true,
                           .units = {{Side::axis, 1, {hostileName, 87, 12, 40, 3, 15, 2, 6, 87}}}});
}

std::string start() { return opened(title, 4, 1200); }

// A terminal that a test writes to or stops, its own program idle: READY, then nothing.
const std::vector<std::string> idleTerminal = {"sh", "-c", "echo READY; exec sleep 60"};

// The unit's line as the editor shows it.
const std::string unitLine = "0001 " + std::string(hostileName) +
                             std::string(20 - hostileName.size(), ' ') + " 87 12 40 03 15 02 06";

struct Dialogue {
  const char *name;
  std::string input;
  std::string screen;                           // on pipes
  std::function<void(saveimage::Image &)> made; // what it changes in the save file
};

const Dialogue dialogues[] = {
    {"prestige", "GAME.SV1\n1\n500\n9\n",
     start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") + menu(title, 4, 500),
     [](saveimage::Image &image) { image.prestige(500); }},
    {"unit", "GAME.SV1\n5\n1\nXY\n55\n\n\n\n\n\n\n0\n9\n",
     start() + line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT") +
         line("#### NAME                 ST AM EN SR EX KI TR") + line(unitLine) + line("") +
         line("UNIT CHANGED") + line("ENTER NUMBER OF UNIT TO CHANGE. 0=EXIT") +
         menu(title, 4, 1200),
     [](saveimage::Image &image) {
       image.unit(Side::axis, 1, {"XY", 55, 12, 40, 3, 15, 2, 6, 87});
     }},
    {"listing", "GAME.SV1\n3\nN\n\n9\n",
     start() + line("WRITE TO A FILE Y OR N") +
         line("#### NAME                 ST AM EN SR EX KI TR") + line(unitLine) +
         line("PRESS ENTER TO CONTINUE") + menu(title, 4, 1200),
     [](saveimage::Image &) {}},
    {"listing to CON", "GAME.SV1\n3\nY\n\n\n9\n",
     start() + line("WRITE TO A FILE Y OR N") + line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
         line("#### NAME                 ST AM EN SR EX KI TR") +
         line("0001 A" + std::string("\0\x1b", 2) + "[2JB" + std::string(15, ' ') +
              "87 12 40 03 15 02 06") +
         line("PRESS ENTER TO CONTINUE") + menu(title, 4, 1200),
     [](saveimage::Image &) {}},
};

// How an environment is started, and what the user sees in it.
enum class Sees : std::uint8_t {
  screen,  // every byte as on pipes
  nothing, // standard output is closed: the text goes nowhere
  noInput, // standard input is closed: the run ends at the first prompt
  glyphs,  // a terminal: no byte of the save file acts on it
};

struct Environment {
  const char *name;
  Options options;
  Sees sees;
};

std::vector<Environment> environments() {
  Options closedIn, closedOut, closedErr, terminalOut;
  closedIn.closed = {0};
  closedOut.closed = {1};
  closedErr.closed = {2};
  terminalOut.console = Console::outputTerminal;
  std::vector<Environment> all = {
      {"pipes", {}, Sees::screen},
      {"standard input closed", closedIn, Sees::noInput},
      {"standard output closed", closedOut, Sees::nothing},
      {"standard error closed", closedErr, Sees::screen},
  };
  if (haveTmux())
    all.push_back({"a terminal for the output only", terminalOut, Sees::glyphs});
  return all;
}

// The save file's name and nothing else in the folder: a descriptor that the editor wrongly
// writes to would show up as a changed or longer save file.
TEST(Environments, EveryDialogueGivesTheSameScreenExitCodeAndSaveFile) {
  for (const Environment &environment : environments()) {
    for (const Dialogue &dialogue : dialogues) {
      SCOPED_TRACE(std::string(environment.name) + ", " + dialogue.name);
      Workspace workspace;
      saveimage::Image image = startImage();
      workspace.put("GAME.SV1", image);
      // The name, then a pause, as a user types: the editor waits for input with the file open
      // (and sends what it shows then), where it would reach a descriptor the file could hold.
      Process editor(workspace, environment.options);
      std::size_t name = dialogue.input.find('\n') + 1;
      editor.send(dialogue.input.substr(0, name));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Outcome outcome = editor.finish(dialogue.input.substr(name));

      saveimage::Image expected = image;
      if (environment.sees != Sees::noInput)
        dialogue.made(expected);
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(differences(expected.bytes, workspace.get("GAME.SV1")), "");
      switch (environment.sees) {
      case Sees::screen:
        EXPECT_EQ(outcome.output, dialogue.screen);
        break;
      case Sees::nothing:
        EXPECT_EQ(outcome.output, "");
        break;
      case Sees::noInput:
        EXPECT_EQ(outcome.output, banner() + prompt());
        break;
      case Sees::glyphs: {
        Terminal &terminal = *editor.terminal();
        std::string screen = terminal.screen();
        EXPECT_NE(terminal.format("#{pane_title}"), "OWNED");
        EXPECT_NE(screen.find("←]2;OWNED• ←c THE END"), std::string::npos) << screen;
        EXPECT_EQ(outcome.output.find("\x1b]2;"), std::string::npos);
        EXPECT_EQ(outcome.output.find("\x1b"
                                      "c"),
                  std::string::npos);
        if (std::string_view(dialogue.name) != "prestige") { // the unit's line, cleared since
          EXPECT_EQ(outcome.output.find("A\x1b[2J"), std::string::npos);
          EXPECT_NE(outcome.output.find("0001 A←[2JB"), std::string::npos) << outcome.output;
        }
        break;
      }
      }
    }
  }
}

// Another program changes the save file between two answers, in the ordinary ways: a backup kept
// by a hard link while a new copy takes the name, a rotation, a rename, a file grown or cut or
// rewritten longer in place. Every item lies at a distance from the end, so a write is made only
// while the name still leads to the file opened (else +4605) and the file has the length it had
// (else +4610): otherwise nothing is written anywhere, and the run ends with the write failure.
TEST(Environments, AFileChangedBetweenTwoAnswersIsNeverWrittenWhereItIsGoneOrMoved) {
  saveimage::Image image = startImage();
  saveimage::Image other(30000, 'O');
  Bytes grown = image.bytes;
  grown.push_back('G');
  Bytes longer = image.bytes;
  longer.insert(longer.begin() + 100, 10, 'L');
  Bytes cutShort(image.bytes.begin(), image.bytes.begin() + 29000);
  Bytes cutBefore(image.bytes.begin(), image.bytes.begin() + 26250);
  using Files = std::vector<std::pair<std::string, Bytes>>; // every file in the folder, after
  auto shell = [](const Workspace &w, const std::string &command) {
    ASSERT_EQ(std::system(("cd '" + w.dir() + "' && " + command).c_str()), 0) << command;
  };
  struct {
    const char *what;
    std::function<void(const Workspace &)> change;
    std::string status;
    Files files;
  } const cases[] = {
      {"a backup kept by a link, a copy under the name",
       [&](const Workspace &w) {
         shell(w, "ln GAME.SV1 BACKUP && cp GAME.SV1 NEW && mv NEW GAME.SV1");
       },
       "+4605",
       {{"GAME.SV1", image.bytes}, {"BACKUP", image.bytes}, {"OTHER.SV1", other.bytes}}},
      {"renamed away and copied back",
       [&](const Workspace &w) { shell(w, "mv GAME.SV1 GAME.SV2 && cp GAME.SV2 GAME.SV1"); },
       "+4605",
       {{"GAME.SV1", image.bytes}, {"GAME.SV2", image.bytes}, {"OTHER.SV1", other.bytes}}},
      {"renamed away",
       [&](const Workspace &w) { shell(w, "mv GAME.SV1 GAME.SV2"); },
       "+4605",
       {{"GAME.SV2", image.bytes}, {"OTHER.SV1", other.bytes}}},
      {"removed",
       [](const Workspace &w) { std::filesystem::remove(w.path("GAME.SV1")); },
       "+4605",
       {{"OTHER.SV1", other.bytes}}},
      {"replaced",
       [](const Workspace &w) { std::filesystem::rename(w.path("OTHER.SV1"), w.path("GAME.SV1")); },
       "+4605",
       {{"GAME.SV1", other.bytes}}},
      {"grown by a byte",
       [&](const Workspace &w) { w.put("GAME.SV1", grown); },
       "+4610",
       {{"GAME.SV1", grown}, {"OTHER.SV1", other.bytes}}},
      {"rewritten in place ten bytes longer",
       [&](const Workspace &w) { w.put("GAME.SV1", longer); },
       "+4610",
       {{"GAME.SV1", longer}, {"OTHER.SV1", other.bytes}}},
      {"cut short, the prestige still in it",
       [](const Workspace &w) { std::filesystem::resize_file(w.path("GAME.SV1"), 29000); },
       "+4610",
       {{"GAME.SV1", cutShort}, {"OTHER.SV1", other.bytes}}},
      {"cut short before the prestige",
       [](const Workspace &w) { std::filesystem::resize_file(w.path("GAME.SV1"), 26250); },
       "+4610",
       {{"GAME.SV1", cutBefore}, {"OTHER.SV1", other.bytes}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Workspace workspace;
    workspace.put("GAME.SV1", image);
    workspace.put("OTHER.SV1", other);
    Outcome outcome = run(workspace, {{"GAME.SV1\n1\n", "ENTER NEW AMOUNT"},
                                      {"500\n9\n", "", [&] { c.change(workspace); }}});
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(outcome.output, start() + line("CURRENT PRESTEGE:01200") + line("ENTER NEW AMOUNT") +
                                  line("ERROR WRITING FILE GAME.SV1") +
                                  line("FILE STATUS IS: " + c.status));
    std::size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(workspace.dir())) {
      std::string name = entry.path().filename().string();
      auto expected = std::find_if(c.files.begin(), c.files.end(),
                                   [&](const auto &file) { return file.first == name; });
      ASSERT_NE(expected, c.files.end()) << "an unexpected file: " << name;
      EXPECT_EQ(differences(expected->second, workspace.get(name)), "") << name;
      ++files;
    }
    EXPECT_EQ(files, c.files.size());
  }
}

// A save-file name typed past its field is not cut to the name of another file: it leads to no
// file. A name of exactly 64 characters is used whole.
TEST(Environments, ASaveFileNameLongerThanItsFieldLeadsToNoFile) {
  Workspace workspace;
  saveimage::Image image = startImage();
  std::string longest(60, 'S');
  longest += ".SV1"; // 64 characters
  workspace.put(longest, image);
  Outcome typedPast = run(workspace, longest + ".BAK\n\n");
  std::string field = longest; // the first 64 characters of what was typed
  EXPECT_EQ(typedPast.exitCode, 255);
  EXPECT_EQ(typedPast.output,
            banner() + prompt() + line("CANNOT FIND FILE " + field + " TRY AGAIN") + prompt());
  EXPECT_EQ(differences(image.bytes, workspace.get(longest)), "");
  Outcome whole = run(workspace, longest + "\n9\n");
  EXPECT_EQ(whole.exitCode, 0);
  EXPECT_EQ(whole.output, start());
}

// A listing file that is a pipe is refused at once, whether or not something reads it: nothing
// can hold the editor (and the locked save file) waiting. The session goes on to its end.
TEST(Environments, AListingIntoAPipeIsRefusedWithoutWaiting) {
  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "with a reader" : "without a reader");
    Workspace workspace;
    saveimage::Image image = startImage();
    workspace.put("GAME.SV1", image);
    workspace.fifo("PIPE");
    int readEnd = reader ? ::open(workspace.path("PIPE").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    Outcome outcome = run(workspace, "GAME.SV1\n3\nY\nPIPE\n");
    if (readEnd >= 0)
      ::close(readEnd);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                  line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                  line("ERROR OPENING FILE OUT PIPE") +
                                  line(reader ? "FILE STATUS IS: 9\x15" : "FILE STATUS IS: 9!"));
    EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
  }
}

// A print spooler that takes the listing and then never ends: the editor waits for it, but a
// signal that ends a run at a prompt ends it there too, by that signal, with everything shown.
TEST(Environments, ASpoolerThatNeverEndsCannotHoldTheEditor) {
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  workspace.program("lp", "#!/bin/sh\ncat >/dev/null\necho $$ >SPOOLING\nexec sleep 600\n");
  Options options;
  options.path = workspace.dir() + ":/usr/bin:/bin";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(workspace.path("SPOOLING"));
    Process editor(workspace, options);
    editor.send("GAME.SV1\n3\nY\nPRN\n");
    for (int waited = 0; waited < 2000 && workspace.text("SPOOLING").empty(); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string spooler = workspace.text("SPOOLING");
    ASSERT_FALSE(spooler.empty()) << "the stand-in spooler did not start";
    ::kill(editor.pid(), signal);
    Outcome outcome = editor.finish();
    ::kill(std::stoi(spooler), SIGKILL);
    EXPECT_EQ(outcome.signal, signal);
    EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                  line("ENTER OUTPUT FILE NAME. PRN = PRINTER"));
    EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
  }
}

// The spooler starts with the signals as the editor found them: one that was ignored then (nohup
// ignores the hang-up) is still ignored, so a hang-up does not kill the print job; every other
// has its default action, SIGPIPE too, which the editor ignores for itself; none is blocked.
TEST(Environments, TheSpoolerStartsWithTheSignalsTheEditorFound) {
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  // The stand-in reads its own status with the shell's builtins: a command that it started would
  // see the shell in the middle of its fork, with its signals blocked for the while.
  workspace.program("lp",
                    "#!/bin/sh\nwhile read -r line; do case $line in Sig[IB]*) echo \"$line\";; "
                    "esac; done </proc/$$/status >SIGNALS\nexec cat >JOB\n");
  Options options;
  options.path = workspace.dir() + ":/usr/bin:/bin";
  for (bool nohup : {true, false}) {
    SCOPED_TRACE(nohup ? "the hang-up ignored" : "nothing ignored");
    options.command = {"sh", "-c", nohup ? "trap '' HUP; exec \"$0\"" : "exec \"$0\"",
                       editorPath()};
    Outcome outcome = run(workspace, "GAME.SV1\n3\nY\nPRN\n\n9\n", options);
    EXPECT_EQ(outcome.exitCode, 0);
    // The masks of the signals 1 to 31 (the C library keeps two of its own above them ignored in
    // every program it starts).
    std::istringstream seen(workspace.text("SIGNALS"));
    std::string name, blocked, ignored;
    seen >> name >> blocked >> name >> ignored;
    EXPECT_EQ(std::stoull(blocked, nullptr, 16) & 0x7fffffffU, 0U);
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffU, nohup ? 1U << (SIGHUP - 1) : 0U);
    EXPECT_NE(workspace.text("JOB").find("0001 A"), std::string::npos);
  }
}

// A listing file that is a terminal gets the lines as the screen shows them, whichever end of the
// console is a terminal: here the console is a pair of pipes, and the listing goes to a terminal.
TEST(Environments, AListingFileThatIsATerminalGetsGlyphs) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  Terminal terminal(80, 25, workspace.dir(), idleTerminal);
  ASSERT_TRUE(terminal.started() && terminal.waitFor("READY")) << terminal.screen();
  std::string tty = terminal.tty();
  Outcome outcome = run(workspace, "GAME.SV1\n3\nY\n" + tty + "\n\n9\n");
  EXPECT_EQ(outcome.exitCode, 0);
  ASSERT_TRUE(terminal.waitFor("0001 A←[2JB")) << terminal.screen();
  std::string screen = terminal.screen();
  EXPECT_NE(screen.find("READY"), std::string::npos) << screen; // nothing cleared it
  EXPECT_NE(screen.find("#### NAME                 ST AM EN SR EX KI TR"), std::string::npos);
  EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
}

// A listing name longer than its field would name another file than the one typed: it is
// refused, and no file is made; a name of exactly 64 characters is taken whole.
TEST(Environments, AListingNameLongerThanItsFieldMakesNoFile) {
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  std::string longest(64, 'L');
  for (const std::string &name : {longest + "X", longest, longest + " TRAILING WORDS"}) {
    SCOPED_TRACE(name);
    bool taken = name.size() == 64 || name[64] == ' ';
    Outcome outcome = run(workspace, "GAME.SV1\n3\nY\n" + name + "\n\n9\n");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(workspace.exists(longest), taken);
    if (!taken) {
      EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                    line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                    line("ERROR OPENING FILE OUT " + longest) +
                                    line("FILE STATUS IS: 9\x04"));
    }
    std::filesystem::remove(workspace.path(longest));
  }
}

// A small file system of the test's own, full to the last block. A unit record that straddles two
// blocks, the second of them never written (a hole), cannot be written half: the room is reserved
// first, the change fails whole with the disk-full status, and the record keeps every byte.
TEST(Environments, AFullDiskNeverLeavesHalfARecord) {
  Workspace workspace;
  std::string mountPoint = workspace.path("small");
  workspace.folder("small");
  if (::mount("tsedit-test", mountPoint.c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  // Unit 1 of the axis begins 36 bytes before a block boundary.
  constexpr std::size_t block = 4096;
  constexpr std::size_t size = 24006 + block - 36 + 4 * block;
  saveimage::Image image = startImage(size);
  image.unit(Side::axis, 1, {"STRADDLING", 87, 12, 40, 3, 15, 2, 6, 87});
  std::size_t hole = layout::unitOffset(size, Side::axis, 1) + 36;
  ASSERT_EQ(hole % block, 0U);
  std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(hole), block, 0);
  {
    std::string path = mountPoint + "/GAME.SV1";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (std::size_t at = 0; at < size; at += block) {
      if (at == hole)
        continue;
      std::size_t count = std::min(block, size - at);
      ASSERT_EQ(::pwrite(fd, image.bytes.data() + at, count, static_cast<off_t>(at)),
                static_cast<ssize_t>(count));
    }
    ::close(fd);
    // Fill what is left.
    int filler = ::open((mountPoint + "/FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
    std::vector<char> zeros(512, 0);
    while (::write(filler, zeros.data(), zeros.size()) > 0) {
    }
    ::close(filler);
  }
  Outcome outcome = run(workspace, "small/GAME.SV1\n5\n1\nCHANGED\n\n\n\n\n\n\n\n0\n9\n");
  EXPECT_EQ(outcome.exitCode, 255);
  // The values that lie in the hole read as 0.
  std::string record = "0001 STRADDLING           87 00 00 00 00 00 06";
  EXPECT_NE(outcome.output.find(line(record) + line("ERROR WRITING FILE small/GAME.SV1") +
                                line("FILE STATUS IS: +4599")),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(differences(image.bytes, workspace.get("small/GAME.SV1")), "");
}

// A file's whole text (files of /proc too, which tell no size).
std::string slurp(const std::string &path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a shell command writes to its standard output.
std::string commandOutput(const std::string &command) {
  std::string out;
  if (FILE *pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char chunk[256];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
      out.append(chunk, got);
    ::pclose(pipe);
  }
  return out;
}

std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

// The editor's state letter and how many writes it has made, from /proc: while it waits for an
// output, the count stands still.
struct Activity {
  char state = '?';
  std::uint64_t writes = 0;
};

Activity activityOf(int pid) {
  Activity seen;
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  std::size_t end = stat.rfind(") ");
  if (end != std::string::npos)
    seen.state = stat[end + 2];
  std::string io = slurp("/proc/" + std::to_string(pid) + "/io");
  std::size_t at = io.find("syscw: ");
  if (at != std::string::npos)
    seen.writes = std::stoull(io.substr(at + 7));
  return seen;
}

// Waits (bounded) until the editor sleeps and makes no write between two looks.
bool waitsWithoutSpinning(int pid) {
  for (int look = 0; look < 100; ++look) {
    Activity before = activityOf(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Activity after = activityOf(pid);
    if (before.state == 'S' && after.state == 'S' && before.writes == after.writes)
      return true;
  }
  return false;
}

// A terminal whose output is stopped, as with Ctrl-S, until this goes.
class StoppedOutput {
public:
  explicit StoppedOutput(const std::string &tty) : fd_(::open(tty.c_str(), O_RDWR | O_NOCTTY)) {
    stopped_ = fd_ >= 0 && ::tcflow(fd_, TCOOFF) == 0;
  }
  ~StoppedOutput() {
    if (fd_ < 0)
      return;
    ::tcflow(fd_, TCOON);
    ::close(fd_);
  }
  StoppedOutput(const StoppedOutput &) = delete;
  StoppedOutput &operator=(const StoppedOutput &) = delete;
  bool stopped() const { return stopped_; }

private:
  int fd_;
  bool stopped_ = false;
};

// An output that takes nothing: a terminal stopped as with Ctrl-S that a listing goes to, or a
// standard output left non-blocking that nobody reads. The editor waits for it asleep, without a
// write refused again and again, and a signal that ends a run ends it there, by that signal.
TEST(Environments, AnOutputThatTakesNothingHoldsNoSignalAndSpendsNothing) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  std::string listings;
  for (int i = 0; i < 400; ++i)
    listings += "3\nY\nCON\n\n"; // far more output than a pipe holds
  for (bool stoppedTerminal : {true, false}) {
    SCOPED_TRACE(stoppedTerminal ? "a stopped terminal as the listing" : "a full standard output");
    Workspace workspace;
    saveimage::Image image = startImage();
    workspace.put("GAME.SV1", image);
    Terminal terminal(80, 25, workspace.dir(), idleTerminal);
    ASSERT_TRUE(terminal.started() && terminal.waitFor("READY")) << terminal.screen();
    StoppedOutput stopped(terminal.tty());
    ASSERT_TRUE(stopped.stopped());
    Options options;
    options.nonBlockingOutput = !stoppedTerminal;
    Process editor(workspace, options);
    editor.send(stoppedTerminal ? "GAME.SV1\n3\nY\n" + terminal.tty() + "\n"
                                : "GAME.SV1\n" + listings);
    EXPECT_TRUE(waitsWithoutSpinning(editor.pid()));
    ::kill(editor.pid(), SIGTERM);
    Outcome outcome = editor.finish();
    EXPECT_EQ(outcome.signal, SIGTERM) << "exit code " << outcome.exitCode;
    if (stoppedTerminal)
      EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                    line("ENTER OUTPUT FILE NAME. PRN = PRINTER"));
    else
      EXPECT_EQ(outcome.output.rfind(start(), 0), 0U);
    EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
  }
}

// A run that ends while its console takes nothing (a file error reported on a terminal stopped
// as with Ctrl-S) waits for the terminal asleep, and a signal still ends it there, by that signal.
TEST(Environments, ARunEndingOnAStoppedTerminalStillEndsAtASignal) {
  if (!haveTmux())
    GTEST_SKIP() << "tmux is not installed";
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  Options options;
  options.console = support::Console::outputTerminal;
  Process editor(workspace, options);
  editor.send("GAME.SV1\n");
  editor.waitFor("  9-QUIT\r\r\n"); // the terminal ends each line with its own return
  StoppedOutput stopped(editor.terminal()->tty());
  ASSERT_TRUE(stopped.stopped());
  std::filesystem::resize_file(workspace.path("GAME.SV1"), 1000);
  std::uint64_t read = editor.bytesRead();
  editor.send("3\nN\n"); // the listing's first read fails: the run ends with the report
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       editor.bytesRead() < read + 4 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::yield();
  EXPECT_GE(editor.bytesRead(), read + 4) << "the editor never read the answers";
  EXPECT_TRUE(waitsWithoutSpinning(editor.pid()));
  ::kill(editor.pid(), SIGTERM);
  Outcome outcome = editor.finish();
  EXPECT_EQ(outcome.signal, SIGTERM) << "exit code " << outcome.exitCode;
  Bytes left(image.bytes.begin(), image.bytes.begin() + 1000);
  EXPECT_EQ(differences(left, workspace.get("GAME.SV1")), "");
}

// A listing onto a disk (a block device) would overwrite its first bytes, a partition table: it
// is refused as a pipe is. The disk here is the test's own loop device over a scratch file.
TEST(Environments, AListingOntoADiskIsRefused) {
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  workspace.put("SCRATCH", Bytes(65536, 'D'));
  std::string device = firstLine(commandOutput("losetup -f --show " + workspace.path("SCRATCH")));
  struct Detach {
    std::string device;
    ~Detach() {
      if (!device.empty())
        commandOutput("losetup -d " + device);
    }
  } detach{device};
  if (device.empty())
    GTEST_SKIP() << "no loop device can be attached here";
  Outcome outcome = run(workspace, "GAME.SV1\n3\nY\n" + device + "\n");
  EXPECT_EQ(outcome.output, start() + line("WRITE TO A FILE Y OR N") +
                                line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                line("ERROR OPENING FILE OUT " + device) +
                                line("FILE STATUS IS: 9\x15"));
  EXPECT_EQ(differences(Bytes(65536, 'D'), workspace.get("SCRATCH")), "");
  EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
}

// Files that nobody may write are read-only to the editor, also when it runs as root: such a
// listing file is not emptied, such a save file is not opened.
TEST(Environments, FilesThatNobodyMayWriteAreNotWritten) {
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  constexpr auto readOnly = std::filesystem::perms::owner_read |
                            std::filesystem::perms::group_read |
                            std::filesystem::perms::others_read;
  workspace.put("KEPT.TXT", std::string_view("KEEP ME\r\n"));
  std::filesystem::permissions(workspace.path("KEPT.TXT"), readOnly);
  Outcome listing = run(workspace, "GAME.SV1\n3\nY\nKEPT.TXT\n");
  EXPECT_EQ(listing.output, start() + line("WRITE TO A FILE Y OR N") +
                                line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                line("ERROR OPENING FILE OUT KEPT.TXT") +
                                line("FILE STATUS IS: 9\x15"));
  EXPECT_EQ(workspace.text("KEPT.TXT"), "KEEP ME\r\n");

  std::filesystem::permissions(workspace.path("GAME.SV1"), readOnly);
  Outcome save = run(workspace, "GAME.SV1\n");
  EXPECT_EQ(save.exitCode, 255);
  EXPECT_EQ(save.output, banner() + prompt() + line("ERROR OPENING FILE GAME.SV1") +
                             line("FILE STATUS IS: +4613"));
  EXPECT_EQ(differences(image.bytes, workspace.get("GAME.SV1")), "");
}

// With no descriptor left, the open raises the limit to 256 and tries once more; where the hard
// limit is below 256 it cannot, and the open fails with "too many files".
TEST(Environments, TheOpenFileLimitIsRaisedTo256) {
#ifdef TSEDIT_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own before the editor starts";
#endif
  std::string prlimit = findProgram("prlimit");
  if (prlimit.empty())
    GTEST_SKIP() << "no prlimit on the search path";
  Workspace workspace;
  saveimage::Image image = startImage();
  workspace.put("GAME.SV1", image);
  for (int hard : {256, 255}) {
    SCOPED_TRACE(hard);
    Options options;
    options.wrapper = {prlimit, "--nofile=4:" + std::to_string(hard), "--"};
    Process editor(workspace, options);
    editor.send("GAME.SV1\n");
    if (hard == 256) {
      editor.waitFor("  9-QUIT\r\n");
      std::string limits = slurp("/proc/" + std::to_string(editor.pid()) + "/limits");
      EXPECT_NE(limits.find("Max open files            256                  256"),
                std::string::npos)
          << limits;
    }
    Outcome outcome = editor.finish("9\n");
    if (hard == 256) {
      EXPECT_EQ(outcome.exitCode, 0);
    } else {
      EXPECT_EQ(outcome.exitCode, 255);
      EXPECT_EQ(outcome.output, banner() + prompt() + line("ERROR OPENING FILE GAME.SV1") +
                                    line("FILE STATUS IS: +4606"));
    }
  }
}

} // namespace
