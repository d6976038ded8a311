# The parts of the install that each Linux package takes: the .deb its
# copyright file, changelog and gzipped README where Debian wants them, the
# .tar.gz the README and LICENSE as they stand.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "@CMAKE_BINARY_DIR@;msgextract;program;/;@CMAKE_BINARY_DIR@;msgextract;debian;/")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "@CMAKE_BINARY_DIR@;msgextract;program;/;@CMAKE_BINARY_DIR@;msgextract;archive;/")
endif()
