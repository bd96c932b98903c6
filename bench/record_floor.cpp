// Records the system calls that the built editor makes in the benchmark session and writes out
// those that the design asks for as the C floor's program (floor_calls.h, included by
// bench/floor.c): one C statement a call, with the editor's arguments and its result to check.
// What the design asks for is the session's transfers and the checks around each write: the
// stat of the name, the open and locks of the save file and its reads; before each write the
// stat of the name, the reservation where the file may have holes and the read of the bytes it
// replaces, the write and the sync, and after it the fstat of the file (its new time); the listing
// files' opens, locks, writes and closes; the keys read and the screens written; and in the
// session that measures the backup (`backup`; the others run with --no-backup), the backup's
// copy: its file made with no name and /proc's way to it checked, the save file's data found and
// copied, the copy's length set and synced, the check made again, the copy's owner, group and
// bits given, its name given (linkat) and its one link seen, its folder synced. Everything else
// the editor does (its start-up, the signals' set-up and masks, the waits for input, the
// questions to the terminal, the local time of the backup's name) is its own cost, which the
// floor does not have.
//
// Usage: record_floor [--] OUTPUT [long | thousand | backup]   (long: the session of ten thousand
// edits; thousand: of a thousand; backup: the session, with the backup before its first change)
// The session runs twice in a folder of its own in memory: the first run brings the files to the
// state that every later run of the benchmark starts from, the second is recorded under strace.
#include "arguments.h"
#include "session.h"
#include "support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using support::Call;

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

// A backup's name, SMALL.SV.YYYYMMDD-HHMMSS.BAK, or the way through /proc to the copy before it has
// one.
bool isBackupsName(std::string_view name) {
  return (name.starts_with("SMALL.SV.") && name.ends_with(".BAK")) ||
         name.starts_with("/proc/self/fd/");
}

// A call on the save file, a listing file, the backup or its folder, a key read or a screen
// written.
bool isRequired(const Call &call, const std::string &folder) {
  constexpr std::string_view transfers[] = {
      "read",   "write",  "pread64",   "pwrite64",        "newfstatat", "openat",
      "flock",  "fcntl",  "ftruncate", "fallocate",       "fdatasync",  "close",
      "fchown", "fchmod", "lseek",     "copy_file_range", "linkat",     "fsync"};
  if (std::find(std::begin(transfers), std::end(transfers), call.name) == std::end(transfers))
    return false; // the signals, the waits, the questions to the terminal
  if (call.name == "read")
    return call.fd == 0;
  if (call.name == "write" && call.fd == 1)
    return true;
  if (call.fd >= 0 && call.fdPath == folder) // the backup's folder, synced
    return call.name == "fsync" || call.name == "close";
  // The file as the descriptor's path, or as the name the call passes first: "NAME" after the
  // call's opening (or after its AT_FDCWD).
  std::string_view named = call.rest;
  if (named.starts_with(", "))
    named.remove_prefix(2);
  if (call.name == "openat" && named.starts_with("\".\", "))
    return true; // the backup's copy made in the folder, or the folder opened to be synced
  std::string_view path = call.fdPath;
  std::string_view base = path.substr(path.rfind('/') + 1);
  if (call.fd >= 0 && path.substr(0, path.rfind('/')) == folder && base.starts_with('#'))
    return true; // the backup's copy, which has no name yet
  if (path.find('/') != std::string_view::npos && isBackupsName(base))
    return true;
  if (named.size() > 2 && named.front() == '"' &&
      isBackupsName(named.substr(1, named.find('"', 1) - 1)))
    return true;
  for (std::string_view file :
       {std::string_view("SMALL.SV"), session::axisListing, session::alliedListing}) {
    bool byPath = path.size() > file.size() && path.ends_with(file) &&
                  path[path.size() - file.size() - 1] == '/';
    bool byName = named.size() > file.size() + 1 && named.front() == '"' &&
                  named.substr(1, file.size()) == file && named[file.size() + 1] == '"';
    if (byPath || byName)
      return true;
  }
  return false;
}

