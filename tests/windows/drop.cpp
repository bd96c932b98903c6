// Starts a program as Windows does when a file is dropped onto the program in Explorer: the
// program's command line is its own path and the file's, each in double quotes (spaces stay
// inside them), and the program's C runtime splits it into its arguments. The program gets this
// one's standard handles, and its exit code is this one's.
// Usage: tsedit_drop PROGRAM FILE
//        tsedit_drop PROGRAM -u UNITS
// The second form gives the file's name as its UTF-16 units, in hexadecimal and separated by
// commas: any name, one that is not valid UTF-16 too, whatever the locale in which wine turns this
// program's own command line into UTF-16.
#include "run_to_end.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

namespace {

// The units of "03A9,004D,...", or nothing when one is not a hexadecimal number of a unit.
std::optional<std::wstring> units(const wchar_t *list) {
  std::wstring name;
  for (const wchar_t *at = list; *at != L'\0';) {
    wchar_t *end = nullptr;
    unsigned long unit = std::wcstoul(at, &end, 16);
    if (end == at || unit > 0xFFFF || (*end != L',' && *end != L'\0'))
      return std::nullopt;
    name.push_back(static_cast<wchar_t>(unit));
    at = *end == L',' ? end + 1 : end;
  }
  return name;
}

} // namespace

int main() {
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::optional<std::wstring> file;
  if (arguments != nullptr && count == 3)
    file = arguments[2];
  else if (arguments != nullptr && count == 4 && std::wstring(arguments[2]) == L"-u")
    file = units(arguments[3]);
  if (!file) {
    std::fputs("usage: tsedit_drop PROGRAM FILE, or tsedit_drop PROGRAM -u UNITS\n", stderr);
    return 2;
  }
  std::wstring line = L"\"" + std::wstring(arguments[1]) + L"\" \"" + *file + L"\"";
  std::optional<DWORD> code = runWithTheseHandles(line);
  LocalFree(arguments);
  return code ? static_cast<int>(*code) : 1;
}
