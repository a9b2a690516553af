# The Windows executable's name, where the build puts it, and its ZIP package.
# TESMIRA_OUTPUT_DIR: where the executable and the simulated receiver go
#   (default: the build directory). The simulated receiver goes to its sim/
#   subfolder (sim-stdcall/ with the __stdcall interface), not beside the
#   executable, where it would be taken for a card's driver.
# TESMIRA_PACKAGE_EXTRA: further executables (the other 32-bit convention's)
#   that the ZIP package takes along.
# TESMIRA_DEMO_STREAM: the test card the ZIP's demo/ folder plays.
set(TESMIRA_OUTPUT_DIR ${CMAKE_BINARY_DIR} CACHE PATH "Where tesmira.exe goes")
set(TESMIRA_PACKAGE_EXTRA "" CACHE STRING "Further executables for the ZIP package")

if(TESMIRA_STDCALL)
  set_target_properties(tesmira PROPERTIES OUTPUT_NAME tesmira-stdcall)
  set(TESMIRA_SIM_OUTPUT_DIR ${TESMIRA_OUTPUT_DIR}/sim-stdcall)
else()
  set(TESMIRA_SIM_OUTPUT_DIR ${TESMIRA_OUTPUT_DIR}/sim)
endif()
set_target_properties(tesmira PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TESMIRA_OUTPUT_DIR})

install(TARGETS tesmira RUNTIME DESTINATION .)
if(TESMIRA_PACKAGE_EXTRA)
  install(PROGRAMS ${TESMIRA_PACKAGE_EXTRA} DESTINATION .)
endif()
# Every text file of the package has Windows line ends: the settings, the notes
# and the settings reference (both made from docs/) and the demo's files.
find_program(TESMIRA_AWK awk REQUIRED)
set(TESMIRA_PACKAGE_TEXT ${CMAKE_BINARY_DIR}/package-text)
include(${CMAKE_SOURCE_DIR}/cmake/reference-pages.cmake)
set(package_text)
# windows_text KIND NAME PAGES...: the package's NAME, made from PAGES of docs/.
function(windows_text kind name)
  set(out ${TESMIRA_PACKAGE_TEXT}/${name})
  set(sources)
  foreach(page ${ARGN})
    list(APPEND sources ${CMAKE_SOURCE_DIR}/docs/${page})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DAWK=${TESMIRA_AWK} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DKIND=${kind}
      -DOUT=${out} -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/windows-text.cmake
    DEPENDS ${sources} ${CMAKE_SOURCE_DIR}/cmake/windows-text.cmake
      ${CMAKE_SOURCE_DIR}/cmake/reference-pages.cmake ${CMAKE_SOURCE_DIR}/cmake/markdown.awk
    VERBATIM)
  install(FILES ${out} DESTINATION .)
  set(package_text ${package_text} ${out} PARENT_SCOPE)
endfunction()
windows_text(reference settings-reference.txt ${TESMIRA_WINDOWS_PAGES})
windows_text(readme README-windows.txt windows.md)
# crlf_copy SOURCE DESTINATION: the package's copy of SOURCE, in DESTINATION.
function(crlf_copy source destination)
  get_filename_component(name ${source} NAME)
  set(copy ${TESMIRA_PACKAGE_TEXT}/${destination}/${name})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${copy} -P ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake VERBATIM)
  install(FILES ${copy} DESTINATION ${destination})
  set(package_text ${package_text} ${copy} PARENT_SCOPE)
endfunction()
crlf_copy(${CMAKE_SOURCE_DIR}/windows/tesmira.ini .)
# The demo: the simulated receiver (installed with its target) in demo/, with
# the demo's settings, its sky and the test card TESMIRA_DEMO_STREAM, so that
# the package streams before the card is there.
crlf_copy(${CMAKE_SOURCE_DIR}/windows/demo/tesmira.ini demo)
crlf_copy(${CMAKE_SOURCE_DIR}/windows/demo/demo.cmd demo)
crlf_copy(${CMAKE_SOURCE_DIR}/drivers/sim/demo/sim.conf demo)
add_custom_target(package_text ALL DEPENDS ${package_text})

set(TESMIRA_DEMO_STREAM "" CACHE FILEPATH "The demo's test card for the ZIP package")
if(TESMIRA_DEMO_STREAM)
  install(FILES ${TESMIRA_DEMO_STREAM} DESTINATION demo)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TESMIRA_WINDOWS_ARCH win64)
else()
  set(TESMIRA_WINDOWS_ARCH win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tesmira)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tesmira-${PROJECT_VERSION}-${TESMIRA_WINDOWS_ARCH})
# One top folder, tesmira-<version>-<arch>/, so that unpacking never spills
# over the folder it is unpacked in.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${TESMIRA_OUTPUT_DIR})
include(CPack)
