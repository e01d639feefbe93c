# The Debian package of votefix and userconv with their manual pages:
#   cmake --build <build dir> && cpack --config <build dir>/CPackConfig.cmake -G DEB
# The package's dependencies are computed from the built programs by
# dpkg-shlibdeps, so they follow whatever compiler and libraries built them.

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging-windows.cmake)
  return()
endif()

# The reference documents go with the programs, where the manual pages point.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/file-formats.md
              ${CMAKE_SOURCE_DIR}/docs/design.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
from the release 1.3 layout to release 1.4, keeping the old file as a backup.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

include(CPack)
