// Reports: what the program writes to standard output and standard error outside the dialogue, as
// a command writes its lines, through an output buffer of the console's own kind, so that a
// terminal gets the same glyphs as the console gives it; the notice among them.

#include "lineform.h"
#include "services.h"
#include "system.h"

namespace tsedit {

namespace {

std::intptr_t handleOf(ReportStream stream) {
  return stream == ReportStream::output ? sys::standardOutput() : sys::standardError();
}

} // namespace

Report::Report(ReportStream stream) : stream_(stream), output_(handleOf(stream)) {}

// Before bytes that may take up to `most` bytes of the buffer: when they might not fit, the buffer
// is written out first, here, so that no write is made where its failure would go unseen.
void Report::makeRoom(std::size_t most) {
  if (output_.room() < most && !output_.flush())
    lost_ = true;
}

// Text on the line, its trailing spaces held back: they go out only once more text follows them
// on the line.
void Report::putOnLine(std::string_view text, bool name) {
  std::string_view kept = withoutTrailingSpaces(text);
  written_ = true;
  if (!kept.empty()) {
    makeRoom(spaces_ + glyphFormLimit(kept.size()));
    for (; spaces_ > 0; --spaces_)
      output_.put(" ");
    if (name)
      output_.putName(kept);
    else
      output_.putText(kept);
  }
  spaces_ += text.size() - kept.size();
}

void Report::put(std::string_view bytes) {
  written_ = true;
  makeRoom(spaces_ + bytes.size());
  for (; spaces_ > 0; --spaces_)
    output_.put(" ");
  output_.put(bytes);
}

void Report::show(std::string_view text) { putOnLine(text, false); }

void Report::showName(std::string_view name) { putOnLine(name, true); }

void Report::endLine() {
  std::string_view end = sys::lineEnd();
  spaces_ = 0;
  written_ = true;
  makeRoom(end.size());
  output_.put(end);
}

bool Report::flush() {
  bool sent = output_.flush();
  return sent && !lost_ && !(written_ && sys::startedWithout(stream_));
}

// Its own bytes as they are, as the Linux program writes them on every system.
void showNotice(const Notice &notice) {
  Report errors(ReportStream::errors);
  errors.put(notice.before);
  errors.showName(notice.given);
  errors.put(notice.after);
  errors.flush();
}

} // namespace tsedit
