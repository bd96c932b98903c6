# tsedit.exe under wine, run from here as a player would run it: the end-to-end tables of the
# program run a second time, against the Windows program (`make windows` builds it), together with
# what a Windows console has of its own (windows_e2e_test.cpp). Without wine or tsedit.exe the
# tests skip, saying why.
cmake_path(ABSOLUTE_PATH CMAKE_BINARY_DIR NORMALIZE OUTPUT_VARIABLE build_folder)
cmake_path(REPLACE_FILENAME build_folder windows OUTPUT_VARIABLE windows_build)
set(TSEDIT_WINDOWS_BUILD ${windows_build} CACHE PATH
    "The Windows build (make windows: the build folder's sibling windows) that the wine tests run")
find_program(WINESERVER_PROGRAM wineserver)
set(wine_prefix ${CMAKE_CURRENT_BINARY_DIR}/wine)
set(wine_program ${CMAKE_CURRENT_BINARY_DIR}/tsedit-wine)
file(CONFIGURE OUTPUT ${wine_program} @ONLY CONTENT [[#!/bin/sh
# tsedit.exe under wine, in the tests' own prefix (or the one that TSEDIT_WINE_PREFIX names).
export WINEPREFIX="${TSEDIT_WINE_PREFIX:-@wine_prefix@}" WINEDEBUG=-all PATH="$PATH:/usr/bin:/bin"
exec /bin/sh '@PROJECT_SOURCE_DIR@/cmake/wine-run.sh' '@TSEDIT_WINDOWS_BUILD@/app/tsedit.exe' "$@"
]])
file(CHMOD ${wine_program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The tests' support, its runner's program being tsedit.exe under wine.
get_target_property(support_sources tsedit_testsupport SOURCES)
get_target_property(support_folder tsedit_testsupport SOURCE_DIR)
list(TRANSFORM support_sources PREPEND ${support_folder}/)
add_library(tsedit_testsupport_wine STATIC EXCLUDE_FROM_ALL ${support_sources})
target_include_directories(tsedit_testsupport_wine PUBLIC ${support_folder})
target_link_libraries(tsedit_testsupport_wine PUBLIC tsedit_testfolder)
target_compile_definitions(tsedit_testsupport_wine PRIVATE TSEDIT_BINARY="${wine_program}"
  TSEDIT_PROGRAM="${TSEDIT_WINDOWS_BUILD}/app/tsedit.exe"
  TSEDIT_PROGRAM_BUILT_BY="make windows builds it" TSEDIT_EMULATORS="wine wineserver")

add_executable(tsedit_wine_tests
  flow_e2e_test.cpp
  header_e2e_test.cpp
  listing_e2e_test.cpp
  editing_e2e_test.cpp
  changes_e2e_test.cpp
  windows_e2e_test.cpp)
target_link_libraries(tsedit_wine_tests PRIVATE tsedit_testsupport_wine GTest::gtest_main)
target_compile_definitions(tsedit_wine_tests PRIVATE
  TSEDIT_LINUX_BINARY="$<TARGET_FILE:tsedit>"
  TSEDIT_SOURCE="${PROJECT_SOURCE_DIR}"
  TSEDIT_WINDOWS_BUILD="${TSEDIT_WINDOWS_BUILD}"
  TSEDIT_WINE_PREFIX="${wine_prefix}")
add_dependencies(tsedit_wine_tests tsedit)
# Left out: a read-only file (wine refuses to run as another user in root's prefix, and root may
# write any file) and the Linux stand-in spooler (printing is Windows' own here).
gtest_discover_tests(tsedit_wine_tests TEST_PREFIX wine. DISCOVERY_TIMEOUT 60
  TEST_FILTER -Flow.AReadOnlySaveFileCannotBeOpened:Printer.PrnSendsTheLinesToTheSpooler:Printer.TheSpoolerGetsNoDescriptorOfTheEditorsOwn:Printer.ASpoolerThatFailsFailsTheClose
  PROPERTIES FIXTURES_REQUIRED wine LABELS wine)
if(WINESERVER_PROGRAM)
  # Makes the tests' prefix and starts its wine server before the first test; with no tsedit.exe
  # to run, none (the tests skip, saying why).
  set(exe ${TSEDIT_WINDOWS_BUILD}/app/tsedit.exe)
  add_test(NAME wine.prefix COMMAND sh -c "test -f '${exe}' || { echo 'SKIP: no ${exe}'; exit 77; }
    WINEPREFIX='${wine_prefix}' WINEDEBUG=-all exec sh '${PROJECT_SOURCE_DIR}/cmake/wine-run.sh' wineboot")
  set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine LABELS wine SKIP_RETURN_CODE 77)
  # Stops the tests' wine server, if one is still running (wineserver -k fails when none is).
  add_test(NAME wine.server_stop COMMAND sh -c "WINEPREFIX='${wine_prefix}' '${WINESERVER_PROGRAM}' -k; exit 0")
  set_tests_properties(wine.server_stop PROPERTIES FIXTURES_CLEANUP wine LABELS wine)
endif()
