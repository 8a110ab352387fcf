# SPDX-License-Identifier: Apache-2.0
# Runs at install time, when CMAKE_INSTALL_PREFIX holds the prefix given to `cmake --install`.
# The entry names the installed program by its full path: a menu then starts it even while
# PREFIX/bin is not on the PATH (~/.local/bin joins it only at the next login), and it starts
# this copy, whose Settings.txt lies beside it, not whichever quorvel the PATH finds first.

get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(exe "${prefix}/${QUORVEL_BINDIR}/quorvel")
if(exe MATCHES "[\n\r\t]")
    message(FATAL_ERROR "A launcher cannot name a program whose path holds a line break or tab: ${exe}")
endif()

# Exec is split at spaces and reads some characters as a shell would: a path with any of them
# goes in double quotes, inside which ", `, $ and \ take a backslash. A literal % is written
# %%. Then the whole value is a string of the entry, where a backslash is written \\.
set(exec "${exe}")
if(exec MATCHES "[ \"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
    set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" QUORVEL_EXEC "${exec}")

set(entry "$ENV{DESTDIR}${prefix}/${QUORVEL_DATADIR}/applications/quorvel.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${QUORVEL_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
