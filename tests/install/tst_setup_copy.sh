#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/setup and scripts/run in a clone that was copied or moved with its build/: the build
# folder is configured afresh for the copy, and a CMake error stops them with one line before
# any program in build/bin runs. A small project of two C programs stands in for the product,
# so that the scripts' own logic is what is tested, in seconds.
#
#   tst_setup_copy.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Each program says which clone it was built from and leaves a mark when it runs.
orig="$tmp/bench clone"
mkdir -p "$orig/scripts"
cp "$source_dir/scripts/setup" "$source_dir/scripts/run" "$orig/scripts/"
cat >"$orig/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(stand_in C)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
foreach(program quorvel vrk-sim)
    add_executable(${program} program.c)
    target_compile_definitions(${program} PRIVATE FROM="${CMAKE_SOURCE_DIR}")
endforeach()
CMAKE
cat >"$orig/program.c" <<'C'
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv) {
    char mark[4096];
    snprintf(mark, sizeof mark, "%s.ran", argv[0]);
    fclose(fopen(mark, "w"));
    printf("built from %s\n", FROM);
    return argc > 99;
}
C

# The machine's packages are not this test's business: the stamp of a passed check is written
# as setup writes it.
stamp_packages() {
    mkdir -p "$1/build"
    (source <(sed -n '/^packages=(/,/^)/p' "$1/scripts/setup") && echo "${packages[*]}") \
        >"$1/build/.packages-checked"
}
setup_in() { (cd "$tmp" && setup_targets=(quorvel vrk-sim) && source "$1/scripts/setup") </dev/null; }
built_from() { "$1/build/bin/quorvel"; }
configured_for() { sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/build/CMakeCache.txt"; }

stamp_packages "$orig"
setup_in "$orig" >"$tmp/log" 2>&1 || fail "setup of the first clone: $(cat "$tmp/log")"
[ "$(built_from "$orig")" = "built from $orig" ] || fail "first clone: $(built_from "$orig")"
printf '%s\n' "$orig/build/vrk0" >"$orig/build/bin/Settings.txt"

# Copied while the first clone stays: the copy builds its own sources, the first is untouched.
copy="$tmp/copy"
cp -a "$orig" "$copy"
printf '/dev/ttyUSB0\n' >"$copy/build/bin/Settings.txt" # typed by hand
echo "/* changed in the copy */" >>"$copy/program.c"
setup_in "$copy" >"$tmp/log" 2>&1 || fail "setup of the copy: $(cat "$tmp/log")"
grep -qxF "build/ was configured for $orig: configuring it afresh for $copy" "$tmp/log" ||
    fail "no line says why the copy was configured again: $(cat "$tmp/log")"
[ "$(configured_for "$copy")" = "$copy" ] || fail "copy configured for $(configured_for "$copy")"
[ "$(built_from "$copy")" = "built from $copy" ] || fail "copy runs $(built_from "$copy")"
[ "$(cat "$copy/build/bin/Settings.txt")" = /dev/ttyUSB0 ] || fail "the typed path was lost"
[ "$(configured_for "$orig")" = "$orig" ] || fail "the first clone was reconfigured"
[ "$(built_from "$orig")" = "built from $orig" ] || fail "the first clone was rebuilt"
setup_in "$copy" >"$tmp/log" 2>&1 || fail "second setup of the copy: $(cat "$tmp/log")"
! grep -q "configuring it afresh" "$tmp/log" || fail "a copy set up once is configured again"

# Moved: the first clone's folder is gone; the simulator path scripts/run wrote follows.
moved="$tmp/moved"
mv "$orig" "$moved"
setup_in "$moved" >"$tmp/log" 2>&1 || fail "setup after a move: $(cat "$tmp/log")"
[ "$(built_from "$moved")" = "built from $moved" ] || fail "moved clone runs $(built_from "$moved")"
[ "$(cat "$moved/build/bin/Settings.txt")" = "$moved/build/vrk0" ] ||
    fail "Settings.txt still names $(cat "$moved/build/bin/Settings.txt")"

# A CMake error, in a copied clone and in a clone set up before: one clear last line, and the
# old programs (present in the second case) are not started.
broken="$tmp/broken copy"
cp -a "$copy" "$broken"
echo 'message(FATAL_ERROR "a broken CMakeLists.txt")' >>"$broken/CMakeLists.txt"
echo 'message(FATAL_ERROR "a broken CMakeLists.txt")' >>"$copy/CMakeLists.txt"
rm -f "$copy/build/bin/"*.ran
for clone in "$broken" "$copy"; do
    status=0
    (cd "$tmp" && timeout 60 bash "$clone/scripts/run") </dev/null >"$tmp/out" 2>"$tmp/err" ||
        status=$?
    [ "$status" -eq 1 ] || fail "run in $clone ended with $status: $(cat "$tmp/out" "$tmp/err")"
    grep -q "a broken CMakeLists.txt" "$tmp/err" || fail "CMake's own error is not shown"
    last=$(tail -n 1 "$tmp/err")
    case "$last" in
    "scripts/setup: "*"; stopping before anything runs.") ;;
    *) fail "the last line of run in $clone is: $last" ;;
    esac
    [ -z "$(find "$clone/build/bin" -name '*.ran')" ] || fail "run in $clone started an old program"
done
[ -x "$copy/build/bin/quorvel" ] || fail "the second case had no old program to start"
echo "copied, moved and broken clones: ok"
