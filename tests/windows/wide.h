// Names in UTF-16, as the Windows calls of the tests take them.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace windowstest {

// The UTF-8 name in UTF-16.
inline std::wstring wide(std::string_view utf8) {
  std::wstring out(utf8.size() + 1, L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                   out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

} // namespace windowstest
