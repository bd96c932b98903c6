// Errors and names: the one table from GetLastError values to the error numbers of a StatusWord
// or a ListingStatus, and the names as the system takes them (UTF-16).

#include "back_end.h"

#include <array>

namespace tsedit::sys {

namespace {

// GetLastError values to error numbers. Errors that are not listed are "any other failure" (24).
// The step decides among the numbers: an open never reports a full disk (24 instead), and a
// transfer reports only a full disk (7) or any other failure (24).
struct ErrorRow {
  DWORD error;
  std::uint8_t number;
};

// A disk quota that the user has used up; mingw-w64's headers do not name it.
constexpr DWORD errorDiskQuotaExceeded = 1295; // ERROR_DISK_QUOTA_EXCEEDED

constexpr ErrorRow errorTable[] = {
    {ERROR_FILE_NOT_FOUND, errorNoFile},
    {ERROR_DELETE_PENDING, errorNoFile},         // a file on its way out
    {ERROR_PATH_NOT_FOUND, errorNoDirectory},    // a directory in the name does not exist
    {ERROR_DIRECTORY, errorNoDirectory},         // a directory in the name is a file
    {ERROR_INVALID_DRIVE, errorNoDirectory},     // (a listing tells a missing drive apart)
    {ERROR_BAD_NETPATH, errorNoDirectory},       // a network path that leads nowhere
    {ERROR_BAD_NET_NAME, errorNoDirectory},      //
    {ERROR_TOO_MANY_OPEN_FILES, errorTooMany},   //
    {ERROR_ACCESS_DENIED, errorDenied},          // read-only, a directory, no permission
    {ERROR_NETWORK_ACCESS_DENIED, errorDenied},  //
    {ERROR_CANT_ACCESS_FILE, errorDenied},       //
    {ERROR_FILE_READ_ONLY, errorDenied},         //
    {ERROR_WRITE_PROTECT, errorWriteProtected},  // the medium is write-protected
    {ERROR_NOT_READY, errorNotReady},            // the drive is not ready
    {ERROR_NO_MEDIA_IN_DRIVE, errorNotReady},    //
    {ERROR_DEV_NOT_EXIST, errorNotReady},        // a device that is not there
    {ERROR_BAD_UNIT, errorNotReady},             //
    {ERROR_SHARING_VIOLATION, errorInUse},       // another opener's sharing excludes this open
    {ERROR_LOCK_VIOLATION, errorInUse},          // a part of the file is locked by another
    {ERROR_USER_MAPPED_FILE, errorInUse},        // mapped into another program's memory
    {ERROR_BUSY, errorInUse},                    // a device or a file that is busy
    {ERROR_CRC, errorInUse},                     // a device error
    {ERROR_SECTOR_NOT_FOUND, errorInUse},        //
    {ERROR_WRITE_FAULT, errorInUse},             //
    {ERROR_READ_FAULT, errorInUse},              //
    {ERROR_GEN_FAILURE, errorInUse},             //
    {ERROR_IO_DEVICE, errorInUse},               //
    {ERROR_INVALID_NAME, errorBadName},          // a name the system refuses
    {ERROR_BAD_PATHNAME, errorBadName},          //
    {ERROR_FILENAME_EXCED_RANGE, errorBadName},  //
    {ERROR_BUFFER_OVERFLOW, errorBadName},       //
    {ERROR_INVALID_PARAMETER, errorBadName},     //
    {ERROR_CANT_RESOLVE_FILENAME, errorBadName}, // a loop of links
    {ERROR_DISK_FULL, errorDiskFull},            // the disk is full
    {ERROR_HANDLE_DISK_FULL, errorDiskFull},     //
    {errorDiskQuotaExceeded, errorDiskFull},     // so is the user's share of it
    {ERROR_FILE_TOO_LARGE, errorDiskFull},       // the file may grow no further
};

} // namespace

std::uint8_t windows::errorNumber(DWORD error) {
  for (const ErrorRow &row : errorTable) {
    if (row.error == error)
      return row.number;
  }
  return errorOther;
}

Result openFailure(DWORD error) {
  std::uint8_t number = windows::errorNumber(error);
  return {0, number == errorDiskFull ? errorOther : number};
}

Result transferFailure(DWORD error) {
  return {0, windows::errorNumber(error) == errorDiskFull ? errorDiskFull : errorOther};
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

bool namesMissingDrive(const char *name) {
  char letter = name[0];
  bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  if (!isLetter || name[1] != ':')
    return false;
  std::array<wchar_t, 4> root{static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  return GetDriveTypeW(root.data()) == DRIVE_NO_ROOT_DIR;
}

} // namespace tsedit::sys
