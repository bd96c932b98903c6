// Reports: the standard descriptors that a report is written to, and how its lines end.

#include "back_end.h"

#include <fcntl.h>
#include <unistd.h>

namespace tsedit::sys {

namespace {

int descriptorOf(ReportStream stream) {
  return stream == ReportStream::output ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool hasOpen(ReportStream stream) {
  return ::fcntl(descriptorOf(stream), F_GETFD) != -1 || errno != EBADF;
}

Handle reportHandle(ReportStream stream) {
  return stream == ReportStream::output ? standardOutput() : STDERR_FILENO;
}

std::string_view lineEnd() { return "\n"; }

} // namespace tsedit::sys
