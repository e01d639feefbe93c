# The Windows package: a ZIP of votefix.exe, userconv.exe and qzcheck.exe
# beside the README, the documents, the manual pages as text and the example
# data, to unpack anywhere.
#   cmake --build <build dir> && cpack --config <build dir>/CPackConfig.cmake -G ZIP
# The programs go to the top of the tree (CMAKE_INSTALL_BINDIR is "." in the
# windows preset), where an operator finds them.

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs)
# The demo is a shell script for the build machine.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION examples PATTERN demo.sh EXCLUDE)

# Windows has no man: beside their sources in docs/man/, the manual pages go
# into docs/ as text (docs/votefix.txt ...), rendered on the build machine
# from the same pages whenever one changes.
find_program(QZ_GROFF groff REQUIRED)
find_program(QZ_COL col REQUIRED)
set(text_pages)
foreach(page IN LISTS QZ_MAN_PAGES)
  get_filename_component(name ${page} NAME_WE)
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${page})
  set(output ${CMAKE_BINARY_DIR}/man-text/${name}.txt)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${QZ_GROFF} -DCOL=${QZ_COL} -DPAGE=${source}
            -DOUTPUT=${output} -P ${CMAKE_CURRENT_LIST_DIR}/man-page-text.cmake
    DEPENDS ${source} ${CMAKE_CURRENT_LIST_DIR}/man-page-text.cmake
    COMMENT "Rendering the manual page ${page} as text"
    VERBATIM)
  list(APPEND text_pages ${output})
endforeach()
add_custom_target(man_pages_text ALL DEPENDS ${text_pages})
install(FILES ${text_pages} DESTINATION docs)

set(CPACK_GENERATOR "ZIP")
set(CPACK_PACKAGE_NAME "qzutils")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "QZ voting system")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "qzutils-${PROJECT_VERSION}-win64")
set(CPACK_STRIP_FILES ON)

include(CPack)
