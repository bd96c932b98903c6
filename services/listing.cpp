// The listing file: a roster listing goes line by line to a disk file, to the print spooler
// ("PRN") or to the console ("CON").

#include "lineform.h"
#include "names.h"
#include "services.h"
#include "system.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tsedit {

namespace {

constexpr ListingStatus listingFailure(std::uint8_t errorNumber) {
  return {'9', static_cast<char>(errorNumber)};
}

bool isDevice(const Path &path, std::string_view device) {
  return std::string_view(path.text.data()) == device;
}

// A disk file is opened without being emptied and emptied only once it is locked: a file that
// another opener holds (the save file itself, or a file held by another editor) keeps every byte.
// Only a regular file is emptied; a device is written as it is.
ListingStatus openDiskFile(const Path &path, int &fd) {
  sys::Result opened = sys::open(path.text.data(), O_WRONLY | O_CREAT, 0666);
  if (opened.error == EMFILE && sys::raiseOpenFileLimit(256).ok()) {
    opened = sys::open(path.text.data(), O_WRONLY | O_CREAT, 0666);
  }
  if (!opened.ok()) {
    // With O_CREAT, a missing name means a missing directory.
    if (opened.error == ENOENT)
      return listingFailure(sys::errorNoDirectory);
    return listingFailure(sys::errorNumber(sys::Step::open, opened.error));
  }
  int openedFd = static_cast<int>(opened.value);
  struct stat info {};
  bool regular = sys::fstat(openedFd, info).ok() && S_ISREG(info.st_mode);
  sys::Result locked = sys::lockExclusive(openedFd);
  ListingStatus status = listingOk;
  if (locked.error == EWOULDBLOCK) {
    status = listingFailure(sys::errorInUse);
  } else if (regular && (!locked.ok() || !sys::truncate(openedFd).ok())) {
    status = listingFailure(sys::errorOther);
  }
  if (status != listingOk) {
    sys::close(openedFd);
    return status;
  }
  fd = openedFd;
  return listingOk;
}

// A failed transfer to a disk file: 7 when the disk took fewer bytes than sent, else 24.
ListingStatus transferFailure(const sys::Result &put, std::size_t sent) {
  if (put.ok())
    return put.value == static_cast<long>(sent) ? listingOk : listingFailure(sys::errorDiskFull);
  return listingFailure(sys::errorNumber(sys::Step::transfer, put.error));
}

} // namespace

std::size_t putLineForm(std::string_view text, std::span<char> out) {
  text = withoutTrailingSpaces(text);
  std::size_t length = 0;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32)
      out[length++] = '\0';
    out[length++] = c;
  }
  out[length++] = '\r';
  out[length++] = '\n';
  return length;
}

ListingFile::ListingFile(Console &console) : console_(console) {
  name.fill(' ');
  lineArea.fill(' ');
}

ListingFile::~ListingFile() { release(); }

// Gives back what an open listing holds, without writing out what is held.
void ListingFile::release() {
  if (fd_ >= 0)
    sys::close(fd_);
  if (printer_ > 0)
    sys::waitPrinter(printer_);
  fd_ = -1;
  printer_ = -1;
  held_ = 0;
  target_ = Target::closed;
}

bool ListingFile::writeHeld() {
  sys::Result put = sys::writeAll(fd_, buffer_.data(), held_);
  status = transferFailure(put, held_);
  held_ = 0;
  return status == listingOk;
}

void openListing(ListingFile &file) {
  if (file.isOpen()) {
    file.status = listingFailure(sys::errorOther);
    return;
  }
  Path path = pathOf(file.name);
  if (!path.valid) {
    file.status = listingFailure(sys::errorBadName);
    return;
  }
  file.status = listingOk;
  if (isDevice(path, "CON")) {
    file.target_ = ListingFile::Target::console;
  } else if (isDevice(path, "PRN")) {
    sys::Result started = sys::startPrinter(file.printer_);
    if (!started.ok()) {
      file.status = listingFailure(sys::errorNotReady); // no spooler to print with
      return;
    }
    file.fd_ = static_cast<int>(started.value);
    file.target_ = ListingFile::Target::printer;
  } else {
    file.status = openDiskFile(path, file.fd_);
    if (file.status == listingOk)
      file.target_ = ListingFile::Target::disk;
  }
}

void writeListingLine(ListingFile &file) {
  if (!file.isOpen()) {
    file.status = listingFailure(sys::errorOther);
    return;
  }
  std::string_view text(file.lineArea.data(), file.lineArea.size());
  file.status = listingOk;
  if (file.target_ == ListingFile::Target::console) {
    if (!file.console_.sendListingLine(text))
      file.status = listingFailure(sys::errorOther);
    return;
  }
  std::array<char, lineFormLimit(lineAreaWidth)> form;
  std::size_t length = putLineForm(text, form);
  if (file.target_ == ListingFile::Target::printer) {
    sys::Result put = sys::writeAll(file.fd_, form.data(), length);
    if (!put.ok() || put.value != static_cast<long>(length)) {
      file.status = listingFailure(sys::errorOther);
    }
    return;
  }
  // A disk file: the buffer goes out whenever it is full.
  std::size_t taken = 0;
  while (taken < length) {
    std::size_t part = std::min(length - taken, file.buffer_.size() - file.held_);
    std::copy_n(form.begin() + static_cast<std::ptrdiff_t>(taken), part,
                file.buffer_.begin() + static_cast<std::ptrdiff_t>(file.held_));
    file.held_ += part;
    taken += part;
    if (file.held_ == file.buffer_.size() && !file.writeHeld())
      return;
  }
}

void closeListing(ListingFile &file) {
  if (!file.isOpen()) {
    file.status = listingFailure(sys::errorOther);
    return;
  }
  file.status = listingOk;
  if (file.target_ == ListingFile::Target::disk && file.held_ > 0)
    file.writeHeld();
  ListingStatus written = file.status;
  if (file.fd_ >= 0 && !sys::close(file.fd_).ok() && written == listingOk) {
    written = listingFailure(sys::errorOther);
  }
  file.fd_ = -1;
  if (file.printer_ > 0) {
    sys::Result printed = sys::waitPrinter(file.printer_);
    if ((!printed.ok() || printed.value != 0) && written == listingOk) {
      written = listingFailure(sys::errorOther); // the spooler did not take the job
    }
    file.printer_ = -1;
  }
  file.release();
  file.status = written;
}

} // namespace tsedit
