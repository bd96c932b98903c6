// toNumber on any text into 1 to 8 digits: the target holds digits only, namely the last digits of
// the number before the first period, whatever else the text holds; nothing beyond the target is
// touched. The first input byte chooses the digit count, the rest is the text.
#include "services.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

void require(bool holds, const char *what) {
  if (!holds) {
    std::fprintf(stderr, "toNumber: %s\n", what);
    std::abort();
  }
}

// The digits before the first period, the last `count` of them, with leading zeros.
std::string expectedDigits(std::string_view text, std::size_t count) {
  std::string digits;
  for (char c : text) {
    if (c == '.')
      break;
    if (c >= '0' && c <= '9')
      digits += c;
  }
  if (digits.size() >= count)
    return digits.substr(digits.size() - count);
  return std::string(count - digits.size(), '0') + digits;
}

} // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  std::size_t count = 1 + data[0] % 8;
  std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
  std::array<char, 9> target;
  target.fill('x');
  tsedit::toNumber(text, std::span(target).first(count));
  require(std::string_view(target.data(), count) == expectedDigits(text, count),
          "not the last digits of the integer part");
  require(target[count] == 'x', "wrote beyond its target");
  return 0;
}
