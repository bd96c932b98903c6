// Reports: the standard handles that a report is written to, and how its lines end.

#include "back_end.h"

namespace tsedit::sys {

bool hasOpen(ReportStream stream) {
  HANDLE handle =
      GetStdHandle(stream == ReportStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

Handle reportHandle(ReportStream stream) {
  return stream == ReportStream::output ? standardOutput()
                                        : fromWin(GetStdHandle(STD_ERROR_HANDLE));
}

std::string_view lineEnd() { return "\r\n"; }

} // namespace tsedit::sys
