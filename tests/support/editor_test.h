// The fixture of the tests that run the built editor. Where the editor cannot run here (the
// Windows or the aarch64 program not built, no wine or qemu to run it), each test is skipped with
// the reason before it begins, and CTest counts it as skipped.
#pragma once

#include "runner.h"

#include <gtest/gtest.h>
#include <string>

namespace support {

class EditorTest : public ::testing::Test {
protected:
  // A fixture's own SetUp calls this first, and returns at once when the test is skipped.
  void SetUp() override {
    if (std::string why = whyTheEditorCannotRun(); !why.empty())
      GTEST_SKIP() << why;
  }
};

} // namespace support
