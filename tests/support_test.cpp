// The runner of tests/support gives the program the environment that its options name: where
// standard input, output and error are (pipes, terminals, closed), the user, the search path, the
// environment, a wrapper; it hands the input over and takes the output and the exit code back.
// A small shell program reports what it was given.
#include "support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {

using namespace support;

// Reports how descriptors 0 to 2 came (closed, terminal, pipe or file), the user, the search path
// and PROBE into the file "report"; then says it is ready, echoes one line read and exits with 3.
constexpr std::string_view probe = R"sh(#!/bin/sh
r=""
for fd in 0 1 2; do
  if [ ! -e /proc/$$/fd/$fd ]; then s=closed
  elif [ -t $fd ]; then s=terminal
  elif [ -p /proc/$$/fd/$fd ]; then s=pipe
  else s=file; fi
  r="$r$fd $s
"
done
printf '%suser %s\nPATH=%s\nPROBE=%s\n' "$r" "$(id -u)" "$PATH" "$PROBE" > report
echo ready 2>/dev/null
read answer && echo "got $answer" 2>/dev/null
exit 3
)sh";

struct Case {
  const char *name;
  Console console;
  std::vector<int> closed;
  std::string descriptors; // what the probe reports for 0 to 2; "?" for one it inherits
};

const Case cases[] = {
    {"pipes", Console::pipes, {}, "0 pipe\n1 pipe\n2 ?\n"},
    {"stdin closed", Console::pipes, {0}, "0 closed\n1 pipe\n2 ?\n"},
    {"stdout closed", Console::pipes, {1}, "0 pipe\n1 closed\n2 ?\n"},
    {"stderr closed", Console::pipes, {2}, "0 pipe\n1 pipe\n2 closed\n"},
    {"pseudo-terminal", Console::pseudoTerminal, {}, "0 terminal\n1 terminal\n2 terminal\n"},
    {"terminal", Console::terminal, {}, "0 terminal\n1 terminal\n2 terminal\n"},
    {"terminal, stdout closed", Console::terminal, {1}, "0 terminal\n1 closed\n2 terminal\n"},
    {"output terminal", Console::outputTerminal, {}, "0 pipe\n1 terminal\n2 terminal\n"},
    {"input terminal", Console::inputTerminal, {}, "0 terminal\n1 pipe\n2 terminal\n"},
};

bool usesTmux(Console console) {
  return console != Console::pipes && console != Console::pseudoTerminal;
}

// The report's lines for descriptors 0 to 2; one expected as "N ?" (inherited) matches any.
std::string reported(const Workspace &workspace, const std::string &expected) {
  std::istringstream report(workspace.text("report"));
  std::istringstream wanted(expected);
  std::string shown;
  for (std::string got, want; std::getline(wanted, want) && std::getline(report, got);)
    shown += (want.back() == '?' ? want : got) + "\n";
  return shown;
}

TEST(Runner, GivesTheProgramTheDescriptorsItsOptionsName) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (usesTmux(c.console) && !haveTmux()) {
      std::cout << "tmux is not installed: " << c.name << " is not tried\n";
      continue;
    }
    Workspace workspace;
    workspace.program("probe", probe);
    Options options;
    options.command = {workspace.path("probe")};
    options.console = c.console;
    options.closed = c.closed;
    bool stdoutOpen = c.closed != std::vector<int>{1};
    bool stdinOpen = c.closed != std::vector<int>{0};
    Process process(workspace, options);
    if (stdoutOpen)
      process.waitFor("ready");
    Outcome outcome = process.finish("hello\n");
    EXPECT_EQ(reported(workspace, c.descriptors), c.descriptors);
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_EQ(outcome.signal, 0);
    if (stdoutOpen && stdinOpen) {
      EXPECT_NE(outcome.output.find("got hello"), std::string::npos) << outcome.output;
    }
    if (!stdoutOpen) {
      EXPECT_EQ(outcome.output.find("ready"), std::string::npos) << outcome.output;
    }
  }
}

// As root the program runs as nobody, and from a copy: the probe lies in a folder that only its
// owner can enter, as a build does in a checkout under a folder of mode 0700.
TEST(Runner, SetsTheUserTheSearchPathTheEnvironmentAndAWrapper) {
  for (Console console : {Console::pipes, Console::terminal}) {
    if (usesTmux(console) && !haveTmux())
      continue;
    Workspace workspace;
    workspace.folder("own");
    std::filesystem::permissions(workspace.path("own"), std::filesystem::perms::owner_all);
    workspace.program("own/probe", probe);
    std::filesystem::permissions(workspace.dir(), std::filesystem::perms::all); // for its report
    Options options;
    options.command = {workspace.path("own/probe")};
    options.console = console;
    options.asNobody = ::geteuid() == 0;
    if (std::string why = options.asNobody ? whyNobodyCannotRun(workspace, options) : "";
        !why.empty())
      GTEST_SKIP() << why;
    options.path = "/usr/bin:/bin:" + workspace.dir();
    options.env = {"PROBE=set"};
    run(workspace, "\n", options);
    std::string report = workspace.text("report");
    EXPECT_NE(report.find("user " + std::to_string(options.asNobody ? 65534 : ::geteuid()) + "\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("PATH=" + options.path + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("PROBE=set\n"), std::string::npos) << report;

    options.wrapper = {"env", "PROBE=wrapped"};
    run(workspace, "\n", options);
    EXPECT_NE(workspace.text("report").find("PROBE=wrapped\n"), std::string::npos);
  }
}

// Where nobody cannot enter the workspace, the runner says so, and a run as nobody fails saying
// the same instead of ending with exit code 127 unexplained.
TEST(Runner, SaysWhyNobodyCannotRunTheProgram) {
  Workspace workspace;
  const std::string cannot = "cannot run the program as nobody: ";
  if (::geteuid() != 0) {
    EXPECT_EQ(whyNobodyCannotRun(workspace),
              cannot + "only root can run a program as another user");
    return;
  }
  if (std::string why = whyNobodyCannotRun(workspace); !why.empty())
    GTEST_SKIP() << why;
  std::filesystem::permissions(workspace.dir(), std::filesystem::perms::owner_all);
  std::string expected = cannot + "nobody cannot enter the workspace " + workspace.dir();
  EXPECT_EQ(whyNobodyCannotRun(workspace), expected);
  Options options;
  options.asNobody = true;
  try {
    run(workspace, "\n", options);
    ADD_FAILURE() << "the run as nobody went ahead";
  } catch (const std::runtime_error &failure) {
    EXPECT_EQ(failure.what(), expected);
  }
}

TEST(Runner, GoesStepByStepAndDoesWhatAStepAsksFirst) {
  Workspace workspace;
  workspace.program("probe", probe);
  Options options;
  options.command = {workspace.path("probe")};
  bool done = false;
  Outcome outcome = run(workspace,
                        {{"", "ready\n", {}},
                         {"step\n", "got step\n",
                          [&] {
                            EXPECT_FALSE(done);
                            done = true;
                          }}},
                        options);
  EXPECT_TRUE(done);
  EXPECT_EQ(outcome.output, "ready\ngot step\n");
  EXPECT_EQ(outcome.exitCode, 3);
}

} // namespace
