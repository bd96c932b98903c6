// Starts a program as Windows does when a file is dropped onto the program in Explorer: the
// program's command line is its own path and the file's, each in double quotes (spaces stay
// inside them), and the program's C runtime splits it into its arguments. The program gets this
// one's standard handles, and its exit code is this one's.
// Usage: tsedit_drop PROGRAM FILE
#include "run_to_end.h"

#include <windows.h>

#include <shellapi.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>

int main() {
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count != 3) {
    std::fputs("usage: tsedit_drop PROGRAM FILE\n", stderr);
    return 2;
  }
  std::wstring line = L"\"" + std::wstring(arguments[1]) + L"\" \"" + arguments[2] + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  std::array<HANDLE *, 3> standard = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < standard.size(); ++i) {
    *standard[i] = GetStdHandle(which[i]);
    SetHandleInformation(*standard[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  std::optional<DWORD> code = runToEnd(line, startup);
  LocalFree(arguments);
  return code ? static_cast<int>(*code) : 1;
}
