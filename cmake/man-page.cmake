# Writes the man page from the reference pages of docs/: a page's "#" heading
# becomes a section, its text what the section says.
#   cmake -DAWK=<awk> -DSOURCE_DIR=<repository> -DOUT=<tesmira.1> -DVERSION=<version>
#     -P man-page.cmake
include(${CMAKE_CURRENT_LIST_DIR}/reference-pages.cmake)

set(pages)
foreach(page ${TESMIRA_MAN_PAGES})
  list(APPEND pages ${SOURCE_DIR}/docs/${page})
endforeach()
execute_process(COMMAND ${AWK} -v to=man -v platform=linux -f ${CMAKE_CURRENT_LIST_DIR}/markdown.awk
    ${pages}
  OUTPUT_VARIABLE body RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "man-page.cmake: ${AWK} failed on ${pages}")
endif()

# The frame: what only the man page says (its name line, the command line) and
# where the rest is.
file(WRITE ${OUT} ".TH TESMIRA 1 \"\" \"tesmira ${VERSION}\" \"User Commands\"
.\\\" Made from the pages of docs/ when tesmira is built; edit those.
.nh
.ad l
.SH NAME
tesmira \\- serve a satellite receiver card's transport stream to a TCP client
.SH SYNOPSIS
.B tesmira
.RB [ \\-\\-help | \\-\\-version ]
.SH DESCRIPTION
.B tesmira
loads the card's driver library, tunes the receiver, asks the driver for the
transport-stream packets of a list of PIDs, checks their continuity and serves
them to one TCP client at a time, behind a minimal HTTP/1.0 header.
Everything comes from the settings file
.I tesmira.ini
in the working directory, and everything it has to say goes to standard output.
.SH OPTIONS
.TP
.B \\-\\-help
Print a short text naming the settings file and the documentation, and exit 0.
.TP
.B \\-\\-version
Print the version and exit 0.
.PP
Every other argument is ignored.
${body}.SH SEE ALSO
.BR systemd.exec (5),
.I /usr/share/doc/tesmira/README.md
and the pages beside it
")
