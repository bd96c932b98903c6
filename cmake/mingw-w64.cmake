# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64), in the variant
# with POSIX threads, whose C++ library has std::mutex (GoogleTest needs it). The programs are
# linked statically, C and C++ runtimes and threads included, so that they need no DLL beyond
# those that come with Windows; here they run under wine, which CTest starts them through.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TSEDIT_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TSEDIT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TSEDIT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TSEDIT_MINGW}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_FIND_ROOT_PATH /usr/${TSEDIT_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine with a prefix of the build's own, quiet: the tests' runs never touch the user's ~/.wine.
find_program(TSEDIT_WINE wine)
if(TSEDIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all sh
                                    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
