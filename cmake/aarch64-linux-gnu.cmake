# Cross-compiling for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu: the release tarball's
# program for a Raspberry Pi and the other ARM boards and laptops. It is linked statically
# (-DTSEDIT_STATIC=ON, as `make linux-aarch64` configures it) and runs here under
# qemu-aarch64-static, which CTest and the tests start it through; no binfmt handler is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TSEDIT_CROSS aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TSEDIT_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${TSEDIT_CROSS}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TSEDIT_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TSEDIT_QEMU qemu-aarch64-static)
if(TSEDIT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TSEDIT_QEMU})
endif()
