# Cross-compiling msgextract.exe for 64-bit Windows with mingw-w64
# (Debian package g++-mingw-w64-x86-64). The command is meant for 32-bit
# Windows; this build runs the same Windows layer where only a 64-bit Wine
# can run (a kernel without 32-bit support), see tests/cross_check.sh.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
