# The Windows program's package: a zip with tsedit.exe, README.txt and LICENSE.txt, at the top of
# one folder (`cpack` in the build folder; `make windows` makes it). Only these three files go in;
# what the other install rules place (the manual page, the Debian documents) stays out.
# The program is installed as a target, which CPack strips (CPACK_STRIP_FILES).
install(TARGETS tsedit RUNTIME DESTINATION . COMPONENT windows)
# The documents as Windows has text: README.txt (the Windows part of the players' guide) and
# LICENSE.txt, with CR LF line ends.
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .
        COMPONENT windows)

# CPack stages the files (and cmake/staged_files.cmake gives them the commit's time); the zip
# itself is packed by packaging/zip.cmake, since CPack's own zip stores the uid and gid of whoever
# built it.
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/zip.cmake)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};windows;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /) # the files at the top of the zip's one folder

# CPack installs without building everything first: `make windows` builds the program alone,
# not the Windows tests, before it packs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The version shown in the file's properties and the application manifest, in one resource. The
# linker writes no time stamp into the program: the same sources give the same bytes.
enable_language(RC)
set(manifest ${CMAKE_BINARY_DIR}/packaging/tsedit.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tsedit.manifest.in ${manifest} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tsedit.rc.in
               ${CMAKE_BINARY_DIR}/packaging/tsedit.rc @ONLY)
target_sources(tsedit PRIVATE ${CMAKE_BINARY_DIR}/packaging/tsedit.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/packaging/tsedit.rc PROPERTIES
                            OBJECT_DEPENDS ${manifest})
target_link_options(tsedit PRIVATE LINKER:--no-insert-timestamp)
