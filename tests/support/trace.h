// Programs on the search path, and the log of a program run under `strace -f -y` read back as a
// list of calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// The program's path on the search path (or /usr/bin:/bin when there is none), then in the
// folders of `thenIn` (separated by colons), or "" when it is in none of them.
std::string findProgram(std::string_view name, std::string_view thenIn = {});

// One line of an `strace -f -y` log. For a call whose first argument is a descriptor, fd is its
// number and fdPath what strace -y shows for it (a path, or "pipe:[...]"); AT_FDCWD shows as -100.
struct Call {
  std::string name;
  int fd = -1;
  std::string fdPath;
  std::string rest;   // the line after the first argument
  std::string result; // what follows " = ", as strace shows it
};

std::vector<Call> readTrace(const std::string &path);

// The descriptor the editor writes its screens to: its own, opened anew for its standard output
// when that is a terminal or a pipe, or standard output itself.
int outputDescriptor(const std::vector<Call> &calls);

} // namespace support
