// Errors and names: the one table from GetLastError values to the error numbers of a StatusWord
// or a ListingStatus, and the names as the system takes them (UTF-16).

#include "back_end.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tsedit::sys {

namespace {

// A row gives the number for an open and for a transfer, as the POSIX back end's table does, so
// that the same cause has the same number on both systems; errors that are not listed are "any
// other failure" (24) for both. An open never reports a full disk, and a transfer reports only a
// full disk (7), a write-protected medium (30) or any other failure.
struct ErrorRow {
  DWORD error;
  std::uint8_t open;
  std::uint8_t transfer;
};

// A disk quota that the user has used up; mingw-w64's headers do not name it.
constexpr DWORD errorDiskQuotaExceeded = 1295; // ERROR_DISK_QUOTA_EXCEEDED

constexpr ErrorRow errorTable[] = {
    {ERROR_FILE_NOT_FOUND, errorNoFile, errorOther},
    {ERROR_DELETE_PENDING, errorNoFile, errorOther},      // a file on its way out
    {ERROR_PATH_NOT_FOUND, errorNoDirectory, errorOther}, // a directory in the name does not exist
    {ERROR_DIRECTORY, errorNoDirectory, errorOther},      // a directory in the name is a file
    {ERROR_INVALID_DRIVE, errorNoDirectory, errorOther},  // (a listing tells a missing drive apart)
    {ERROR_BAD_NETPATH, errorNoDirectory, errorOther},    // a network path that leads nowhere
    {ERROR_BAD_NET_NAME, errorNoDirectory, errorOther},   //
    {ERROR_TOO_MANY_OPEN_FILES, errorTooMany, errorOther},
    {ERROR_ACCESS_DENIED, errorDenied, errorOther}, // read-only, a directory, no permission
    {ERROR_NETWORK_ACCESS_DENIED, errorDenied, errorOther},
    {ERROR_CANT_ACCESS_FILE, errorDenied, errorOther},
    {ERROR_FILE_READ_ONLY, errorDenied, errorOther},
    {ERROR_WRITE_PROTECT, errorWriteProtected, errorWriteProtected}, // a write-protected medium
    {ERROR_NOT_READY, errorNotReady, errorOther},                    // the drive is not ready
    {ERROR_NO_MEDIA_IN_DRIVE, errorNotReady, errorOther},
    {ERROR_DEV_NOT_EXIST, errorNotReady, errorOther}, // a device that is not there
    {ERROR_BAD_UNIT, errorNotReady, errorOther},
    {ERROR_SHARING_VIOLATION, errorInUse, errorOther}, // another opener's sharing excludes this
    {ERROR_LOCK_VIOLATION, errorInUse, errorOther},    // a part of the file is locked by another
    {ERROR_USER_MAPPED_FILE, errorInUse, errorOther},  // mapped into another program's memory
    {ERROR_BUSY, errorInUse, errorOther},              // a device or a file that is busy
    {ERROR_CRC, errorInUse, errorOther},               // a device error
    {ERROR_SECTOR_NOT_FOUND, errorInUse, errorOther},
    {ERROR_WRITE_FAULT, errorInUse, errorOther},
    {ERROR_READ_FAULT, errorInUse, errorOther},
    {ERROR_GEN_FAILURE, errorInUse, errorOther},
    {ERROR_IO_DEVICE, errorInUse, errorOther},
    {ERROR_INVALID_NAME, errorBadName, errorOther}, // a name the system refuses
    {ERROR_BAD_PATHNAME, errorBadName, errorOther},
    {ERROR_FILENAME_EXCED_RANGE, errorBadName, errorOther},
    {ERROR_BUFFER_OVERFLOW, errorBadName, errorOther},
    {ERROR_INVALID_PARAMETER, errorBadName, errorOther},
    {ERROR_CANT_RESOLVE_FILENAME, errorBadName, errorOther}, // a loop of links
    {ERROR_DISK_FULL, errorOther, errorDiskFull},            // the disk is full
    {ERROR_HANDLE_DISK_FULL, errorOther, errorDiskFull},
    {errorDiskQuotaExceeded, errorOther, errorDiskFull}, // so is the user's share of it
    {ERROR_FILE_TOO_LARGE, errorOther, errorDiskFull},   // the file may grow no further
};

} // namespace

std::uint8_t windows::errorNumber(windows::Step step, DWORD error) {
  for (const ErrorRow &row : errorTable) {
    if (row.error == error)
      return step == windows::Step::open ? row.open : row.transfer;
  }
  return errorOther;
}

Result openFailure(DWORD error) { return {0, windows::errorNumber(windows::Step::open, error)}; }

Result transferFailure(DWORD error) {
  return {0, windows::errorNumber(windows::Step::transfer, error)};
}

Result lastOpenFailure() { return openFailure(GetLastError()); }
Result lastTransferFailure() { return transferFailure(GetLastError()); }

// The game's own code page, in which every byte is a character.
constexpr UINT codePage437 = 437;

WideName wideName(const char *name) {
  WideName wide;
  int size = static_cast<int>(wide.text.size());
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.text.data(), size);
  if (length == 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
    length = MultiByteToWideChar(codePage437, 0, name, -1, wide.text.data(), size);
  wide.valid = length > 1; // the NUL is counted
  return wide;
}

std::size_t fullPathOf(const wchar_t *name, WideName &full) {
  auto room = static_cast<DWORD>(full.text.size());
  DWORD length = GetFullPathNameW(name, room, full.text.data(), nullptr);
  full.valid = length > 0 && length < room;
  return full.valid ? length : 0;
}

int toUtf8(const wchar_t *text, char *bytes, std::size_t room) {
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, bytes, static_cast<int>(room),
                             nullptr, nullptr);
}

bool windows::refusedForItsLength(const wchar_t *name) {
  constexpr std::wstring_view unlimited = L"\\\\?\\";         // \\?\ before a drive's path
  constexpr std::wstring_view unlimitedShare = L"\\\\?\\UNC"; // and before \\server\share
  if (std::wstring_view(name).starts_with(unlimited))
    return false;
  WideName full;
  std::size_t length = fullPathOf(name, full);
  if (length < MAX_PATH) // 0 too: a path that cannot be told
    return false;
  std::wstring_view path(full.text.data(), length);
  bool share = path.starts_with(L"\\\\");
  if (share && (path.starts_with(L"\\\\.\\") || path.starts_with(L"\\\\?\\")))
    return false; // a device's path
  // The folder in the form without a limit: \\?\C:\... or \\?\UNC\server\share\...
  std::wstring_view prefix = share ? unlimitedShare : unlimited;
  std::wstring_view rest = share ? path.substr(1) : path;
  std::size_t folder = rest.rfind(L'\\');
  WideName asked;
  if (folder == std::wstring_view::npos || prefix.size() + folder >= asked.text.size())
    return false;
  std::copy(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(folder),
            std::copy(prefix.begin(), prefix.end(), asked.text.begin()));
  DWORD attributes = GetFileAttributesW(asked.text.data());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result nameFailure(const WideName &name, DWORD error) {
  if (error == ERROR_PATH_NOT_FOUND && windows::refusedForItsLength(name.text.data()))
    return {0, errorBadName};
  return openFailure(error);
}

bool namesMissingDrive(const char *name) {
  char letter = name[0];
  bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  if (!isLetter || name[1] != ':')
    return false;
  std::array<wchar_t, 4> root{static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  return GetDriveTypeW(root.data()) == DRIVE_NO_ROOT_DIR;
}

} // namespace tsedit::sys
