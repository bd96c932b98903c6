// Installs the default printer of a wine prefix for the tests: a queue for raw documents whose
// port hands each job to a command of the host (wine's "|command" ports), so that what the editor
// prints through the Windows spooler can be read back. Usage: tsedit_test_printer "|cat > FILE"
#include <windows.h>
#include <winspool.h>

#include <array>
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: tsedit_test_printer \"|COMMAND\"\n", stderr);
    return 2;
  }
  std::wstring port(std::string(argv[1]).size() + 1, L'\0');
  port.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, port.data(), static_cast<int>(port.size())) -
      1));
  std::array<wchar_t, 32> driverName{L"Wine PostScript Driver"};
  std::array<wchar_t, 16> environment{L"Windows x64"};
  std::array<wchar_t, 16> driverFile{L"wineps.drv"};
  DRIVER_INFO_3W driver{};
  driver.cVersion = 3;
  driver.pName = driverName.data();
  driver.pEnvironment = environment.data();
  driver.pDriverPath = driverFile.data();
  driver.pDataFile = driverFile.data();
  driver.pConfigFile = driverFile.data();
  AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE *>(&driver), APD_COPY_NEW_FILES);

  std::array<wchar_t, 16> name{L"tsedit tests"};
  std::array<wchar_t, 16> processor{L"WinPrint"};
  std::array<wchar_t, 4> raw{L"RAW"};
  HANDLE printer = nullptr;
  if (OpenPrinterW(name.data(), &printer, nullptr)) { // a printer of an earlier run: its new port
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::string info(needed, '\0');
    auto *settings = reinterpret_cast<PRINTER_INFO_2W *>(info.data());
    if (GetPrinterW(printer, 2, reinterpret_cast<BYTE *>(info.data()), needed, &needed)) {
      settings->pPortName = port.data();
      SetPrinterW(printer, 2, reinterpret_cast<BYTE *>(settings), 0);
    }
    ClosePrinter(printer);
  } else {
    PRINTER_INFO_2W settings{};
    settings.pPrinterName = name.data();
    settings.pPortName = port.data();
    settings.pDriverName = driverName.data();
    settings.pPrintProcessor = processor.data();
    settings.pDatatype = raw.data();
    printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE *>(&settings));
    if (printer == nullptr) {
      std::fprintf(stderr, "AddPrinter: error %lu\n", GetLastError());
      return 1;
    }
    ClosePrinter(printer);
  }
  if (!SetDefaultPrinterW(name.data())) {
    std::fprintf(stderr, "SetDefaultPrinter: error %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
