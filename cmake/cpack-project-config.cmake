# Read by cpack before it makes the package. The package's timestamps (the
# ar and tar members, the files' mtimes) are SOURCE_DATE_EPOCH when it is
# set; otherwise they are taken from the date of the commit that is checked
# out, so that two builds of one commit give the same package.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_QZ_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  else()
    message(STATUS "Not a git checkout and no SOURCE_DATE_EPOCH: the package carries today's timestamps")
  endif()
endif()
