# SPDX-License-Identifier: Apache-2.0
# Run at every build (cmake -DSOURCE_DIR=... -DOUTPUT=... -P commit_header.cmake): writes the
# commit the checkout at SOURCE_DIR stands at into OUTPUT, as QUORVEL_COMMIT, and touches the
# file only when that changed, so that a build after a new commit tells the new one and a build
# without one recompiles nothing. A tree that is no checkout of its own (the Debian package's
# copy, an unpacked tarball, even one that lies inside another checkout) gives "".
set(commit "")
if(EXISTS "${SOURCE_DIR}/.git")
    find_program(GIT_PROGRAM git)
    if(GIT_PROGRAM)
        execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                        OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                        RESULT_VARIABLE failed)
        if(failed OR NOT commit MATCHES "^[0-9a-f]+$")
            set(commit "")
        endif()
    endif()
endif()
set(text "// Made at each build by app/commit_header.cmake.\n#define QUORVEL_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
endif()
