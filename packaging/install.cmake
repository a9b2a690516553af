# What `cmake --install` puts where, and the Debian package made from it
# (cpack -G DEB).

# Where the program looks for a bare driver name, beside its bin/ directory;
# the same directory as kInstalledDriverDir in src/platform/library.h.
set(TESMIRA_DRIVER_INSTALL_DIR lib/tesmira)

install(TARGETS tesmira RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every driver library meant for users; test-only builds stay out.
foreach(driver kelvane_sim kelvane_linuxdvb)
  if(TARGET ${driver})
    install(TARGETS ${driver} LIBRARY DESTINATION ${TESMIRA_DRIVER_INSTALL_DIR}
      RUNTIME DESTINATION ${TESMIRA_DRIVER_INSTALL_DIR})
  endif()
endforeach()

# The README and the reference pages it links to, side by side as in the
# repository (docs/); the drivers install their own notes.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The simulated receiver's own settings, for trying the program without a card
# (examples/try-without-a-card/).
if(TARGET kelvane_sim)
  install(FILES drivers/sim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
    RENAME simulated-receiver.md)
endif()
# The Linux DVB driver's own settings, for a card's environment file.
if(TARGET kelvane_linuxdvb)
  install(FILES drivers/linuxdvb/linuxdvb.conf.example DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The man page and the service template belong to POSIX systems.
if(NOT WIN32)
  # The man page, made from the reference pages of docs/ (cmake/man-page.cmake)
  # and compressed as Debian keeps them.
  find_program(TESMIRA_AWK awk REQUIRED)
  include(${CMAKE_SOURCE_DIR}/cmake/reference-pages.cmake)
  set(TESMIRA_MAN_PAGE ${CMAKE_BINARY_DIR}/tesmira.1)
  set(man_sources)
  foreach(page ${TESMIRA_MAN_PAGES})
    list(APPEND man_sources ${CMAKE_SOURCE_DIR}/docs/${page})
  endforeach()
  add_custom_command(OUTPUT ${TESMIRA_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DAWK=${TESMIRA_AWK} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DOUT=${TESMIRA_MAN_PAGE} -DVERSION=${PROJECT_VERSION}
      -P ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
    DEPENDS ${man_sources} ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
      ${CMAKE_SOURCE_DIR}/cmake/reference-pages.cmake ${CMAKE_SOURCE_DIR}/cmake/markdown.awk
    VERBATIM)
  find_program(TESMIRA_GZIP gzip)
  if(TESMIRA_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tesmira.1.gz
      COMMAND ${TESMIRA_GZIP} -9nc ${TESMIRA_MAN_PAGE} > ${CMAKE_BINARY_DIR}/tesmira.1.gz
      DEPENDS ${TESMIRA_MAN_PAGE} VERBATIM)
    add_custom_target(tesmira_man ALL DEPENDS ${CMAKE_BINARY_DIR}/tesmira.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/tesmira.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    add_custom_target(tesmira_man ALL DEPENDS ${TESMIRA_MAN_PAGE})
    install(FILES ${TESMIRA_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()

  # Debian's policy: the copyright and the changelog (compressed) beside the
  # README.
  install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(TESMIRA_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
      COMMAND ${TESMIRA_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
        > ${CMAKE_BINARY_DIR}/changelog.gz
      DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
    add_custom_target(tesmira_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    install(FILES packaging/debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()

  # The service template, naming the installed program.
  set(TESMIRA_INSTALL_BINARY ${CMAKE_INSTALL_FULL_BINDIR}/tesmira)
  configure_file(packaging/systemd/tesmira@.service.in ${CMAKE_BINARY_DIR}/tesmira@.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tesmira@.service DESTINATION lib/systemd/system)
  # The instances' user, made by systemd-sysusers (the package's postinst).
  configure_file(packaging/systemd/tesmira.sysusers ${CMAKE_BINARY_DIR}/tesmira.sysusers COPYONLY)
  install(FILES packaging/systemd/tesmira.sysusers DESTINATION lib/sysusers.d
    RENAME tesmira.conf)
endif()

set(CPACK_PACKAGE_NAME tesmira)
set(CPACK_PACKAGE_VENDOR "tesmira")
set(CPACK_PACKAGE_CONTACT "tesmira maintainers <tesmira@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "serves a satellite receiver card's transport stream to a TCP client")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package holds what the build was configured for: the unit and --help
# name paths under CMAKE_INSTALL_PREFIX (configure with /usr for a package).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The libraries the program and the drivers link against, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# useradd, where systemd-sysusers is missing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg, vlc, mpv")
# The maintainer scripts: the instances' user, and the running tesmira@
# instances stopped on a removal and restarted after an upgrade.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
