# The Debian package of votefix, userconv and qzcheck with their manual pages:
#   cmake --build <build dir> && cpack --config <build dir>/CPackConfig.cmake -G DEB
# The package's dependencies are computed from the built programs by
# dpkg-shlibdeps, so they follow whatever compiler and libraries built them.
# Built twice from the same commit, the package is the same to the byte: see
# cpack-project-config.cmake for its timestamps.

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging-windows.cmake)
  return()
endif()

# The reference documents go with the programs, where the manual pages point,
# and with them the licence in the form Debian reads.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/file-formats.md
              ${CMAKE_SOURCE_DIR}/docs/design.md ${CMAKE_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The example data, for trying the programs on a copy (README: "Trying the
# examples"). demo.sh is a plain file there: it is run with bash by hand.
install(FILES ${CMAKE_SOURCE_DIR}/examples/BOOTH.QZ ${CMAKE_SOURCE_DIR}/examples/USER.QZ
              ${CMAKE_SOURCE_DIR}/examples/demo.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/examples/release-1.3/BOOTH.QZ
              ${CMAKE_SOURCE_DIR}/examples/release-1.3/USER.QZ
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/release-1.3)

# What only the Debian package holds: its changelog, compressed without
# name or time stamp, and the lintian overrides. They are in a component of
# their own that `cmake --install` leaves out unless asked for with
# `--component debian`; cpack installs it too (CPACK_INSTALL_CMAKE_PROJECTS).
set(changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${changelog}
  COMMAND gzip -9 -n -f ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides RENAME ${PROJECT_NAME}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        COMPONENT debian EXCLUDE_FROM_ALL)

# A stripped install (cpack, cmake --install --strip) also drops the
# compilers' version strings, as Debian's own packages do. The programs are
# installed by the rules of their directories, which run before this one.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program votefix userconv qzcheck)
      execute_process(
        COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "qzutils")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "QZ voting system")
set(CPACK_PACKAGE_CONTACT "QZ utilities maintainers <qzutils@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "votefix brings the booth file BOOTH.QZ and the user file USER.QZ of the QZ
multi-user voting program back into agreement: it resets every vote that names
no choice of its booth and recounts the tallies. userconv converts USER.QZ once
from the release 1.3 layout to release 1.4, keeping the old file as a backup.
qzcheck reports what either would change, without changing a byte.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack-project-config.cmake)
set(CPACK_QZ_SOURCE_DIR ${CMAKE_SOURCE_DIR})

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# xz, the compression dpkg-deb itself uses by default: smaller than gzip.
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")

include(CPack)
