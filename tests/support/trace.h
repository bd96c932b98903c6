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
// The folders of the administrator's programs (losetup, lpadmin, cupsd), which a user's search path
// does not have: a test that finds a program there runs it by the path it was found at.
inline constexpr std::string_view systemFolders = "/usr/sbin:/sbin";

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

// The file of a standard descriptor (0 or 1) as strace -y shows it ("pipe:[...]", a terminal's
// path), "" when no call shows it. The editor reads its answers and writes its screens through
// descriptors of its own, opened anew on the same file: a call is on it when it shows that file.
std::string standardFile(const std::vector<Call> &calls, int fd);
bool isOn(const Call &call, const std::string &file);

} // namespace support
