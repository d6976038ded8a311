# What `cmake --install` puts in place, and the packages CPack makes of it:
# on Linux a .deb and a .tar.gz (bin/msgextract and the manual page), on
# Windows a .zip (msgextract.exe beside the README and the manual as text).
include(GNUInstallDirs)

if(WIN32)
  # A Windows user has neither `man` nor an editor that minds Markdown: the
  # README and the manual go beside the .exe as text with CR LF lines.
  find_program(MSGEXTRACT_GROFF groff REQUIRED)
  find_program(MSGEXTRACT_COL col REQUIRED)
  set(texts ${CMAKE_CURRENT_BINARY_DIR}/README.txt
            ${CMAKE_CURRENT_BINARY_DIR}/msgextract.txt)
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_text.cmake)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/README.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/README.md
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/README.txt -P ${script}
    DEPENDS README.md ${script})
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/msgextract.txt
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/doc/msgextract.1
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/msgextract.txt
            -DGROFF=${MSGEXTRACT_GROFF} -DCOL=${MSGEXTRACT_COL} -P ${script}
    DEPENDS doc/msgextract.1 ${script})
  add_custom_target(windows_texts ALL DEPENDS ${texts})
  install(TARGETS msgextract RUNTIME DESTINATION .)
  install(FILES ${texts} DESTINATION .)
else()
  install(TARGETS msgextract RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/msgextract.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME msgextract)
set(CPACK_PACKAGE_VENDOR "msgextract")
set(CPACK_PACKAGE_CONTACT "msgextract maintainers <msgextract@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "copy every message out of a message-store file")
set(CPACK_PACKAGE_DESCRIPTION [[
msgextract reads one message-store file, walks its index and writes the
body of every distinct message to a numbered text file (0.txt, 1.txt, ...)
in the current directory, every line feed as CR LF, showing a percentage
as it goes. A damaged store never crashes or hangs it, and it names what
it could not extract.]])
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # CPack would call a 64-bit cross build win32 too.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Depends: the packages of the libraries the binary was linked with, at
  # the versions its symbols need, as dpkg-shlibdeps (dpkg-dev) finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
