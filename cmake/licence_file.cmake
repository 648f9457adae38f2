# Writes the licence as a package carries it, made from LICENSE at build
# time so the two never part:
#   FORMAT=debian: Debian's machine-readable copyright file, the MIT licence
#                  under its Debian name, Expat;
#   FORMAT=windows: the text as it stands, with CRLF line ends.
#   cmake -DLICENCE=LICENSE -DFORMAT=debian|windows -DOUTPUT=file -P licence_file.cmake
file(READ "${LICENCE}" text)
if(FORMAT STREQUAL "debian")
  # The notice line names the holders; the body is the rest, after the title.
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" notice "${text}")
  set(holders "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" body "${text}")
  string(REGEX REPLACE "\n+$" "" body "${body}")
  # Continuation lines start with a space; an empty one is a lone full stop.
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body "${body}")
  file(WRITE "${OUTPUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: list-primes

Files: *
Copyright: ${holders}
License: Expat
 ${body}
")
elseif(FORMAT STREQUAL "windows")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUTPUT}" "${text}")
else()
  message(FATAL_ERROR "FORMAT must be debian or windows")
endif()
