// Records the system calls that the built editor makes in the benchmark session and writes them
// out as the C floor's program (floor_calls.h, included by bench/floor.c): one C statement a call,
// with the editor's arguments and its result to check. Calls made by the loader and the language
// runtime before the editor's own code runs (mapping libraries and memory, thread set-up) are left
// out: the floor, a C program, has a start-up of its own.
//
// Usage: record_floor OUTPUT
// The session runs twice in a folder of its own in memory: the first run brings the files to the
// state that every later run of the benchmark starts from, the second is recorded under strace.
#include "session.h"
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using support::Call;

// The loader's and the runtime's start-up calls, and the files the loader reads.
const std::set<std::string> startUpCalls = {
    "execve",          "brk",    "mmap",      "munmap",    "mprotect", "arch_prctl",
    "set_tid_address", "rseq",   "prlimit64", "getrandom", "access",   "set_robust_list",
    "futex",           "madvise"};
const std::string loaderFiles[] = {"/etc/ld.so", "/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/"};

bool isLoaderFile(std::string_view path) {
  if (!path.empty() && path.front() == '"')
    path.remove_prefix(1);
  return std::any_of(std::begin(loaderFiles), std::end(loaderFiles),
                     [&](const std::string &prefix) { return path.starts_with(prefix); });
}

// The arguments after the first from strace's text (", a, {b, c}, \"d\"...) = r"), split at the
// commas outside quotes, brackets and braces; for a call whose first argument is no descriptor,
// the text begins with the first argument, which comes first.
std::vector<std::string> argumentsOf(std::string_view rest) {
  std::vector<std::string> arguments;
  std::string current;
  int depth = 0;
  bool quoted = false;
  auto take = [&] {
    std::size_t first = current.find_first_not_of(' ');
    arguments.push_back(first == std::string::npos ? "" : current.substr(first));
    current.clear();
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < rest.size())
        current += rest[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ')') {
      if (depth == 0) {
        take();
        break;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      take();
      continue;
    }
    current += c;
  }
  if (!arguments.empty() && arguments.front().empty())
    arguments.erase(arguments.begin()); // the text began after a first argument
  return arguments;
}

long resultOf(const Call &call) { return std::stol(call.result); }

std::string unquoted(const std::string &text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"')
    throw std::runtime_error("not a whole string: " + text);
  return text.substr(1, text.size() - 2);
}

// A signal as strace names it (without its SIG): the real-time ones show as RTMIN and RT_n.
std::string signalNumber(const std::string &name) {
  if (name == "RTMIN")
    return "32";
  if (name.starts_with("RT_"))
    return std::to_string(32 + std::stoi(name.substr(3)));
  return "SIG" + name;
}

// A signal set as strace shows it ("[HUP INT TERM TSTP]", "[]", or all but some: "~[KILL STOP]")
// as C bits. The real-time signals show as RTMIN and RT_n.
std::string signalBits(const std::string &set) {
  bool allBut = set.starts_with("~");
  std::string listed = allBut ? set.substr(1) : set;
  if (listed.size() < 2 || listed.front() != '[' || listed.back() != ']')
    throw std::runtime_error("a signal set the floor cannot make: " + set);
  std::string bits;
  std::istringstream names(listed.substr(1, listed.size() - 2));
  for (std::string name; names >> name;) {
    bits += (bits.empty() ? "" : " | ") + std::string("SIGNAL(") + signalNumber(name) + ")";
  }
  std::string value = bits.empty() ? std::string("0") : bits;
  return allBut ? "~(" + value + ")" : value;
}

// One statement of the floor; one with an offset can join others into a loop over the offsets.
struct Statement {
  std::string before;
  long long offset = -1; // -1: none
  std::string after;
};

