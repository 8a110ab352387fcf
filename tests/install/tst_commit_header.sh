#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The commit a record's "Program version" names, as app/commit_header.cmake finds it at each
# build: the checkout's own, the new one after a commit (never a stale one), the file left
# untouched while it stands, and none for a tree that is no checkout of its own even inside one
# (the Debian package's copy under build/).
#
#   tst_commit_header.sh SOURCE_DIR
set -euo pipefail
script="$1/app/commit_header.cmake"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
repo="$tmp/clone"
header="$tmp/program_commit.h"
look() { cmake -DSOURCE_DIR="$1" -DOUTPUT="$header" -P "$script"; }
told() { sed -n 's/^#define QUORVEL_COMMIT "\(.*\)"$/\1/p' "$header"; }

command -v git >/dev/null || { echo "SKIP: no git here"; exit 0; }
mkdir -p "$repo"
g() { git -C "$repo" -c user.name=bench -c user.email=bench@example.invalid "$@"; }
g init -q
echo one >"$repo/file"
g add file
g commit -qm one

look "$repo"
first=$(g rev-parse --short=7 HEAD)
[ "$(told)" = "$first" ] || fail "told '$(told)', the checkout is at $first"

# Unchanged: the file keeps its time, so nothing that includes it is built again.
touch -d '2001-01-01' "$header"
look "$repo"
[ "$(stat -c %Y "$header")" = "$(date -d '2001-01-01' +%s)" ] || fail "rewritten unchanged"

echo two >"$repo/file"
g commit -qam two
look "$repo"
second=$(g rev-parse --short=7 HEAD)
[ "$second" != "$first" ] && [ "$(told)" = "$second" ] || fail "after a commit: '$(told)'"

# A copy of the sources inside the checkout, as scripts/package makes one: no commit of its own.
mkdir -p "$repo/build/package/quorvel"
look "$repo/build/package/quorvel"
[ "$(told)" = "" ] || fail "a copy without .git told '$(told)'"
echo "ok"
