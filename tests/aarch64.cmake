# The release tarball's aarch64 program under qemu-aarch64-static (no binfmt handler: qemu is
# started by name), run from here as a player would run it: the end-to-end tables of the program
# in plain mode (pipes) run a second time, against the cross-compiled static program (`make
# linux-aarch64` builds it). Without the program or qemu the tests skip, saying why. And the two
# release tarballs, each program run in an empty root.
cmake_path(ABSOLUTE_PATH CMAKE_BINARY_DIR NORMALIZE OUTPUT_VARIABLE build_folder)
foreach(arch x86_64 aarch64)
  cmake_path(REPLACE_FILENAME build_folder linux-${arch} OUTPUT_VARIABLE static_build)
  string(TOUPPER ${arch} ARCH)
  set(TSEDIT_${ARCH}_BUILD ${static_build} CACHE PATH
      "The static ${arch} build (make linux-${arch}: the build folder's sibling linux-${arch})")
endforeach()
set(aarch64_program ${TSEDIT_AARCH64_BUILD}/app/tsedit)
set(qemu_program ${CMAKE_CURRENT_BINARY_DIR}/tsedit-qemu)
# qemu by its full name: a test's search path may hold nothing but its stand-in programs.
find_program(QEMU_AARCH64_PROGRAM qemu-aarch64-static)
if(NOT QEMU_AARCH64_PROGRAM)
  set(QEMU_AARCH64_PROGRAM qemu-aarch64-static) # the tests say that it is missing
endif()
file(CONFIGURE OUTPUT ${qemu_program} @ONLY CONTENT [[#!/bin/sh
# The aarch64 tsedit under qemu.
exec '@QEMU_AARCH64_PROGRAM@' '@aarch64_program@' "$@"
]])
file(CHMOD ${qemu_program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The tests' support, its runner's program being the aarch64 tsedit under qemu (as nobody, a copy
# of that program under the same qemu).
get_target_property(support_sources tsedit_testsupport SOURCES)
get_target_property(support_folder tsedit_testsupport SOURCE_DIR)
list(TRANSFORM support_sources PREPEND ${support_folder}/)
add_library(tsedit_testsupport_aarch64 STATIC EXCLUDE_FROM_ALL ${support_sources})
target_include_directories(tsedit_testsupport_aarch64 PUBLIC ${support_folder})
target_link_libraries(tsedit_testsupport_aarch64 PUBLIC tsedit_testfolder)
target_compile_definitions(tsedit_testsupport_aarch64 PRIVATE TSEDIT_BINARY="${qemu_program}"
  TSEDIT_PROGRAM="${aarch64_program}" TSEDIT_PROGRAM_BUILT_BY="make linux-aarch64 builds it"
  TSEDIT_EMULATORS="qemu-aarch64-static" TSEDIT_EMULATOR="${QEMU_AARCH64_PROGRAM}"
  TSEDIT_FAILED_STARTS_UNSEEN="qemu's user mode starts a child by fork, not vfork: the editor does not hear that exec failed")

add_executable(tsedit_aarch64_tests
  flow_e2e_test.cpp
  header_e2e_test.cpp
  listing_e2e_test.cpp
  editing_e2e_test.cpp
  changes_e2e_test.cpp)
target_link_libraries(tsedit_aarch64_tests PRIVATE tsedit_testsupport_aarch64 GTest::gtest_main)
gtest_discover_tests(tsedit_aarch64_tests TEST_PREFIX aarch64. DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS aarch64)

foreach(arch x86_64 aarch64)
  string(TOUPPER ${arch} ARCH)
  set(tarball ${TSEDIT_${ARCH}_BUILD}/${PROJECT_NAME}-${PROJECT_VERSION}-linux-${arch}.tar.gz)
  add_test(NAME tarball.${arch} COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tarball_test.sh ${tarball}
                                        ${PROJECT_VERSION} ${arch})
  set_tests_properties(tarball.${arch} PROPERTIES SKIP_RETURN_CODE 77 LABELS aarch64)
endforeach()
