// Reports: what a run without a dialogue writes to standard output and standard error, line by
// line, through an output buffer of the console's own kind, so that a terminal gets the same
// glyphs as the console gives it.

#include "console_io.h"
#include "lineform.h"
#include "services.h"
#include "system.h"

#include <array>
#include <optional>

namespace tsedit {

namespace {

// A stream's report: its output buffer, the spaces held back, and whether any byte has failed to
// go out. A line loses its trailing spaces, so spaces go out only once more text follows them on
// the line.
struct Stream {
  explicit Stream(ReportStream stream) : output(sys::reportHandle(stream)) {}

  Output output;
  std::size_t spaces = 0; // held back
  bool written = false;   // something was written to it
  bool lost = false;      // a write took fewer bytes than it was sent
};

std::array<std::optional<Stream>, 2> streams;
std::array<bool, 2> openAtStart{true, true}; // the process started with the stream

std::size_t indexOf(ReportStream stream) { return static_cast<std::size_t>(stream); }

Stream &streamOf(ReportStream stream) { return *streams[indexOf(stream)]; }

// Before bytes that may take up to `most` bytes of the buffer: when they might not fit, the buffer
// is written out first, here, so that no write is made where its failure would go unseen.
void makeRoom(Stream &stream, std::size_t most) {
  if (stream.output.room() < most && !stream.output.flush())
    stream.lost = true;
}

// Text on the line, its trailing spaces held back.
void putOnLine(Stream &stream, std::string_view text, bool name) {
  std::string_view kept = withoutTrailingSpaces(text);
  stream.written = true;
  if (!kept.empty()) {
    makeRoom(stream, stream.spaces + glyphFormLimit(kept.size()));
    for (; stream.spaces > 0; --stream.spaces)
      stream.output.put(" ");
    if (name)
      stream.output.putName(kept);
    else
      stream.output.putText(kept);
  }
  stream.spaces += text.size() - kept.size();
}

} // namespace

void prepareReport() {
  for (ReportStream stream : {ReportStream::output, ReportStream::errors})
    openAtStart[indexOf(stream)] = sys::hasOpen(stream);
  prepareProcess();
}

Report::Report(ReportStream stream) : stream_(stream) { streams[indexOf(stream)].emplace(stream); }

Report::~Report() { streams[indexOf(stream_)].reset(); }

void Report::show(std::string_view text) { putOnLine(streamOf(stream_), text, false); }

void Report::showName(std::string_view name) { putOnLine(streamOf(stream_), name, true); }

void Report::endLine() {
  Stream &stream = streamOf(stream_);
  std::string_view end = sys::lineEnd();
  stream.spaces = 0;
  stream.written = true;
  makeRoom(stream, end.size());
  stream.output.put(end);
}

bool Report::flush() {
  Stream &stream = streamOf(stream_);
  bool sent = stream.output.flush();
  return sent && !stream.lost && !(stream.written && !openAtStart[indexOf(stream_)]);
}

} // namespace tsedit
