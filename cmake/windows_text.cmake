# Makes a text file for the Windows package, with CR LF line ends as
# Windows editors expect: the README as it is, or the manual page rendered
# to plain ASCII (no overstrikes, no tabs) as `man` would show it.
#
#   cmake -DIN=FILE -DOUT=FILE [-DGROFF=groff -DCOL=col] -P windows_text.cmake
#
# With GROFF and COL, IN is a man page to render; without, IN is copied.
if(GROFF)
  execute_process(
    COMMAND ${GROFF} -man -Tascii -P-c -rLL=78n ${IN}
    COMMAND ${COL} -bx
    OUTPUT_VARIABLE text
    ERROR_VARIABLE warnings
    RESULT_VARIABLE failed)
  if(failed OR warnings)
    message(FATAL_ERROR "rendering ${IN} failed: ${failed} ${warnings}")
  endif()
else()
  file(READ ${IN} text)
endif()
if(text MATCHES "\r")
  message(FATAL_ERROR "${IN} already holds a carriage return")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
