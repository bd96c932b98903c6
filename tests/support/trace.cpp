#include "trace.h"

#include "check.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace support {

std::string findProgram(std::string_view name, std::string_view thenIn) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(std::string(path != nullptr ? path : "/usr/bin:/bin") + ":" +
                          std::string(thenIn));
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + std::string(name);
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

std::vector<Call> readTrace(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    fail("no trace at " + path);
  std::vector<Call> calls;
  std::string line;
  while (std::getline(in, line)) {
    // "PID name(first, rest...) = result"; lines that are not calls (+++ exited, --- SIG) have
    // no '(' right after a name.
    std::size_t start = line.find_first_not_of("0123456789 ");
    std::size_t open = line.find('(', start);
    if (start == std::string::npos || open == std::string::npos)
      continue;
    Call call;
    call.name = line.substr(start, open - start);
    if (call.name.find_first_of(" +-<") != std::string::npos)
      continue;
    std::size_t at = open + 1;
    if (line.compare(at, 8, "AT_FDCWD") == 0) {
      call.fd = -100;
      at += 8;
    } else if (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
      std::size_t digits = line.find_first_not_of("0123456789", at);
      call.fd = std::stoi(line.substr(at, digits - at));
      at = digits;
    }
    if (call.fd != -1 && at < line.size() && line[at] == '<') {
      // A file without a name (made with O_TMPFILE, or removed) shows as <PATH/#INODE>(deleted).
      std::size_t close = line.find(">, ", at);
      if (close == std::string::npos)
        close = line.find(">)", at);
      close = std::min(close, line.find(">(deleted)", at));
      if (close != std::string::npos) {
        call.fdPath = line.substr(at + 1, close - at - 1);
        at = close + 1;
        if (line.compare(at, 9, "(deleted)") == 0)
          at += 9; // the rest begins after it, as for any other descriptor
      }
    }
    call.rest = line.substr(at);
    std::size_t equals = line.rfind(" = ");
    if (equals != std::string::npos && equals >= at)
      call.result = line.substr(equals + 3);
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string standardFile(const std::vector<Call> &calls, int fd) {
  for (const Call &call : calls) {
    if (call.fd == fd && !call.fdPath.empty())
      return call.fdPath;
  }
  return "";
}

bool isOn(const Call &call, const std::string &file) {
  return !file.empty() && call.fdPath == file;
}

} // namespace support
