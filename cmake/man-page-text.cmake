# Renders a manual page as plain text, for a reader on Windows, which has no
# man: formatted by groff as man shows it in 80 columns, in the page's
# Windows wording (the register windows set to 1: copy, %ERRORLEVEL%, C:\QZ,
# the console), but without hyphenation (so that every word can be searched
# for), the overstrikes of bold and underline taken out by col, tabs as
# blanks. The text is UTF-8 with a byte order mark and CR LF line ends,
# which every Windows editor reads as such.
#   cmake -DGROFF=<groff> -DCOL=<col> -DPAGE=<page.1> -DOUTPUT=<page.txt> -P man-page-text.cmake
foreach(variable GROFF COL PAGE OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "man-page-text.cmake: ${variable} is not given")
  endif()
endforeach()

# -P-c: overstrikes rather than SGR escapes, which col cannot take out; col
# reads the UTF-8 only in a UTF-8 locale, and drops what it cannot read.
execute_process(
  COMMAND ${GROFF} -man -Tutf8 -P-c -rLL=78n -rHY=0 -rwindows=1 ${PAGE}
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${COL} -b -x
  OUTPUT_VARIABLE text
  ERROR_VARIABLE complaints
  COMMAND_ERROR_IS_FATAL ANY)
if(complaints)
  message(FATAL_ERROR "${PAGE} does not render cleanly:\n${complaints}")
endif()
if(text STREQUAL "")
  message(FATAL_ERROR "${PAGE} renders as nothing")
endif()

string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 byte_order_mark)
file(WRITE ${OUTPUT} "${byte_order_mark}${text}")
