// Errors: the one table from errno to the error numbers of a StatusWord or a ListingStatus.

#include "back_end.h"

namespace tsedit::sys {

namespace {

// A row gives the number for an open and for a transfer; errors that are not listed are "any
// other failure" (24) for both.
struct ErrorRow {
  int error;
  std::uint8_t open;
  std::uint8_t transfer;
};

constexpr ErrorRow errorTable[] = {
    {ENOTDIR, errorNoDirectory, errorOther},           // a directory in the name is not one
    {EACCES, errorDenied, errorOther},                 // no permission
    {EPERM, errorDenied, errorOther},                  // an immutable or append-only file
    {EISDIR, errorDenied, errorOther},                 // a directory
    {ETXTBSY, errorInUse, errorOther},                 // a program being run
    {EWOULDBLOCK, errorInUse, errorOther},             // the lock is held by another opener
    {EBUSY, errorInUse, errorOther},                   // a device in use
    {EIO, errorInUse, errorOther},                     // a device error
    {EROFS, errorWriteProtected, errorWriteProtected}, // a read-only file system
    {ENXIO, errorNotReady, errorOther},                // a device that is not there
    {ENODEV, errorNotReady, errorOther},               //
    {ENOMEDIUM, errorNotReady, errorOther},            // no medium in the drive
    {EMFILE, errorTooMany, errorOther},                // this process has no descriptor left
    {ENFILE, errorTooMany, errorOther},                // the system has none left
    {ENAMETOOLONG, errorBadName, errorOther},          // a name the system refuses
    {ELOOP, errorBadName, errorOther},                 //
    {EILSEQ, errorBadName, errorOther},                //
    {EINVAL, errorBadName, errorOther},                //
    {ENOSPC, errorOther, errorDiskFull},               // the disk is full
    {EDQUOT, errorOther, errorDiskFull},               // so is the user's share of it
    {EFBIG, errorOther, errorDiskFull},                // the file may grow no further
};

} // namespace

std::uint8_t errorNumber(Step step, int error) {
  for (const ErrorRow &row : errorTable) {
    if (row.error != error)
      continue;
    if (step == Step::make)
      return row.transfer == errorDiskFull ? errorDiskFull : row.open;
    return step == Step::open ? row.open : row.transfer;
  }
  return errorOther;
}

} // namespace tsedit::sys
