# Run by CPack once it has installed the files that it packs, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): every staged file and folder takes the time of the last commit, so
# that a package's bytes do not depend on when the files were built or checked out. The time is
# SOURCE_DATE_EPOCH, or when it is not set the one that packaging/commit_time.sh finds, which is
# then set for CPack too (it dates the Debian package's own members by it).
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND sh ${CPACK_TSEDIT_SOURCE_DIR}/packaging/commit_time.sh
                          ${CPACK_TSEDIT_SOURCE_DIR}
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
execute_process(COMMAND touch --no-dereference --date=@${epoch} ${staged}
                        ${CPACK_TEMPORARY_INSTALL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
