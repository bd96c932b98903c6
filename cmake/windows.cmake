# The Windows program's package: a zip with tsedit.exe, README.txt and LICENSE.txt, at the top of
# one folder (`cpack` in the build folder; `make windows` makes it). Only these three files go in;
# what the other install rules place (the manual page, the Debian documents) stays out.
install(PROGRAMS $<TARGET_FILE:tsedit> DESTINATION . COMPONENT windows)
# The documents as Windows has text: README.txt (the Windows part of the players' guide) and
# LICENSE.txt, with CR LF line ends.
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .
        COMPONENT windows)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};windows;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /) # the files at the top of the zip's one folder
