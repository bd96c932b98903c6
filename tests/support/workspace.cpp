#include "workspace.h"

#include "check.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#ifdef _WIN32
#include <random>
#else
#include <cstdlib>
#include <sys/stat.h>
#endif

namespace support {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char separator = '\\';

// A name as a path: names are UTF-8 (as the editor passes them), where a narrow path would be read
// in the system's code page.
fs::path pathOf(std::string_view utf8) { return {std::u8string(utf8.begin(), utf8.end())}; }

std::string utf8Of(const fs::path &path) {
  std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// A new folder with a short name in the system's temporary folder (whose own name is long on
// Windows, and a name typed at the editor has a limit).
std::string newFolder(Workspace::Place) {
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int tries = 0; tries < 1000; ++tries) {
    fs::path dir = fs::temp_directory_path() / ("tse" + std::to_string(pick() % 0x10000));
    if (fs::create_directory(dir))
      return utf8Of(dir);
  }
  fail("no new folder in " + utf8Of(fs::temp_directory_path()));
}
#else
constexpr char separator = '/';

fs::path pathOf(std::string_view name) { return {std::string(name)}; } // the bytes as they are
std::string utf8Of(const fs::path &path) { return path.string(); }

std::string newFolder(Workspace::Place place) {
  fs::path base = place == Workspace::Place::memory && fs::is_directory("/dev/shm")
                      ? fs::path("/dev/shm")
                      : fs::temp_directory_path();
  std::string pattern = (base / "tsedit-test-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  std::string dir = fs::canonical(pattern).string();
  // Others may enter: a program run as an unprivileged user works here too.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  return dir;
}
#endif

// Everything in the folder made removable: a read-only file is not removed on Windows, so each is
// made writable first. Nothing to do elsewhere.
void makeRemovable([[maybe_unused]] const fs::path &dir) {
#ifdef _WIN32
  std::error_code ignored;
  for (fs::recursive_directory_iterator entry(dir, ignored), end; entry != end;
       entry.increment(ignored)) {
    fs::permissions(entry->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
#endif
}

} // namespace

Workspace::Workspace(Place place) : dir_(newFolder(place)) {}

Workspace::~Workspace() {
  makeRemovable(pathOf(dir_));
  std::error_code ignored;
  fs::remove_all(pathOf(dir_), ignored);
}

void Workspace::clear() const {
  makeRemovable(pathOf(dir_));
  for (const auto &entry : fs::directory_iterator(pathOf(dir_)))
    fs::remove_all(entry.path());
}

std::string Workspace::path(std::string_view name) const {
  return dir_ + separator + std::string(name);
}

void Workspace::put(std::string_view name, const saveimage::Image &image) const {
  put(name, image.bytes);
}

void Workspace::put(std::string_view name, const Bytes &bytes) const {
  put(name, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

void Workspace::put(std::string_view name, std::string_view text) const {
  std::ofstream out(pathOf(path(name)), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  check(out.good(), "write of " + path(name));
}

bool Workspace::putWithHoles(std::string_view name, const Bytes &bytes) const {
  constexpr std::size_t block = 4096;
  {
    std::ofstream out(pathOf(path(name)), std::ios::binary | std::ios::trunc);
    for (std::size_t at = 0; at < bytes.size(); at += block) {
      std::size_t count = std::min(block, bytes.size() - at);
      const auto *first = bytes.data() + at;
      if (std::all_of(first, first + count, [](std::uint8_t byte) { return byte == 0; }))
        continue;
      out.seekp(static_cast<std::streamoff>(at));
      out.write(reinterpret_cast<const char *>(first), static_cast<std::streamsize>(count));
    }
    check(out.good(), "write of " + path(name));
  }
  std::filesystem::resize_file(pathOf(path(name)), bytes.size()); // a hole at the end too
#ifdef _WIN32
  return false;
#else
  struct stat status {};
  return ::stat(path(name).c_str(), &status) == 0 &&
         static_cast<std::uintmax_t>(status.st_blocks) * 512 <
             static_cast<std::uintmax_t>(status.st_size);
#endif
}

void Workspace::putAt(std::string_view name, std::size_t at, const Bytes &bytes) const {
  std::fstream file(pathOf(path(name)), std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  file.write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  check(file.good(), "write in place of " + path(name));
}

Bytes Workspace::get(std::string_view name) const {
  std::ifstream in(pathOf(path(name)), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Workspace::text(std::string_view name) const {
  Bytes bytes = get(name);
  return {bytes.begin(), bytes.end()};
}

bool Workspace::exists(std::string_view name) const { return fs::exists(pathOf(path(name))); }

void Workspace::folder(std::string_view name) const { fs::create_directories(pathOf(path(name))); }

void Workspace::fifo(std::string_view name) const {
#ifdef _WIN32
  fail("no named pipe in a folder on Windows: " + path(name));
#else
  check(::mkfifo(path(name).c_str(), 0666) == 0, "mkfifo " + path(name));
#endif
}

void Workspace::program(std::string_view name, std::string_view script) const {
  put(name, script);
  fs::permissions(pathOf(path(name)), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
}

bool Workspace::clockPast(std::string_view name) const {
  fs::file_time_type changed = fs::last_write_time(pathOf(path(name)));
  std::string probe = path(".clock");
  for (int tries = 0; tries < 2000; ++tries) {
    put(".clock", std::string_view(""));
    bool later = fs::last_write_time(pathOf(probe)) > changed;
    fs::remove(pathOf(probe));
    if (later)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::map<std::string, Bytes> Workspace::files(std::string_view folder) const {
  std::string within = folder.empty() ? "" : std::string(folder) + separator;
  std::map<std::string, Bytes> found;
  for (const auto &entry : fs::directory_iterator(pathOf(path(folder)))) {
    std::string name = utf8Of(entry.path().filename());
    found[name] = entry.is_directory() ? Bytes() : get(within + name);
  }
  return found;
}

std::vector<std::string> Workspace::backupsOf(std::string_view save) const {
  std::string name(save);
  std::string folder;
  if (std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos) {
    folder = name.substr(0, slash + 1);
    name = name.substr(slash + 1);
  }
  std::string quoted = std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  std::regex pattern(quoted + R"(\.(\d{8}-\d{6})(-(\d+))?\.BAK)");
  struct Found {
    std::string stamp;
    int number;
    std::string name;
  };
  std::vector<Found> found;
  for (const auto &entry : fs::directory_iterator(pathOf(path(folder)))) {
    std::string file = entry.path().filename().string();
    std::smatch parts;
    if (std::regex_match(file, parts, pattern))
      found.push_back({parts[1], parts[3].matched ? std::stoi(parts[3]) : 1, folder + file});
  }
  std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
  });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (const Found &backup : found)
    names.push_back(backup.name);
  return names;
}

std::string localStamp() { return localStamp(std::time(nullptr)); }

std::string localStamp(std::time_t at) {
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&at));
  return stamp;
}

} // namespace support
