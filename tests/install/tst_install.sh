#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a temporary prefix, as a user installs into ~/.local, and checks what
# landed there: the files and nothing more, a launcher that validates and names the installed
# program, and that program opening its window and keeping its path beside itself.
#
#   tst_install.sh BUILD_DIR CLOSER_LIBRARY
set -euo pipefail
build=$1
closer=$(realpath "$2") # the program starts in another folder

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v desktop-file-validate >/dev/null ||
    fail "desktop-file-validate is missing (desktop-file-utils; scripts/setup installs it)"
command -v appstreamcli >/dev/null ||
    fail "appstreamcli is missing (appstream; scripts/setup installs it)"

# cmake --install writes the list of what it installed into the build folder.
manifest="$build/install_manifest.txt"
[ ! -e "$manifest" ] || [ -w "$manifest" ] ||
    fail "$manifest is not yours (an install with sudo left it): remove it, then test again"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A space in the prefix, as in a user's "Bench Tools" folder, must survive the launcher's quoting.
prefix="$tmp/Bench Tools"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || {
    cat "$tmp/install.log" >&2
    fail "cmake --install failed"
}

expected="bin/quorvel
bin/quorvel-report
bin/vrk-sim
share/applications/quorvel.desktop
share/icons/hicolor/scalable/apps/quorvel.svg
share/metainfo/org.example.quorvel.metainfo.xml"
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files differ from what a user needs:
$(diff <(echo "$expected") <(echo "$installed") || true)"
[ -x "$prefix/bin/quorvel" ] && [ -x "$prefix/bin/vrk-sim" ] && [ -x "$prefix/bin/quorvel-report" ] ||
    fail "the programs are not executable"
"$prefix/bin/vrk-sim" --help >/dev/null || fail "the installed vrk-sim does not run"
# The report over a record in the prefix: its table, and the exit status of a pass.
printf 'Test\tnothing out of the ordinary in 5 frames over 1.0 s\nResult\tpass\n' >"$tmp/one.tsv"
table=$("$prefix/bin/quorvel-report" "$tmp/one.tsv") || fail "the installed quorvel-report failed"
[ "$(tail -n 1 <<<"$table" | cut -f 4,7)" = "pass"$'\t'"$tmp/one.tsv" ] ||
    fail "the installed quorvel-report printed: $table"

entry="$prefix/share/applications/quorvel.desktop"
# Its hints count too: a launcher that only just passes is one a desktop may still reject.
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "Icon=$icon names no installed icon"

# A software centre finds the launcher by the file name the metainfo gives.
metainfo="$prefix/share/metainfo/org.example.quorvel.metainfo.xml"
report=$(appstreamcli validate --no-net --strict "$metainfo" 2>&1) ||
    fail "appstreamcli validate: $report"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[ "$launchable" = "$(basename "$entry")" ] ||
    fail "the metainfo launches '$launchable', but the launcher is $(basename "$entry")"

# Exec is read as a launcher reads it. Its quoting is the shell's double quoting, and this
# prefix holds no backslash, so the shell can split it.
exec_value=$(sed -n 's/^Exec=//p' "$entry")
eval "launch=($exec_value)"
[ "${#launch[@]}" -eq 1 ] && [ "${launch[0]}" = "$prefix/bin/quorvel" ] ||
    fail "Exec=$exec_value does not name the installed program"

# Started from elsewhere, as a menu starts it: the path comes from beside the executable, and
# only its first line is kept when the window closes.
path=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
printf '%s\r\n/dev/ttyS9\n' "$path" >"$prefix/bin/Settings.txt"
mkdir "$tmp/elsewhere"
status=0
(cd "$tmp/elsewhere" && timeout 60 env LD_PRELOAD="$closer" "${launch[@]}") \
    >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
[ "$status" -eq 0 ] || fail "quorvel ended with status $status: $(cat "$tmp/stdout" "$tmp/stderr")"
grep -qx 'shown: Quorvel v: 2019-01-22' "$tmp/stderr" || fail "no window was shown: $(cat "$tmp/stderr")"
grep -qxF "port box: $path" "$tmp/stderr" || fail "the port box did not show the saved path: $(cat "$tmp/stderr")"
printf '%s\n' "$path" | cmp -s - "$prefix/bin/Settings.txt" ||
    fail "Settings.txt beside the program was not rewritten: $(od -c "$prefix/bin/Settings.txt")"
[ -z "$(ls -A "$tmp/elsewhere")" ] || fail "quorvel wrote into its working directory: $(ls -A "$tmp/elsewhere")"
echo "installed, validated, started from $prefix/bin: ok"
