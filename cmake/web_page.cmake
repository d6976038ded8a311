# Builds the page, msgextract.html, with the web preset, for a build that
# packages it. The preset is configured only the first time: afterwards its
# own build sees to it, and an unchanged page is not rebuilt.
#
#   cmake -DSOURCE=DIR -DPAGE_DIR=DIR -P web_page.cmake
#
# SOURCE is the project's source; PAGE_DIR the web preset's binaryDir.
if(NOT EXISTS ${PAGE_DIR}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset web
                  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "configuring the web preset failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build --preset web --target page
                WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "building the page with the web preset failed")
endif()
