// The listing file: a roster listing goes line by line to a disk file, to the print spooler
// ("PRN") or to the console ("CON"). A listing file that is a terminal gets the lines as glyphs,
// as the console does.

#include "console_io.h"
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
  bool full = put.ok() || put.error == sys::errorDiskFull;
  return listingFailure(disk && full ? sys::errorDiskFull : sys::errorOther);
}

} // namespace

std::size_t putLineForm(std::string_view text, std::span<char> out) {
  std::size_t length = 0;
  for (char c : withoutTrailingSpaces(text)) {
    if (static_cast<unsigned char>(c) < 32)
      out[length++] = '\0';
    out[length++] = c;
  }
  out[length++] = '\r';
  out[length++] = '\n';
  return length;
}

namespace {

// Where an open listing's lines go: the listing's own state, one listing at a time.
struct Destination {
  enum class Target : std::uint8_t { closed, disk, terminal, printer, console };
  Target target = Target::closed;
  sys::Handle handle = sys::noHandle; // a disk file or a terminal
  sys::PrintJob job;                  // the printer's
  std::size_t held = 0;               // bytes of a disk file's lines not yet written
  std::array<char, 4096> buffer;      // uninitialised: only bytes put in are written
};

Destination destination;

using Target = Destination::Target;

// Gives back what an open listing holds, without writing out what is held or waiting for the
// spooler.
void release() {
  if (destination.handle != sys::noHandle)
    sys::close(destination.handle);
  if (destination.job.process != -1)
    sys::dropPrintJob(destination.job);
  destination.handle = sys::noHandle;
  destination.job = {};
  destination.held = 0;
  destination.target = Target::closed;
}

// A terminal, a device or the spooler that takes nothing for now is waited for with the signals
// let in; a signal that comes meanwhile is answered as at a prompt, and the rest goes out after.
ListingStatus send(std::string_view bytes) {
  sys::Result sent;
  for (;;) {
    sys::Result put = destination.target == Target::printer
                          ? sys::writePrintJob(destination.job, bytes.data(), bytes.size())
                          : sys::writeAll(destination.handle, bytes.data(), bytes.size());
    sent.count += put.count;
    sent.error = put.error;
    bytes.remove_prefix(put.count);
    if (!put.interrupted)
      return transferStatus(sent, sent.count + bytes.size(), destination.target == Target::disk);
    handleSignal(sys::takeSignal(), consoleOutput());
  }
}

ListingStatus writeHeld() {
  ListingStatus status = send(std::string_view(destination.buffer.data(), destination.held));
  destination.held = 0;
  return status;
}

// A line to the console: in the listing file's line form, or on a terminal as glyphs, at once.
ListingStatus sendToConsole(std::string_view text) {
  Output &output = consoleOutput();
  std::array<char, glyphFormLimit(lineAreaWidth)> form;
  std::size_t length = output.toTerminal() ? putGlyphForm(text, form) : putLineForm(text, form);
  output.put(std::string_view(form.data(), length));
  return output.flush() ? listingOk : listingFailure(sys::errorOther);
}

// A disk file's line goes into the buffer, which goes out whenever it is full.
ListingStatus hold(std::string_view text) {
  std::array<char, lineFormLimit(lineAreaWidth)> form;
  std::string_view rest(form.data(), putLineForm(text, form));
  while (!rest.empty()) {
    std::size_t part = std::min(rest.size(), destination.buffer.size() - destination.held);
    std::copy_n(rest.begin(), part,
                destination.buffer.begin() + static_cast<std::ptrdiff_t>(destination.held));
    destination.held += part;
    rest.remove_prefix(part);
    if (destination.held == destination.buffer.size()) {
      ListingStatus status = writeHeld();
      if (status != listingOk)
        return status;
    }
  }
  return listingOk;
}

} // namespace

ListingFile::ListingFile() {
  name.fill(' ');
  lineArea.fill(' ');
}

ListingFile::~ListingFile() { release(); }

bool ListingFile::isOpen() const { return destination.target != Target::closed; }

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
    destination.target = Target::console;
  } else if (sys::isDeviceName(name, "PRN")) {
    sys::Result started = sys::startPrintJob(destination.job);
    if (!started.ok()) {
      file.status = listingFailure(started.error);
      return;
    }
    destination.target = Target::printer;
  } else {
    bool terminal = false;
    sys::Result opened = sys::openListingFile(path.text.data(), destination.handle, terminal);
    if (!opened.ok()) {
      file.status = listingFailure(opened.error);
      return;
    }
    destination.target = terminal ? Target::terminal : Target::disk;
  }
}

void writeListingLine(ListingFile &file) {
  if (!file.isOpen()) {
    file.status = listingFailure(sys::errorOther);
    return;
  }
  std::string_view text(file.lineArea.data(), file.lineArea.size());
  switch (destination.target) {
  case Target::console:
    file.status = sendToConsole(text);
    return;
  case Target::terminal: {
    std::array<char, glyphFormLimit(lineAreaWidth)> form;
    file.status = send(std::string_view(form.data(), putGlyphForm(text, form)));
    return;
  }
  case Target::printer: {
    std::array<char, lineFormLimit(lineAreaWidth)> form;
    file.status = send(std::string_view(form.data(), putLineForm(text, form)));
    return;
  }
  case Target::disk:
  case Target::closed:
    file.status = hold(text);
    return;
  }
}

// The spooler is waited for with the caught signals let in: a signal that ends the run at a
// prompt ends it here too, so a spooler that never finishes cannot hold the editor.
void closeListing(ListingFile &file) {
  if (!file.isOpen()) {
    file.status = listingFailure(sys::errorOther);
    return;
  }
  ListingStatus written = listingOk;
  if (destination.target == Target::disk && destination.held > 0)
    written = writeHeld();
  if (destination.handle != sys::noHandle && !sys::close(destination.handle).ok() &&
      written == listingOk)
    written = listingFailure(sys::errorOther);
  destination.handle = sys::noHandle;
  if (destination.target == Target::printer) {
    int printed = 0;
    sys::Wait finished = sys::Wait::interrupted;
    while ((finished = sys::finishPrintJob(destination.job, printed)) == sys::Wait::interrupted)
      handleSignal(sys::takeSignal(), consoleOutput());
    if ((finished != sys::Wait::done || printed != 0) && written == listingOk)
      written = listingFailure(sys::errorOther); // the spooler did not take the job
    destination.job = {};
  }
  release();
  file.status = written;
}

} // namespace tsedit
