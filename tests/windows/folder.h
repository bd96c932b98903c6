// A folder of a test's own on Windows, and names in UTF-16.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <string>
#include <string_view>

namespace windowstest {

// Gives a test a temporary directory that lasts as long as its Folder object, and converts names
// between UTF-8 and UTF-16. Names come in as UTF-8; path() puts the directory in front, and put,
// get and exists pass the result back through wide() for the wide Windows calls.
inline std::wstring wide(std::string_view utf8) {
  std::wstring out(utf8.size() + 1, L'\0');
  // The explicit byte count keeps a terminator out of the result. UTF-16 never needs more units
  // than UTF-8 has bytes, so the buffer suffices.
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                   out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// A folder of the test's own, removed with what is in it.
class Folder {
public:
  Folder() {
    std::array<wchar_t, MAX_PATH> temp{};
    GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    std::array<wchar_t, MAX_PATH> name{};
    GetTempFileNameW(temp.data(), L"tse", 0, name.data());
    // GetTempFileNameW with 0 creates an empty file to reserve the name, which must go before a
    // directory can take it.
    DeleteFileW(name.data());
    CreateDirectoryW(name.data(), nullptr);
    dir_ = name.data();
  }
  ~Folder() {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((dir_ + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = dir_ + L"\\" + found.cFileName;
        // DeleteFileW refuses read-only files, so the attribute is cleared first.
        SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
          DeleteFileW(name.c_str());
        else if (found.cFileName[0] != L'.')
          RemoveDirectoryW(name.c_str());
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    // Succeeds only on an empty directory, hence the loop before it.
    RemoveDirectoryW(dir_.c_str());
  }
  // A copy's destructor would remove the directory while the other object still uses it.
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;

  // The name in UTF-8, as the editor passes names.
  std::string path(std::string_view name) const {
    std::wstring full = dir_ + L"\\" + wide(name);
    // A UTF-16 unit takes at most three UTF-8 bytes; the extra one holds the terminator, which the
    // resize drops.
    std::string out(full.size() * 3 + 1, '\0');
    int length = WideCharToMultiByte(CP_UTF8, 0, full.c_str(), -1, out.data(),
                                     static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(static_cast<std::size_t>(length - 1));
    return out;
  }
  void put(std::string_view name, std::string_view bytes) const {
    HANDLE file = CreateFileW(wide(path(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  std::string get(std::string_view name) const {
    HANDLE file = CreateFileW(wide(path(name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Reads at most 65536 bytes; a longer file is cut there.
    std::string bytes(65536, '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
  }
  // True for a directory as well as a file.
  bool exists(std::string_view name) const {
    return GetFileAttributesW(wide(path(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

private:
  std::wstring dir_;
};

} // namespace windowstest
