# The release tarball of a static build (TSEDIT_STATIC): tsedit-VERSION-linux-ARCH.tar.gz in the
# build folder, one folder of that name holding the stripped program, its manual page, the licence
# and the README (`make dist` makes one for each architecture). The archive is the same from
# build to build: see packaging/tarball.sh. It is packed anew each time, as CPack packs the others:
# its times are the commit's, which can change when none of its files does.
set(TSEDIT_TARBALL ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
add_custom_target(tarball
  COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/tarball.sh ${CMAKE_BINARY_DIR}/${TSEDIT_TARBALL}.tar.gz
          $<TARGET_FILE:tsedit> ${CMAKE_STRIP} ${PROJECT_SOURCE_DIR} ${TSEDIT_MANUAL}
  BYPRODUCTS ${CMAKE_BINARY_DIR}/${TSEDIT_TARBALL}.tar.gz
  DEPENDS tsedit ${TSEDIT_MANUAL}
  VERBATIM)
