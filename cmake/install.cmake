# What `cmake --install` puts in place, and the packages CPack makes of it:
# on Linux a .deb and a .tar.gz (bin/msgextract, the manual page, the README
# and the licence), on Windows a .zip (msgextract.exe beside a README for
# Windows users, the manual as text and the licence); with MSGEXTRACT_PAGE,
# the browser page goes in as well.
include(GNUInstallDirs)

# The packages' maintainer, named once: the .deb's field, its changelog and
# its copyright file all take it from here.
set(MSGEXTRACT_MAINTAINER "msgextract authors <msgextract@example.org>")

# The page is one HTML file made by emscripten. It is built here by the web
# preset itself, into that preset's own directory, so that the packages
# carry the very file that preset builds and tests, and a package stays one
# command. Off by default, so that building the command needs no emscripten.
option(MSGEXTRACT_PAGE "Ship the browser page (built by the web preset) in the packages" OFF)
if(MSGEXTRACT_PAGE)
  # The web preset's binaryDir in CMakePresets.json.
  set(pageDir ${PROJECT_SOURCE_DIR}/build/web)
  set(MSGEXTRACT_PAGE_FILE ${pageDir}/msgextract.html)
  add_custom_target(web_page ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DPAGE_DIR=${pageDir}
            -P ${PROJECT_SOURCE_DIR}/cmake/web_page.cmake
    BYPRODUCTS ${MSGEXTRACT_PAGE_FILE}
    COMMENT "Building msgextract.html with the web preset"
    USES_TERMINAL)
endif()

# The manual with the address for problems filled in; the one that is
# installed, rendered and tested.
set(manual ${CMAKE_CURRENT_BINARY_DIR}/msgextract.1)
configure_file(doc/msgextract.1 ${manual} @ONLY)

if(WIN32)
  # A Windows user has neither `man` nor an editor that minds LF: the
  # README written for them, the manual and the licence go beside the .exe
  # as text with CR LF lines, the manual with its examples for cmd.exe.
  find_program(MSGEXTRACT_GROFF groff REQUIRED)
  find_program(MSGEXTRACT_COL col REQUIRED)
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows_text.cmake)
  set(readme ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
  set(licence ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/msgextract.txt)
  configure_file(doc/windows/README.txt ${CMAKE_CURRENT_BINARY_DIR}/README.in.txt @ONLY)
  add_custom_command(
    OUTPUT ${readme}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_BINARY_DIR}/README.in.txt
            -DOUT=${readme} -P ${script}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/README.in.txt ${script})
  add_custom_command(
    OUTPUT ${licence}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
            -DMORE=${CMAKE_CURRENT_SOURCE_DIR}/doc/page_licences.txt
            -DOUT=${licence} -P ${script}
    DEPENDS LICENSE doc/page_licences.txt ${script})
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -DIN=${manual} -DOUT=${text}
            -DGROFF=${MSGEXTRACT_GROFF} -DCOL=${MSGEXTRACT_COL} -P ${script}
    DEPENDS ${manual} ${script})
  add_custom_target(windows_texts ALL DEPENDS ${readme} ${licence} ${text})
  install(TARGETS msgextract RUNTIME DESTINATION .)
  install(FILES ${readme} ${text} ${licence} DESTINATION .)
  if(MSGEXTRACT_PAGE)
    install(FILES ${MSGEXTRACT_PAGE_FILE} DESTINATION .)
  endif()
else()
  # Debian's way, which suits any system: the manual and every document
  # over 4 kB gzipped, without a name or a time in the header so that the
  # same source makes the same bytes. The .deb carries the licence in its
  # copyright file and the .tar.gz as LICENSE, each with the README: the
  # parts `debian` and `archive` below, which a plain `cmake --install`
  # leaves out but for the README and LICENSE.
  find_program(MSGEXTRACT_GZIP gzip REQUIRED)
  set(docs ${CMAKE_CURRENT_BINARY_DIR}/doc)
  configure_file(doc/debian/changelog ${docs}/changelog @ONLY)
  configure_file(doc/debian/copyright ${docs}/copyright @ONLY)
  set(gzipped ${docs}/msgextract.1.gz ${docs}/changelog.gz ${docs}/README.md.gz)
  add_custom_command(
    OUTPUT ${gzipped}
    COMMAND ${MSGEXTRACT_GZIP} -9n -c ${manual} > ${docs}/msgextract.1.gz
    COMMAND ${MSGEXTRACT_GZIP} -9n -c ${docs}/changelog > ${docs}/changelog.gz
    COMMAND ${MSGEXTRACT_GZIP} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/README.md
            > ${docs}/README.md.gz
    DEPENDS ${manual} ${docs}/changelog README.md
    VERBATIM)
  add_custom_target(linux_docs ALL DEPENDS ${gzipped})
  install(TARGETS msgextract RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${docs}/msgextract.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT program)
  if(MSGEXTRACT_PAGE)
    install(FILES ${MSGEXTRACT_PAGE_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/msgextract
            COMPONENT program)
  endif()
  install(FILES ${docs}/copyright ${docs}/changelog.gz ${docs}/README.md.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT archive)
  # Which parts each package takes (CPack reads this once per generator).
  configure_file(cmake/package_parts.cmake ${CMAKE_CURRENT_BINARY_DIR}/package_parts.cmake
                 @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/package_parts.cmake)
endif()

set(CPACK_PACKAGE_NAME msgextract)
set(CPACK_PACKAGE_VENDOR "msgextract")
set(CPACK_PACKAGE_CONTACT "${MSGEXTRACT_MAINTAINER}")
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
