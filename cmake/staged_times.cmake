# Run by CPack once it has installed the files that it packs, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): every staged file and folder takes the time of the last commit
# (SOURCE_DATE_EPOCH, which `make dist` sets), so that a package's bytes do not depend on when
# the files were built or checked out.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} ${staged}
                          ${CPACK_TEMPORARY_INSTALL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
endif()
