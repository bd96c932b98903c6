#include "terminal.h"
#include "services.h"
#include "system.h"

#include <algorithm>

namespace tsedit {

std::string_view glyph(std::uint8_t byte) {
  static constexpr char printable[] = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
  if (byte >= 32 && byte < 127)
    return {printable + (byte - 32), 1};
  if (byte == 0)
    return " ";
  return "?";
}

void Console::acceptAtTerminal(FieldDescriptor descriptor, std::span<char> data) {
  std::array<char, 254> line;
  std::size_t length = 0;
  if (!readLine(line, length))
    stopOnInputEnd();
  if (length == 0)
    return;
  if (descriptor.kind == FieldKind::characters) {
    std::fill(data.begin(), data.end(), ' ');
    std::copy_n(line.begin(), std::min(length, data.size()), data.begin());
  } else {
    toNumber(std::string_view(line.data(), length), data);
  }
}

void Console::enterRawMode() { raw_ = true; }

void Console::leaveRawMode() {
  if (!raw_)
    return;
  sys::setTerminal(inFd_, original_);
  raw_ = false;
}

} // namespace tsedit
