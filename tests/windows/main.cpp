// The tests' entry on Windows: standard output in binary mode, so that what GoogleTest writes (the
// list of tests that CTest reads, above all) has the line ends it has on POSIX.
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

int main(int argc, char **argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
