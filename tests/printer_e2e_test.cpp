// Printing end to end through a real print spooler: the test starts a CUPS scheduler of its own
// (a private configuration, spool folder and socket, and one queue whose device is a file), lists
// a roster to "PRN", and reads what reached the device.
#include "support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace support;
using saveimage::Side;

namespace fs = std::filesystem;

// A variable of the environment, set for the test and put back as it was afterwards.
class Setting {
public:
  Setting(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name))
      old_ = old;
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~Setting() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  Setting(const Setting &) = delete;
  Setting &operator=(const Setting &) = delete;

private:
  const char *name_;
  std::optional<std::string> old_;
};

class RealSpooler : public ::testing::Test {
protected:
  Workspace workspace; // the scheduler's folder, the device file, the save file
  std::string dir = workspace.dir();
  // lp and the test's own CUPS commands reach this scheduler alone, and its queue is the default:
  // no destination of the user's (LPDEST, PRINTER, ~/.cups/lpoptions) can take the job.
  Setting server{"CUPS_SERVER", (dir + "/cups.sock").c_str()};
  Setting home{"HOME", dir.c_str()};
  Setting noLpdest{"LPDEST", nullptr};
  Setting noPrinter{"PRINTER", nullptr};
  pid_t daemon = -1;
  std::string lpadmin; // found in the system folders too

  void SetUp() override {
    std::string cupsd = findProgram("cupsd", systemFolders);
    lpadmin = findProgram("lpadmin", systemFolders);
    if (cupsd.empty() || lpadmin.empty() || findProgram("lp").empty())
      GTEST_SKIP() << "cupsd, lpadmin or lp is missing (cups-daemon, cups-client): no real spooler";
    for (const char *folder : {"spool/tmp", "cache", "state"})
      fs::create_directories(workspace.path(folder));
    write("cups-files.conf", R"(FileDevice Yes
ServerRoot @
RequestRoot @/spool
TempDir @/spool/tmp
CacheDir @/cache
StateDir @/state
Printcap @/printcap
ErrorLog @/error_log
AccessLog @/access_log
PageLog @/page_log
)");
    // Anyone on the socket may do anything: it is the test's own, in the test's own folder.
    write("cupsd.conf", R"(Listen @/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)");
    daemon = ::fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
      int log = ::open((dir + "/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::execl(cupsd.c_str(), "cupsd", "-f", "-c", (dir + "/cupsd.conf").c_str(), "-s",
              (dir + "/cups-files.conf").c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    if (!answering())
      GTEST_SKIP() << "cupsd did not start here:\n" << text("cupsd.out") << text("error_log");

    // A queue without a driver (lpadmin -m raw) sends nothing to a file device: the scheduler
    // writes such a device only from the output of a job's last filter, and a raw queue runs
    // none. So the queue has a driver of one filter, which copies the job's bytes as they are,
    // whatever type the scheduler takes them for; the program can pass lp no options.
    write("copy", "#!/bin/sh\nexec cat \"${6:--}\"\n");
    fs::permissions(workspace.path("copy"), fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
    write("printer.ppd", R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PRINTER.PPD"
*Manufacturer: "tsedit"
*Product: "(printer)"
*ModelName: "file printer"
*ShortNickName: "file printer"
*NickName: "file printer"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: ""
*CloseUI: *PageSize
*cupsFilter: "*/* 0 @/copy"
)ppd");
    ASSERT_EQ(command("'" + lpadmin + "' -p printer -E -v 'file://" + dir + "/printed' -P '" + dir +
                      "/printer.ppd' && '" + lpadmin + "' -d printer"),
              0)
        << text("commands.out") << text("error_log");
  }

  void TearDown() override {
    if (daemon > 0) {
      ::kill(daemon, SIGTERM);
      ::waitpid(daemon, nullptr, 0);
    }
  }

  // Runs a shell command line with its output kept in commands.out; returns its exit status.
  int command(const std::string &line) const {
    int status = std::system(("(" + line + ") >>'" + dir + "/commands.out' 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits (bounded) until the scheduler answers; false when it ended or never answered.
  bool answering() {
    for (int tries = 0; tries < 100; ++tries) {
      if (::waitpid(daemon, nullptr, WNOHANG) == daemon) {
        daemon = -1;
        return false;
      }
      if (command("lpstat -o") == 0) // its exit code says whether the scheduler answered
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Waits (bounded) until the queue has a job that has ended.
  bool jobEnded() const {
    for (int tries = 0; tries < 200; ++tries) {
      if (command("lpstat -W completed -o printer | grep -q .") == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Writes a file of the workspace; every @ in the text stands for the workspace's folder.
  void write(std::string_view name, std::string_view text) const {
    std::ofstream out(workspace.path(name), std::ios::binary);
    for (char c : text)
      c == '@' ? out << dir : out << c;
  }
  std::string text(std::string_view name) const {
    Bytes bytes = workspace.get(name);
    return {bytes.begin(), bytes.end()};
  }
};

TEST_F(RealSpooler, PrnPrintsTheListingLinesAsTheyAre) {
  saveimage::Image image = saveimage::build(
      {.seed = 9,
       .title = "PRINTER TESTS",
       .emptyRosters = true,
       .units = {{Side::axis, 1, {"1ST GRENADIER BN", 87, 12, 40, 3, 15, 2, 6, 90}},
                 {Side::axis, 2, {"HEAVY MORTAR CO", 0, 0, 0, 0, 0, 0, 1, 80}},
                 {Side::axis, 4, {"BELL\x07", 50, 1, 2, 3, 4, 5, 6, 50}}}});
  workspace.put("GAME.SV1", image);

  Outcome outcome = run(workspace, "GAME.SV1\n3\nY\nPRN\n\n9\n");
  EXPECT_EQ(outcome.output, opened("PRINTER TESTS", 4, 500) + line("WRITE TO A FILE Y OR N") +
                                line("ENTER OUTPUT FILE NAME. PRN = PRINTER") +
                                line("PRESS ENTER TO CONTINUE") + menu("PRINTER TESTS", 4, 500));
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(workspace.get("GAME.SV1"), image.bytes);

  ASSERT_TRUE(jobEnded()) << text("error_log");
  std::string bell = "0004 BELL" + std::string(1, '\0') + "\x07" + std::string(16, ' ') +
                     "50 01 02 03 04 05 06"; // a control code goes out after a NUL
  EXPECT_EQ(text("printed"), line("#### NAME                 ST AM EN SR EX KI TR") +
                                 line("0001 1ST GRENADIER BN     87 12 40 03 15 02 06") +
                                 line("0002 HEAVY MORTAR CO      DESTORYED") + line(bell))
      << text("error_log");
}

} // namespace
