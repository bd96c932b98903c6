// Starts a program as Windows does when a file is dropped onto the program in Explorer: the
// program's command line is its own path and the file's, each in double quotes (spaces stay
// inside them), and the program's C runtime splits it into its arguments. The program gets this
// one's standard handles, and its exit code is this one's.
// Usage: tsedit_drop PROGRAM FILE
#include <windows.h>

#include <shellapi.h>

#include <array>
#include <cstdio>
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
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(arguments[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  LocalFree(arguments);
  return static_cast<int>(code);
}
