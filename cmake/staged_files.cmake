# Run by CPack once it has installed the files that it packs, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS), so that a package's bytes depend on its files alone, not on when,
# where or by whom they were built:
# - every staged file and folder takes the time of the last commit: SOURCE_DATE_EPOCH, or when it
#   is not set the time that packaging/commit_time.sh finds, which is then set for CPack too (it
#   dates the Debian package's own members by it);
# - every staged folder gets mode 0755, whatever the umask they were made under;
# - the time zone is UTC: a zip stores its times as local times, which would move with it.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND sh ${CPACK_TSEDIT_SOURCE_DIR}/packaging/commit_time.sh
                          ${CPACK_TSEDIT_SOURCE_DIR}
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
set(ENV{TZ} UTC0)

file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${staged})
  if(IS_DIRECTORY ${path} AND NOT IS_SYMLINK ${path})
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
execute_process(COMMAND touch --no-dereference --date=@${epoch} ${staged}
                        ${CPACK_TEMPORARY_INSTALL_DIRECTORY} COMMAND_ERROR_IS_FATAL ANY)
