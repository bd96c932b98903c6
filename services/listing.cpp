// The listing file: a roster listing goes line by line to a disk file, to the print spooler
// ("PRN") or to the console ("CON"). A listing file that is a terminal gets the lines as glyphs,
// as the console does.

#include "lineform.h"
#include "names.h"
#include "services.h"
#include "system.h"

#include <algorithm>

namespace tsedit {

namespace {

constexpr ListingStatus listingFailure(std::uint8_t errorNumber) {
  return {'9', static_cast<char>(errorNumber)};
}

// A transfer to a disk file, a terminal or the spooler: 7 when a disk file took fewer bytes than
// sent, else 24 for any failure.
ListingStatus transferStatus(const sys::Result &put, std::size_t sent, bool disk) {
  if (put.ok() && put.count == sent)
    return listingOk;
  if (!disk)
    return listingFailure(sys::errorOther);
  return listingFailure(put.ok() ? sys::errorDiskFull : put.error);
}

} // namespace

std::size_t putLineForm(std::string_view text, std::span<char> out) {
  text = withoutTrailingSpaces(text);
  auto isControl = [](char c) { return static_cast<unsigned char>(c) < 32; };
  // The usual line holds no byte below 32 (its lowest byte tells, in one pass the compiler can
  // make wide): it is copied whole.
  unsigned char lowest = 0xff;
  for (char c : text)
    lowest = std::min(lowest, static_cast<unsigned char>(c));
  std::size_t length = 0;
  if (lowest >= 32) {
    length =
        static_cast<std::size_t>(std::copy(text.begin(), text.end(), out.begin()) - out.begin());
  } else {
    for (char c : text) {
      if (isControl(c))
        out[length++] = '\0';
      out[length++] = c;
    }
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

// Gives back what an open listing holds, without writing out what is held or waiting for the
// spooler.
void ListingFile::release() {
  if (handle_ != sys::noHandle)
    sys::close(handle_);
  if (job_.process != -1)
    sys::dropPrintJob(job_);
  handle_ = sys::noHandle;
  job_ = {};
  held_ = 0;
  target_ = Target::closed;
}

// A terminal, a device or the spooler that takes nothing for now is waited for with the signals
// unblocked; a signal that comes meanwhile is answered as at a prompt, and the rest goes out after.
ListingStatus ListingFile::send(std::string_view bytes) {
  sys::Result sent;
  for (;;) {
    sys::Result put = target_ == Target::printer
                          ? sys::writePrintJob(job_, bytes.data(), bytes.size())
                          : sys::writeAll(handle_, bytes.data(), bytes.size());
    sent.count += put.count;
    sent.error = put.error;
    bytes.remove_prefix(put.count);
    if (!put.interrupted)
      return transferStatus(sent, sent.count + bytes.size(), target_ == Target::disk);
    console_.handleCaughtSignal();
  }
}

bool ListingFile::writeHeld() {
  status = send(std::string_view(buffer_.data(), held_));
  held_ = 0;
  return status == listingOk;
}

void openListing(ListingFile &file) {
  if (file.isOpen()) {
    file.status = listingFailure(sys::errorOther);
    return;
  }
  Path path = pathOf(file.name);
  // A name cut short by the field would name another file than the one typed.
  if (!path.valid || file.nameCut) {
    file.status = listingFailure(sys::errorBadName);
    return;
  }
  file.status = listingOk;
  std::string_view name(path.text.data());
  if (sys::isDeviceName(name, "CON")) {
    file.target_ = ListingFile::Target::console;
  } else if (sys::isDeviceName(name, "PRN")) {
    sys::Result started = sys::startPrintJob(file.job_);
    if (!started.ok()) {
      file.status = listingFailure(started.error);
      return;
    }
    file.target_ = ListingFile::Target::printer;
  } else {
    bool terminal = false;
    sys::Result opened = sys::openListingFile(path.text.data(), file.handle_, terminal);
    if (!opened.ok()) {
      file.status = listingFailure(opened.error);
      return;
    }
    file.target_ = terminal ? ListingFile::Target::terminal : ListingFile::Target::disk;
  }
}

void writeListingLine(ListingFile &file) {
  if (!file.isOpen()) {
    file.status = listingFailure(sys::errorOther);
    return;
  }
  std::string_view text(file.lineArea.data(), file.lineArea.size());
  file.status = listingOk;
  switch (file.target_) {
  case ListingFile::Target::console:
    if (!file.console_.sendListingLine(text))
      file.status = listingFailure(sys::errorOther);
    return;
  case ListingFile::Target::terminal: {
    std::array<char, glyphFormLimit(lineAreaWidth)> form;
    std::size_t length = putGlyphForm(text, form);
    file.status = file.send(std::string_view(form.data(), length));
    return;
  }
  case ListingFile::Target::printer: {
    std::array<char, lineFormLimit(lineAreaWidth)> form;
    std::size_t length = putLineForm(text, form);
    file.status = file.send(std::string_view(form.data(), length));
    return;
  }
  case ListingFile::Target::disk:
  case ListingFile::Target::closed:
    break;
  }
  // A disk file: the line goes into the buffer, which goes out whenever it is full.
  if (file.buffer_.size() - file.held_ > lineFormLimit(lineAreaWidth)) {
    file.held_ += putLineForm(text, std::span(file.buffer_).subspan(file.held_));
    return;
  }
  std::array<char, lineFormLimit(lineAreaWidth)> form;
  std::size_t length = putLineForm(text, form);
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

// The spooler is waited for with the caught signals unblocked: a signal that ends the run at a
// prompt ends it here too, so a spooler that never finishes cannot hold the editor.
void closeListing(ListingFile &file) {
  if (!file.isOpen()) {
    file.status = listingFailure(sys::errorOther);
    return;
  }
  file.status = listingOk;
  if (file.target_ == ListingFile::Target::disk && file.held_ > 0)
    file.writeHeld();
  ListingStatus written = file.status;
  if (file.handle_ != sys::noHandle && !sys::close(file.handle_).ok() && written == listingOk)
    written = listingFailure(sys::errorOther);
  file.handle_ = sys::noHandle;
  if (file.target_ == ListingFile::Target::printer) {
    int printed = 0;
    sys::Wait finished = sys::Wait::interrupted;
    while ((finished = sys::finishPrintJob(file.job_, printed)) == sys::Wait::interrupted)
      file.console_.handleCaughtSignal();
    if ((finished != sys::Wait::done || printed != 0) && written == listingOk)
      written = listingFailure(sys::errorOther); // the spooler did not take the job
    file.job_ = {};
  }
  file.release();
  file.status = written;
}

} // namespace tsedit
