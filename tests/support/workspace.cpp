#include "workspace.h"

#include "check.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace support {

namespace fs = std::filesystem;

Workspace::Workspace(Place place) {
  fs::path base = place == Place::memory && fs::is_directory("/dev/shm")
                      ? fs::path("/dev/shm")
                      : fs::temp_directory_path();
  std::string pattern = (base / "tsedit-test-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  dir_ = fs::canonical(pattern).string();
  // Others may enter: a program run as an unprivileged user works here too.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

Workspace::~Workspace() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Workspace::path(std::string_view name) const { return dir_ + "/" + std::string(name); }

void Workspace::put(std::string_view name, const saveimage::Image &image) const {
  image.write(path(name));
}

void Workspace::put(std::string_view name, const Bytes &bytes) const {
  put(name, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

void Workspace::put(std::string_view name, std::string_view text) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  check(out.good(), "write of " + path(name));
}

Bytes Workspace::get(std::string_view name) const {
  std::ifstream in(path(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Workspace::text(std::string_view name) const {
  Bytes bytes = get(name);
  return {bytes.begin(), bytes.end()};
}

bool Workspace::exists(std::string_view name) const { return fs::exists(path(name)); }

void Workspace::folder(std::string_view name) const { fs::create_directories(path(name)); }

void Workspace::fifo(std::string_view name) const {
  check(::mkfifo(path(name).c_str(), 0666) == 0, "mkfifo " + path(name));
}

void Workspace::program(std::string_view name, std::string_view script) const {
  put(name, script);
  fs::permissions(path(name), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
}

} // namespace support