Statement statementOf(const Call &call) {
  std::vector<std::string> a = argumentsOf(call.rest);
  std::string fd = std::to_string(call.fd);
  std::string result = std::to_string(resultOf(call));
  auto plain = [](std::string code) { return Statement{std::move(code), -1, ""}; };
  const std::string &name = call.name;
  if (name == "rt_sigaction") {
    std::string action = a.at(1) == "NULL"                              ? "NULL"
                         : a.at(1).find("SIG_IGN") != std::string::npos ? "&ignoring"
                         : a.at(1).find("SIG_DFL") != std::string::npos ? "&defaulting"
                                                                        : "&catching";
    std::string old = a.at(2) == "NULL" ? "NULL" : "&previous";
    std::string signal = signalNumber(a.at(0).substr(3)); // after its SIG
    return plain("CALL(sigaction(" + signal + ", " + action + ", " + old + "), " + result + ");");
  }
  if (name == "rt_sigprocmask") {
    std::string set = a.at(1) == "NULL" ? "NULL" : "signals(" + signalBits(a.at(1)) + ")";
    std::string old = a.at(2) == "NULL" ? "NULL" : "&previousSignals";
    return plain("CALL(sigprocmask(" + a.at(0) + ", " + set + ", " + old + "), " + result + ");");
  }
  if (name == "ioctl" && a.at(0) == "TCGETS")
    return plain("CALL(tcgetattr(" + fd + ", &terminal), " + result + ");");
  if (name == "ppoll") {
    std::size_t at = a.at(0).find("fd=");
    if (at == std::string::npos || a.at(1) != "1")
      throw std::runtime_error("a ppoll the floor cannot make: " + call.rest);
    std::string watched = std::to_string(std::stoi(a.at(0).substr(at + 3)));
    std::string timeout = "-1";
    if (a.at(2) != "NULL") {
      long seconds = 0;
      long nanoseconds = 0;
      if (std::sscanf(a.at(2).c_str(), "{tv_sec=%ld, tv_nsec=%ld}", &seconds, &nanoseconds) != 2)
        throw std::runtime_error("a timeout the floor cannot make: " + a.at(2));
      timeout = std::to_string(seconds * 1000000000L + nanoseconds);
    }
    std::string mask = a.at(3) == "NULL" ? "NULL" : a.at(3) == "[]" ? "&noSignals" : "";
    if (mask.empty())
      throw std::runtime_error("a signal mask the floor cannot make: " + a.at(3));
    return plain("CALL(waitReadable(" + watched + ", " + timeout + ", " + mask + "), " + result +
                 ");");
  }
  if (name == "read" || name == "write") {
    if (std::stol(a.at(1)) > 65536)
      throw std::runtime_error("a transfer larger than the floor's buffer: " + call.rest);
    return plain("CALL(" + name + "(" + fd + ", buffer, " + a.at(1) + "), " + result + ");");
  }
  if (name == "pread64" || name == "pwrite64") {
    std::string function = name == "pread64" ? "pread" : "pwrite";
    return {"CALL(" + function + "(" + fd + ", buffer, " + a.at(1) + ", ", std::stoll(a.at(2)),
            "), " + result + ");"};
  }
  if (name == "newfstatat" && call.fd == -100)
    return plain("CALL(stat(\"" + unquoted(a.at(0)) + "\", &status), " + result + ");");
  if (name == "newfstatat" && a.at(0) == "\"\"" && a.back() == "AT_EMPTY_PATH")
    return plain("CALL(fstat(" + fd + ", &status), " + result + ");");
  if (name == "openat" && call.fd == -100) {
    std::string mode = a.size() > 2 ? a.at(2) : "0";
    return plain("CALL(open(\"" + unquoted(a.at(0)) + "\", " + a.at(1) + ", " + mode + "), " +
                 result + ");");
  }
  if (name == "flock")
    return plain("CALL(flock(" + fd + ", " + a.at(0) + "), " + result + ");");
  if (name == "ftruncate")
    return plain("CALL(ftruncate(" + fd + ", " + a.at(0) + "), " + result + ");");
  if (name == "fcntl" && a.at(0) == "F_GETFD")
    return plain("CALL(fcntl(" + fd + ", F_GETFD), " + result + ");");
  if (name == "fallocate")
    return plain("CALL(fallocate(" + fd + ", " + a.at(0) + ", " + a.at(1) + ", " + a.at(2) + "), " +
                 result + ");");
  if (name == "fdatasync" || name == "close")
    return plain("CALL(" + name + "(" + fd + "), " + result + ");");
  throw std::runtime_error("a call the floor cannot make: " + name + "(" + call.rest);
}

// The statements, runs of equal ones (and of ones whose offsets step evenly) as loops.
std::string codeOf(const std::vector<Statement> &statements) {
  std::string code;
  for (std::size_t i = 0; i < statements.size();) {
    const Statement &first = statements[i];
    long long step = 0;
    std::size_t count = 1;
    if (i + 1 < statements.size() && statements[i + 1].before == first.before &&
        statements[i + 1].after == first.after)
      step = statements[i + 1].offset - first.offset;
    while (i + count < statements.size() && statements[i + count].before == first.before &&
           statements[i + count].after == first.after &&
           statements[i + count].offset == first.offset + step * static_cast<long long>(count))
      ++count;
    std::string one = first.offset < 0
                          ? first.before
                          : first.before + std::to_string(first.offset) +
                                (count > 1 ? " + " + std::to_string(step) + " * i" : "") +
                                first.after;
    if (count > 1)
      code += "  for (long i = 0; i < " + std::to_string(count) + "; ++i)\n  ";
    code += "  " + one + "\n";
    i += count;
  }
  return code;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: record_floor OUTPUT\n";
    return 2;
  }
  try {
    std::string strace = support::findProgram("strace");
    if (strace.empty())
      throw std::runtime_error("no strace on the search path: the floor's calls are recorded "
                               "with it");
    support::Workspace workspace(support::Workspace::Place::memory);
    workspace.put("SMALL.SV", session::saveImage());
    std::string keys = session::keys("SMALL.SV");
    if (support::run(workspace, keys).exitCode != 0)
      throw std::runtime_error("the editor did not run the session");
    support::Options traced;
    traced.wrapper = {strace, "-f", "-y", "-s", "256", "-o", workspace.path("trace")};
    if (support::run(workspace, keys, traced).exitCode != 0)
      throw std::runtime_error("the editor did not run the session under strace");

    std::vector<Statement> statements;
    for (const Call &call : support::readTrace(workspace.path("trace"))) {
      bool startUp = startUpCalls.count(call.name) != 0 || isLoaderFile(call.fdPath) ||
                     (call.fd == -100 && isLoaderFile(call.rest.substr(2)));
      if (!startUp && call.name != "exit_group")
        statements.push_back(statementOf(call));
    }
    std::ofstream out(argv[1]);
    out << "/* The system calls of the editor's benchmark session after its start-up, as\n"
           " * bench/record_floor recorded them from the built editor: "
        << statements.size() << " calls. */\n"
        << "static void replay(void) {\n"
        << codeOf(statements) << "}\n";
    if (!out)
      throw std::runtime_error(std::string("cannot write ") + argv[1]);
    return 0;
  } catch (const std::exception &error) {
    std::cerr << "record_floor: " << error.what() << "\n";
    return 1;
  }
}
