// How the test support reports a failure of its own (a pipe that cannot be made, a program that
// never answers): an exception with what failed, which GoogleTest shows as the test's failure.
#pragma once

#include <string_view>

namespace support {

// Throws std::runtime_error naming what failed and the errno's text, unless ok.
void check(bool ok, std::string_view what);

// Throws std::runtime_error with the text.
[[noreturn]] void fail(std::string_view what);

} // namespace support
