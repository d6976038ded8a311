# Makes a text file for the Windows package, with CR LF line ends as
# Windows editors expect: a text as it is (with MORE, another text after
# it), or the manual page rendered to plain ASCII (no overstrikes, no tabs)
# as `man` would show it, with its examples for Windows.
#
#   cmake -DIN=FILE -DOUT=FILE [-DMORE=FILE] [-DGROFF=groff -DCOL=col] -P windows_text.cmake
#
# With GROFF and COL, IN is a man page to render; without, IN is copied.
if(GROFF)
  execute_process(
    COMMAND ${GROFF} -man -Tascii -P-c -rLL=78n -rwindows=1 -ww ${IN}
    COMMAND ${COL} -bx
    OUTPUT_VARIABLE text
    ERROR_VARIABLE warnings
    RESULT_VARIABLE failed)
  if(failed OR warnings)
    message(FATAL_ERROR "rendering ${IN} failed: ${failed} ${warnings}")
  endif()
else()
  file(READ ${IN} text)
  if(MORE)
    file(READ ${MORE} more)
    string(APPEND text "\n${more}")
  endif()
endif()
if(text MATCHES "\r")
  message(FATAL_ERROR "${IN} already holds a carriage return")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
