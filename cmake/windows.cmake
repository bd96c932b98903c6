# The Windows program's package: a zip with tsedit.exe, the README and the licence, at the top of
# one folder (`cpack` in the build folder; `make windows` makes it). Only these three files go in;
# what the other install rules place (the manual page, the Debian documents) stays out.
install(PROGRAMS $<TARGET_FILE:tsedit> DESTINATION . COMPONENT windows)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .
        COMPONENT windows)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};windows;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /) # the files at the top of the zip's one folder
