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

// Where an open listing's lines go, and the console it was given. A ListingFile holds its place
// in the table while it is open: each has its own.
struct Destination {
  enum class Target : std::uint8_t { closed, disk, terminal, printer, console };
  Target target = Target::closed;
  Console *console = nullptr;
  sys::Handle handle = sys::noHandle; // a disk file or a terminal
  sys::PrintJob job;                  // the printer's
  std::size_t held = 0;               // bytes of a disk file's lines not yet written
};

using Target = Destination::Target;

// The session lists to one file at a time; one more may be open in a test. Each place has a
// buffer for a disk file's lines, written when it is full; the buffers stand apart, all zero, so
// that the program's file holds none of their bytes.
std::array<Destination, 2> destinations;
std::array<std::array<char, 4096>, destinations.size()> buffers;

std::array<char, 4096> &bufferOf(const Destination &to) {
  return buffers[static_cast<std::size_t>(&to - destinations.data())];
}

// Gives back what an open listing holds, without writing out what is held or waiting for the
// spooler.
void release(Destination &to) {
  if (to.handle != sys::noHandle)
    sys::close(to.handle);
  if (to.job.process != -1)
    sys::dropPrintJob(to.job);
  to.target = Target::closed;
  to.console = nullptr;
  to.handle = sys::noHandle;
  to.job = {};
  to.held = 0;
}

// A terminal, a device or the spooler that takes nothing for now is waited for with the signals
// let in; a signal that comes meanwhile is answered as at a prompt, and the rest goes out after.
ListingStatus send(Destination &to, std::string_view bytes) {
  sys::Result sent;
  for (;;) {
    sys::Result put = to.target == Target::printer
                          ? sys::writePrintJob(to.job, bytes.data(), bytes.size())
                          : sys::writeAll(to.handle, bytes.data(), bytes.size());
    sent.count += put.count;
    sent.error = put.error;
    bytes.remove_prefix(put.count);
    if (!put.interrupted)
      return transferStatus(sent, sent.count + bytes.size(), to.target == Target::disk);
    handleSignal(sys::takeSignal(), outputOf(*to.console));
  }
}

ListingStatus writeHeld(Destination &to) {
  ListingStatus status = send(to, std::string_view(bufferOf(to).data(), to.held));
  to.held = 0;
  return status;
}

// A line to the console: in the listing file's line form, or on a terminal as glyphs, at once.
ListingStatus sendToConsole(Destination &to, std::string_view text) {
  Output &output = outputOf(*to.console);
  std::array<char, glyphFormLimit(lineAreaWidth)> form;
  std::size_t length = output.toTerminal() ? putGlyphForm(text, form) : putLineForm(text, form);
  output.put(std::string_view(form.data(), length));
  return output.flush() ? listingOk : listingFailure(sys::errorOther);
}

// A disk file's line goes into the buffer, which goes out whenever it is full.
ListingStatus hold(Destination &to, std::string_view text) {
  std::array<char, lineFormLimit(lineAreaWidth)> form;
  std::string_view rest(form.data(), putLineForm(text, form));
  std::array<char, 4096> &buffer = bufferOf(to);
  while (!rest.empty()) {
    std::size_t part = std::min(rest.size(), buffer.size() - to.held);
    std::copy_n(rest.begin(), part, buffer.begin() + static_cast<std::ptrdiff_t>(to.held));
    to.held += part;
    rest.remove_prefix(part);
    if (to.held == buffer.size()) {
      ListingStatus status = writeHeld(to);
      if (status != listingOk)
        return status;
    }
  }
  return listingOk;
}

// Opens the destination that the name asks for; the status of the open.
ListingStatus openAt(Destination &to, const Path &path) {
  std::string_view name(path.text.data());
  if (sys::isDeviceName(name, "CON")) {
    to.target = Target::console;
    return listingOk;
  }
  if (sys::isDeviceName(name, "PRN")) {
    sys::Result started = sys::startPrintJob(to.job);
    if (!started.ok())
      return listingFailure(started.error);
    to.target = Target::printer;
    return listingOk;
  }
  bool terminal = false;
  sys::Result opened = sys::openListingFile(path.text.data(), to.handle, terminal);
  if (!opened.ok())
    return listingFailure(opened.error);
  to.target = terminal ? Target::terminal : Target::disk;
  return listingOk;
}

} // namespace

ListingFile::ListingFile(Console &console) : console_(console) {
  name.fill(' ');
  lineArea.fill(' ');
}

ListingFile::~ListingFile() {
  if (isOpen())
    release(destinations[static_cast<std::size_t>(open_)]);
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
  auto free = std::find_if(destinations.begin(), destinations.end(),
                           [](const Destination &to) { return to.target == Target::closed; });
  if (free == destinations.end()) {
    file.status = listingFailure(sys::errorTooMany);
    return;
  }
  file.status = openAt(*free, path);
  if (file.status != listingOk) {
    release(*free);
    return;
  }
  free->console = &file.console_;
  file.open_ = static_cast<std::int32_t>(free - destinations.begin());
}

void writeListingLine(ListingFile &file) {
  if (!file.isOpen()) {
    file.status = listingFailure(sys::errorOther);
    return;
  }
  Destination &to = destinations[static_cast<std::size_t>(file.open_)];
  std::string_view text(file.lineArea.data(), file.lineArea.size());
  switch (to.target) {
  case Target::console:
    file.status = sendToConsole(to, text);
    return;
  case Target::terminal: {
    std::array<char, glyphFormLimit(lineAreaWidth)> form;
    file.status = send(to, std::string_view(form.data(), putGlyphForm(text, form)));
    return;
  }
  case Target::printer: {
    std::array<char, lineFormLimit(lineAreaWidth)> form;
    file.status = send(to, std::string_view(form.data(), putLineForm(text, form)));
    return;
  }
  case Target::disk:
  case Target::closed:
    file.status = hold(to, text);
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
  Destination &to = destinations[static_cast<std::size_t>(file.open_)];
  ListingStatus written = listingOk;
  if (to.target == Target::disk && to.held > 0)
    written = writeHeld(to);
  if (to.handle != sys::noHandle && !sys::close(to.handle).ok() && written == listingOk)
    written = listingFailure(sys::errorOther);
  to.handle = sys::noHandle;
  if (to.target == Target::printer) {
    int printed = 0;
    sys::Wait finished = sys::Wait::interrupted;
    while ((finished = sys::finishPrintJob(to.job, printed)) == sys::Wait::interrupted)
      handleSignal(sys::takeSignal(), outputOf(file.console_));
    if ((finished != sys::Wait::done || printed != 0) && written == listingOk)
      written = listingFailure(sys::errorOther); // the spooler did not take the job
    to.job = {};
  }
  release(to);
  file.open_ = -1;
  file.status = written;
}

} // namespace tsedit
