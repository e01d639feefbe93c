# The Windows package: a ZIP of votefix.exe, userconv.exe and qzcheck.exe
# beside the README, the documents and the example data, to unpack anywhere.
#   cmake --build <build dir> && cpack --config <build dir>/CPackConfig.cmake -G ZIP
# The programs go to the top of the tree (CMAKE_INSTALL_BINDIR is "." in the
# windows preset), where an operator finds them.

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs)
# The demo is a shell script for the build machine.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION examples PATTERN demo.sh EXCLUDE)

set(CPACK_GENERATOR "ZIP")
set(CPACK_PACKAGE_NAME "qzutils")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "QZ voting system")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "qzutils-${PROJECT_VERSION}-win64")
set(CPACK_STRIP_FILES ON)

include(CPack)
