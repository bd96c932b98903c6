# Packs the Windows zip from the files that CPack has staged (CPACK_EXTERNAL_PACKAGE_SCRIPT of the
# External generator): one folder of the package's name with tsedit.exe, README.txt and
# LICENSE.txt. CPack's own zip would store the uid and gid of whoever built it in every entry
# (the Unix extra field); zip -X stores no extra field, so the bytes depend on the files alone:
# their names, taken in sorted order, their modes, and their times, which cmake/staged_files.cmake
# has set to the commit's. A zip keeps local times, in UTC here (staged_files.cmake sets TZ).
find_program(ZIP_PROGRAM zip)
if(NOT ZIP_PROGRAM)
  message(FATAL_ERROR "zip is not installed: the Windows zip is packed with it (Debian: zip)")
endif()
set(zip ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
file(GLOB files RELATIVE ${CPACK_TOPLEVEL_DIRECTORY}
     ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}/*)
list(SORT files)
file(REMOVE ${zip})
execute_process(COMMAND ${ZIP_PROGRAM} -X -9 -q ${zip} ${files}
                WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES ${zip})
