// The printer: "PRN" is the default printer, through the spooler; a listing goes to it as one
// document, in the data type that its print processor takes.

#include "back_end.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tsedit::sys {

namespace {

// The printer's state: the default printer's settings (its print processor) and the data types
// that the processor takes, as the last query filled them.
struct PrinterQuery {
  alignas(8) std::array<BYTE, 65536> settings;
  alignas(8) std::array<BYTE, 4096> datatypes;
};

PrinterQuery state;

HANDLE printerOf(const PrintJob &job) { return toWin(job.process); }

// Lets go of the printer, with what has been written printed (EndDocPrinter), as a spooler's
// input that is closed prints what it was given. True when the spooler took the job.
bool endPrintJob(PrintJob &job) {
  HANDLE printer = printerOf(job);
  if (printer == nullptr || job.process == -1)
    return true;
  bool taken = EndPagePrinter(printer) != 0;
  taken = EndDocPrinter(printer) != 0 && taken;
  taken = ClosePrinter(printer) != 0 && taken;
  job.process = -1;
  job.input = noHandle;
  return taken;
}

std::wstring_view datatypeOf(HANDLE printer) {
  DWORD needed = 0;
  DWORD count = 0;
  if (!GetPrinterW(printer, 2, state.settings.data(), state.settings.size(), &needed))
    return L"RAW";
  const auto *settings = reinterpret_cast<const PRINTER_INFO_2W *>(state.settings.data());
  if (settings->pPrintProcessor == nullptr ||
      !EnumPrintProcessorDatatypesW(settings->pServerName, settings->pPrintProcessor, 1,
                                    state.datatypes.data(), state.datatypes.size(), &needed,
                                    &count))
    return L"RAW";
  return windows::documentDatatype(
      {reinterpret_cast<const DATATYPES_INFO_1W *>(state.datatypes.data()), count});
}

} // namespace

std::wstring_view windows::documentDatatype(std::span<const DATATYPES_INFO_1W> offered) {
  for (const DATATYPES_INFO_1W &type : offered) {
    if (type.pName != nullptr &&
        CompareStringOrdinal(type.pName, -1, L"TEXT", -1, TRUE) == CSTR_EQUAL)
      return L"TEXT";
  }
  return L"RAW";
}

// A document on the default printer, in the data type that its print processor takes
// (windows::documentDatatype).
Result startPrintJob(PrintJob &job) {
  std::array<wchar_t, 256> name{};
  DWORD length = name.size();
  HANDLE printer = nullptr;
  if (!GetDefaultPrinterW(name.data(), &length) || !OpenPrinterW(name.data(), &printer, nullptr))
    return {0, errorNotReady};
  std::array<wchar_t, 16> title{L"tsedit listing"};
  std::array<wchar_t, 8> datatype{};
  std::wstring_view chosen = datatypeOf(printer);
  std::copy(chosen.begin(), chosen.end(), datatype.begin());
  DOC_INFO_1W document{title.data(), nullptr, datatype.data()};
  if (StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&document)) == 0) {
    ClosePrinter(printer);
    return {0, errorNotReady};
  }
  if (!StartPagePrinter(printer)) {
    EndDocPrinter(printer);
    ClosePrinter(printer);
    return {0, errorNotReady};
  }
  job.process = reinterpret_cast<std::intptr_t>(printer);
  job.input = fromWin(printer);
  return done();
}

Result writePrintJob(PrintJob &job, const void *bytes, std::size_t count) {
  const auto *from = static_cast<const char *>(bytes);
  std::size_t moved = 0;
  while (moved < count) {
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(count - moved, 1U << 16));
    DWORD written = 0;
    if (!WritePrinter(printerOf(job), const_cast<char *>(from + moved), part, &written))
      return {moved, errorOther};
    if (written == 0)
      break;
    moved += written;
  }
  return done(moved);
}

// The spooler takes the document as it ends, before the call returns: there is nothing to wait for
// that a signal could cut short.
Wait finishPrintJob(PrintJob &job, int &status) {
  status = endPrintJob(job) ? 0 : 1;
  return Wait::done;
}

void dropPrintJob(PrintJob &job) { endPrintJob(job); }

} // namespace tsedit::sys