// One call of the floor's table: what it is, and the offset it moves at (-1 for none), so that
// calls that differ only in an offset that steps evenly can join into one entry.
struct Entry {
  std::string what; // the table's fields before the offset: operation, descriptor, name, flags,
                    // count
  long long offset = -1;
  std::string result;
};

// The index of a file name in the floor's table of names.
std::string nameIndex(std::vector<std::string> &names, const std::string &quoted) {
  std::string name = unquoted(quoted);
  auto at = std::find(names.begin(), names.end(), name);
  if (at == names.end())
    at = names.insert(names.end(), name);
  return std::to_string(at - names.begin());
}

Entry entryOf(const Call &call, std::vector<std::string> &names) {
  std::vector<std::string> a = argumentsOf(call.rest);
  std::string fd = std::to_string(call.fd);
  std::string result = std::to_string(resultOf(call));
  auto entry = [&](const std::string &op, const std::string &descriptor, const std::string &name,
                   const std::string &flags, const std::string &count, long long offset = -1) {
    return Entry{op + ", " + descriptor + ", " + name + ", " + flags + ", " + count, offset,
                 result};
  };
  const std::string &name = call.name;
  if (name == "read" || name == "write") {
    if (std::stol(a.at(1)) > 65536)
      throw std::runtime_error("a transfer larger than the floor's buffer: " + call.rest);
    return entry(name == "read" ? "READ" : "WRITE", fd, "-1", "0", a.at(1));
  }
  if (name == "pread64" || name == "pwrite64")
    return entry(name == "pread64" ? "PREAD" : "PWRITE", fd, "-1", "0", a.at(1),
                 std::stoll(a.at(2)));
  if (name == "newfstatat" && call.fd == -100)
    return entry("STAT", "-1", nameIndex(names, a.at(0)), "0", "0");
  if (name == "newfstatat" && a.at(0) == "\"\"" && a.back() == "AT_EMPTY_PATH")
    return entry("FSTAT", fd, "-1", "0", "0");
  if (name == "openat" && call.fd == -100)
    return entry("OPEN", "-1", nameIndex(names, a.at(0)), a.at(1), a.size() > 2 ? a.at(2) : "0");
  if (name == "flock")
    return entry("FLOCK", fd, "-1", a.at(0), "0");
  if (name == "fcntl" && a.at(0) == "F_OFD_SETLK")
    return entry("LOCK", fd, "-1", "0", "0");
  if (name == "ftruncate")
    return entry("FTRUNCATE", fd, "-1", "0", "0", std::stoll(a.at(0)));
  if (name == "fallocate")
    return entry("FALLOCATE", fd, "-1", a.at(0), a.at(2), std::stoll(a.at(1)));
  if (name == "fdatasync" || name == "close" || name == "fsync")
    return entry(name == "close"   ? "CLOSE"
                 : name == "fsync" ? "FSYNC"
                                   : "FDATASYNC",
                 fd, "-1", "0", "0");
  if (name == "fchown")
    return entry("FCHOWN", fd, "-1", a.at(0), a.at(1));
  if (name == "fchmod")
    return entry("FCHMOD", fd, "-1", a.at(0), "0");
  if (name == "lseek")
    return entry("LSEEK", fd, "-1", a.at(1), "0", std::stoll(a.at(0)));
  if (name == "copy_file_range") // from fd at [offset] to the other descriptor at the same
    return entry("COPY", fd, "-1", std::to_string(std::stoi(a.at(1))), a.at(3),
                 std::stoll(a.at(0).substr(1)));
  if (name == "linkat" && call.fd == -100 && a.at(3) == "AT_SYMLINK_FOLLOW")
    return entry("LINK", "-1", nameIndex(names, a.at(0)), nameIndex(names, a.at(2)), "0");
  throw std::runtime_error("a call the floor cannot make: " + name + "(" + call.rest);
}

