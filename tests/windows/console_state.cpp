// Runs a program on this console and shows, once it has ended, the console's state (input and
// output modes, input and output code pages) before and after it, so that a test can see that the
// program put it back, and its exit code ("ENDED n"). Ctrl-C ends the program, not this one.
// Usage: tsedit_console_state PROGRAM
#include "run_to_end.h"

#include <windows.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// The state as one line of text.
std::string state() {
  DWORD input = 0;
  DWORD output = 0;
  GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &input);
  GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &output);
  std::array<char, 80> text{};
  std::snprintf(text.data(), text.size(), "modes %lx %lx code pages %u %u", input, output,
                GetConsoleCP(), GetConsoleOutputCP());
  return text.data();
}

BOOL WINAPI stayOn(DWORD /*event*/) { return TRUE; }

} // namespace

int main() {
  const wchar_t *line = GetCommandLineW();
  // The program's part of the command line: what follows this program's own name.
  std::wstring command(line);
  bool quoted = !command.empty() && command[0] == L'"';
  std::size_t end = quoted ? command.find(L'"', 1) : command.find(L' ');
  command = end == std::wstring::npos ? L"" : command.substr(end + 1);
  command.erase(0, command.find_first_not_of(L' '));
  if (command.empty()) {
    std::fputs("usage: tsedit_console_state PROGRAM\n", stderr);
    return 2;
  }
  SetConsoleCtrlHandler(stayOn, TRUE);
  std::string before = state();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::optional<DWORD> code = runToEnd(command, startup);
  if (!code)
    return 1;
  std::printf("\nBEFORE %s\nAFTER %s\nENDED %lu\n", before.c_str(), state().c_str(), *code & 0xFF);
  return 0;
}
