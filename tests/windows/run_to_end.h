// How the tests' helper programs start another program: by its command line, as it is, and
// waited for to its end.
#pragma once

#include <windows.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

// Starts the command line as it is (its first word is the program) with the start-up information
// given and this program's inheritable handles, and waits for the program to end: its exit code,
// or nothing, with a line on standard error, when it could not be started.
inline std::optional<DWORD> runToEnd(std::wstring line, STARTUPINFOW &startup) {
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
    return std::nullopt;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// The same, the program getting this one's standard handles.
inline std::optional<DWORD> runWithTheseHandles(std::wstring line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  std::array<HANDLE *, 3> standard = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < standard.size(); ++i) {
    *standard[i] = GetStdHandle(which[i]);
    SetHandleInformation(*standard[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return runToEnd(std::move(line), startup);
}