// The entries as the floor's table: runs of equal ones (and of ones whose offsets step evenly)
// as one entry with a repeat count and a step.
std::string tableOf(const std::vector<Entry> &entries) {
  std::string table;
  for (std::size_t i = 0; i < entries.size();) {
    const Entry &first = entries[i];
    auto same = [&](const Entry &other) {
      return other.what == first.what && other.result == first.result;
    };
    long long step =
        i + 1 < entries.size() && same(entries[i + 1]) ? entries[i + 1].offset - first.offset : 0;
    std::size_t count = 1;
    while (i + count < entries.size() && same(entries[i + count]) &&
           entries[i + count].offset == first.offset + step * static_cast<long long>(count))
      ++count;
    table += "    {" + first.what + ", " + std::to_string(std::max(0LL, first.offset)) + ", " +
             first.result + ", " + std::to_string(count) + ", " + std::to_string(step) + "},\n";
    i += count;
  }
  return table;
}

} // namespace

int main(int argc, char **argv) {
  constexpr std::string_view usage =
      "usage: record_floor [--] OUTPUT [long | thousand | backup]\n"
      "Writes the C floor's calls, recorded from the editor's session (long: of ten thousand\n"
      "edits; thousand: of a thousand; backup: with its backup), into OUTPUT.\n";
  const arguments::Given given = arguments::read(argc, argv, usage, {}, 1, 2);
  const std::string_view which = given.names.size() == 2 ? given.names[1] : "";
  if (!which.empty() && which != "long" && which != "thousand" && which != "backup")
    arguments::endWithUsage(usage, false);
  try {
    std::string strace = support::findProgram("strace");
    if (strace.empty())
      throw std::runtime_error("no strace on the search path: the floor's calls are recorded "
                               "with it");
    support::Workspace workspace(support::Workspace::Place::memory);
    workspace.put("SMALL.SV", session::saveImage());
    bool backup = which == "backup";
    std::string keys = which == "long"       ? session::editKeys("SMALL.SV", session::longEdits)
                       : which == "thousand" ? session::editKeys("SMALL.SV", session::thousandEdits)
                                             : session::keys("SMALL.SV");
    // The sessions make no backup but the one that measures it.
    support::Options first;
    first.command = {support::editorPath()};
    if (!backup)
      first.command.emplace_back("--no-backup");
    if (support::run(workspace, keys, first).exitCode != 0)
      throw std::runtime_error("the editor did not run the session");
    for (const std::string &made : workspace.backupsOf("SMALL.SV"))
      std::filesystem::remove(workspace.path(made)); // as every run of the benchmark finds it
    // Standard input and output files, as in the benchmark: the descriptors are the benchmark's.
    workspace.put("KEYS.TXT", std::string_view(keys));
    support::Options traced;
    traced.wrapper = {"/bin/sh",
                      "-c",
                      "exec \"$0\" \"$@\" <KEYS.TXT >SCREEN.TXT",
                      strace,
                      "-f",
                      "-y",
                      "-s",
                      "256",
                      "-o",
                      workspace.path("trace")};
    traced.command = first.command;
    if (support::run(workspace, "", traced).exitCode != 0)
      throw std::runtime_error("the editor did not run the session under strace");

    std::vector<Call> calls = support::readTrace(workspace.path("trace"));
    std::string keyFile = support::standardFile(calls, 0);
    std::string screen = support::standardFile(calls, 1);
    std::vector<Entry> entries;
    std::vector<std::string> names;
    for (Call call : calls) {
      if (support::isOn(call, keyFile) && call.name == "read")
        call.fd = 0; // the keys come from standard input
      if (support::isOn(call, screen) && call.name == "write")
        call.fd = 1; // the screens go to standard output
      if (isRequired(call, workspace.dir()))
        entries.push_back(entryOf(call, names));
    }
    const std::string output(given.names.front());
    std::ofstream out(output);
    out << "/* The system calls that the design asks of the editor in its benchmark session, as\n"
           " * bench/record_floor recorded them from the built editor: "
        << entries.size() << " calls. */\n"
        << "static const char *const names[] = {";
    for (const std::string &name : names)
      out << "\"" << name << "\", ";
    out << "};\n"
        << "static const struct Call calls[] = {\n"
        << tableOf(entries) << "};\n";
    if (!out)
      throw std::runtime_error("cannot write " + output);
    return 0;
  } catch (const std::exception &error) {
    std::cerr << "record_floor: " << error.what() << "\n";
    return 1;
  }
}
