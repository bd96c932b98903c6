// Runs the built editor as a user would: in a folder of its own, with a scripted standard input,
// capturing every byte it writes and how it ended. Also the texts that a session shows, so that an
// expected screen is written as a sequence of its parts.
#pragma once

#include "saveimage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

using Bytes = std::vector<std::uint8_t>;

// A temporary folder, removed with everything in it at the end.
class Workspace {
public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;

  std::string path(std::string_view name) const;
  void put(std::string_view name, const saveimage::Image &image) const;
  void put(std::string_view name, const Bytes &bytes) const;
  Bytes get(std::string_view name) const;
  bool exists(std::string_view name) const;
  const std::string &dir() const { return dir_; }

private:
  std::string dir_;
};

struct Options {
  std::string path;      // the search path, when not the test's own (for a stand-in spooler)
  bool asNobody = false; // run as an unprivileged user (root can write any file)
  std::string binary;    // default: the built tsedit
};

struct Outcome {
  std::string output; // every byte written to standard output
  int exitCode = -1;  // -1 when it ended by a signal
  int signal = 0;
};

// Runs the editor in the workspace with input as its standard input.
Outcome run(const Workspace &workspace, std::string_view input, const Options &options = {});

// Starts the editor with input held open (not ended) until the returned handle is released;
// for sessions that must stay at a prompt while another runs.
class Running {
public:
  Running(const Workspace &workspace, std::string_view input);
  ~Running();
  void waitFor(std::string_view text); // until the output holds text (bounded)
  Outcome finish(std::string_view moreInput);
  int pid() const { return pid_; } // for a test that changes the running editor's limits

private:
  int pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  std::string output_;
};

// The texts of a session.
std::string clear();
std::string line(std::string_view text); // text, CR LF
std::string banner();                    // the cleared screen and the 15 banner lines
std::string prompt();                    // the empty line and the two prompt lines
std::string menu(std::string_view title, int turn, int prestige); // cleared screen and menu
std::string notFound(std::string_view name);                      // the 91-character line

// The start of every session that opens a file: banner, prompt, menu.
std::string opened(std::string_view title, int turn, int prestige);

// The bytes of two images that differ, as "offset: before -> after" lines ("" when equal).
std::string differences(const Bytes &before, const Bytes &after);

} // namespace harness
