# Writes a text of the Windows packages from pages of docs/: plain text,
# without what belongs to Linux alone, with Windows line ends.
#   cmake -DAWK=<awk> -DSOURCE_DIR=<repository> -DKIND=reference|readme -DOUT=<file>
#     -DVERSION=<version> -P windows-text.cmake
# reference: settings-reference.txt, the settings, the log, the metrics and the
# exit codes; readme: README-windows.txt, the notes on the package.
include(${CMAKE_CURRENT_LIST_DIR}/reference-pages.cmake)

if(KIND STREQUAL "reference")
  set(names ${TESMIRA_WINDOWS_PAGES})
  set(text "tesmira ${VERSION}: settings, log, metrics and exit codes\n\n")
  string(APPEND text "The notes on this package are in README-windows.txt.\n")
elseif(KIND STREQUAL "readme")
  set(names windows.md)
  set(text "")
else()
  message(FATAL_ERROR "windows-text.cmake: KIND must be reference or readme, not \"${KIND}\"")
endif()
set(pages)
foreach(page ${names})
  list(APPEND pages ${SOURCE_DIR}/docs/${page})
endforeach()
execute_process(COMMAND ${AWK} -v to=text -v platform=windows
    -f ${CMAKE_CURRENT_LIST_DIR}/markdown.awk ${pages}
  OUTPUT_VARIABLE body RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "windows-text.cmake: ${AWK} failed on ${names}")
endif()
if(text STREQUAL "")
  string(REGEX REPLACE "^\n+" "" body "${body}")
endif()
string(APPEND text "${body}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
