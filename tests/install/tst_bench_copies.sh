#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Two benches on one PC, set up as docs/install.md tells a package user: the program copied
# into a folder per bench with the command the page gives, each copy started with its own path
# typed, both windows open at once and then closed. Each folder's Settings.txt then holds its
# own bench's path, and the next start shows it. The built program stands in for the packaged
# /usr/lib/quorvel/quorvel; the copies run as an ordinary user, nobody, when the test is root.
#
#   tst_bench_copies.sh SOURCE_DIR PROGRAM CLOSER_LIBRARY
set -euo pipefail
source_dir=$1
program=$2
closer_built=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The page's command, as a user would paste it.
recipe=$(grep -m1 -x 'mkdir -p ~/bench-a && cp /usr/lib/quorvel/quorvel ~/bench-a/' \
    "$source_dir/docs/install.md") || fail "docs/install.md no longer gives the copy command"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
home="$tmp/home"
mkdir "$home"
closer="$tmp/close-when-shown.so"
cp "$closer_built" "$closer"
cp "$program" "$tmp/quorvel"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || fail "root needs setpriv to run the copies as an ordinary user"
    chown 65534:65534 "$home"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
run_as_user() {
    (cd "$home" && timeout 60 "${as_user[@]}" env HOME="$home" XDG_RUNTIME_DIR="$home" \
        QT_QPA_PLATFORM=offscreen "$@") </dev/null
}

for bench in a b; do
    command=${recipe//\/usr\/lib\/quorvel\/quorvel/$tmp/quorvel}
    command=${command//bench-a/bench-$bench}
    run_as_user bash -c "$command" || fail "the copy command failed: $command"
    [ -x "$home/bench-$bench/quorvel" ] || fail "no program in ~/bench-$bench"
done

path_a=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
path_b=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B7-if00-port0
run_as_user env LD_PRELOAD="$closer" QUORVEL_TYPE="$path_a" "$home/bench-a/quorvel" \
    >"$tmp/a.out" 2>&1 &
pid_a=$!
run_as_user env LD_PRELOAD="$closer" QUORVEL_TYPE="$path_b" "$home/bench-b/quorvel" \
    >"$tmp/b.out" 2>&1 &
pid_b=$!
wait "$pid_a" || fail "bench A's window ended with status $?: $(cat "$tmp/a.out")"
wait "$pid_b" || fail "bench B's window ended with status $?: $(cat "$tmp/b.out")"
for bench in a b; do
    want=$([ "$bench" = a ] && echo "$path_a" || echo "$path_b")
    grep -qx 'shown: Quorvel v: 2019-01-22' "$tmp/$bench.out" ||
        fail "bench $bench showed no window: $(cat "$tmp/$bench.out")"
    printf '%s\n' "$want" | cmp -s - "$home/bench-$bench/Settings.txt" ||
        fail "bench $bench's Settings.txt does not hold its path: $(od -c "$home/bench-$bench/Settings.txt" | head -5)"
    run_as_user env LD_PRELOAD="$closer" "$home/bench-$bench/quorvel" >"$tmp/$bench.again" 2>&1 ||
        fail "bench $bench's window, started again, ended with status $?"
    grep -qxF "port box: $want" "$tmp/$bench.again" ||
        fail "bench $bench's window, started again, did not show its path: $(cat "$tmp/$bench.again")"
done
[ "$(ls -A "$home")" = "$(printf 'bench-a\nbench-b')" ] || fail "the windows wrote beside the folders: $(ls -A "$home")"
echo "two benches, a copy each, each keeping its own path: ok"
