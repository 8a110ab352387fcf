#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package with scripts/package (which stops on any lintian error or warning)
# and checks it without installing it: its version, its files and links, and, in a made-up root,
# what its maintainer scripts make and remove and the packaged window keeping a dialout
# member's path there, and nobody else's.
#
#   tst_package.sh SOURCE_DIR OUTPUT_DIR PROJECT_VERSION CLOSER_LIBRARY
set -euo pipefail
source_dir=$1
out=$2
project_version=$3
closer_built=$4

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
[ "$version" = "$project_version" ] ||
    fail "debian/changelog is at $version while CMake's project() is at $project_version"

"$source_dir/scripts/package" "$out" >"$out.log" 2>&1 || fail "scripts/package: $(cat "$out.log")"
deb="$out/quorvel_${version}_$(dpkg-architecture -q DEB_HOST_ARCH).deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$out")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "the package is at $(dpkg-deb -f "$deb" Version)"

# Depends: the fonts the form is drawn with, and what the programs link, as shlibs found it.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for needed in fonts-liberation libqt6serialport6 libqt6widgets6 libc6; do
    grep -qxF "$needed" <<<"$names" || fail "Depends lacks $needed: $depends"
done

# Every file, with its mode and a link's target. The settings file's own folder is not shipped:
# dpkg would then own the bench's path and remove or replace it.
expected="-rwxr-xr-x ./usr/bin/vrk-sim
-rwxr-xr-x ./usr/bin/quorvel-report
lrwxrwxrwx ./usr/bin/quorvel -> ../lib/quorvel/quorvel
lrwxrwxrwx ./usr/lib/quorvel/Settings.txt -> /var/lib/quorvel/Settings.txt
-rwxr-xr-x ./usr/lib/quorvel/quorvel
-rw-r--r-- ./usr/share/applications/quorvel.desktop
-rw-r--r-- ./usr/share/doc/quorvel/changelog.gz
-rw-r--r-- ./usr/share/doc/quorvel/copyright
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/quorvel.svg
-rw-r--r-- ./usr/share/man/man1/quorvel.1.gz
-rw-r--r-- ./usr/share/man/man1/quorvel-report.1.gz
-rw-r--r-- ./usr/share/man/man1/vrk-sim.1.gz
-rw-r--r-- ./usr/share/metainfo/org.example.quorvel.metainfo.xml"
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { $2 = $3 = $4 = $5 = ""; print }' <<<"$listing" | tr -s ' ' | sort -k 2)
[ "$files" = "$(sort -k 2 <<<"$expected")" ] || fail "the package's files differ:
$(diff <(sort -k 2 <<<"$expected") <(echo "$files") || true)"
owners=$(awk '{ print $2 }' <<<"$listing" | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root: $owners"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp" # the operator below is another user
root="$tmp/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$tmp/control"

entry="$root/usr/share/applications/quorvel.desktop"
[ "$(sed -n 's/^Exec=//p' "$entry")" = /usr/bin/quorvel ] ||
    fail "the menu starts $(sed -n 's/^Exec=//p' "$entry"), not /usr/bin/quorvel"
[ "$(realpath "$root/usr/bin/quorvel")" = "$root/usr/lib/quorvel/quorvel" ] ||
    fail "/usr/bin/quorvel leads to $(realpath -m "$root/usr/bin/quorvel")"

# What software centres list: valid, and released as this version on its changelog entry's day.
metainfo=$root/usr/share/metainfo/org.example.quorvel.metainfo.xml
report=$(appstreamcli validate --no-net --strict "$metainfo" 2>&1) ||
    fail "appstreamcli validate: $report"
day=$(date -u -d "$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Date)" +%F)
release=$(grep -o '<release [^>]*>' "$metainfo")
[ "$release" = "<release version=\"$version\" date=\"$day\"/>" ] ||
    fail "the metainfo says $release, debian/changelog $version of $day:" \
        "QUORVEL_RELEASE_DATE in data/CMakeLists.txt goes with the changelog's entry"

# The simulator's page is made from its --help: every option there is on the page.
page=$(zcat "$root/usr/share/man/man1/vrk-sim.1.gz" | sed 's/\\-/-/g')
options=$("$root/usr/bin/vrk-sim" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ "$(wc -l <<<"$options")" -gt 10 ] || fail "vrk-sim --help lists too few options: $options"
for option in $options; do
    grep -q -- "$option" <<<"$page" || fail "the manual page of vrk-sim lacks $option"
done

# The report's page is written by hand: every option of its --help is on it, and the packaged
# program answers at the package's version.
page=$(zcat "$root/usr/share/man/man1/quorvel-report.1.gz" | sed 's/\\-/-/g')
options=$("$root/usr/bin/quorvel-report" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ "$(wc -l <<<"$options")" -ge 2 ] || fail "quorvel-report --help lists too few options: $options"
for option in $options; do
    grep -q -- "$option" <<<"$page" || fail "the manual page of quorvel-report lacks $option"
done
[ "$("$root/usr/bin/quorvel-report" --version)" = "quorvel-report $version" ] ||
    fail "the packaged quorvel-report says $("$root/usr/bin/quorvel-report" --version)"

# dpkg runs the scripts as root, which alone may give a file to the group dialout.
if [ "$(id -u)" -ne 0 ]; then
    echo "package built, lintian clean, files checked; its maintainer scripts and the window" \
        "under them were not tried: that needs root"
    exit 0
fi
what_is() { stat -c '%U:%G %a %F' "$@"; }
state=$root/var/lib/quorvel
settings=$state/Settings.txt
before=$(cd "$root" && find . | sort)
DPKG_ROOT=$root sh "$tmp/control/postinst" configure || fail "postinst configure failed"
[ "$(what_is "$state")" = "root:root 755 directory" ] || fail "folder: $(what_is "$state")"
[ "$(what_is "$settings")" = "root:dialout 664 regular empty file" ] ||
    fail "settings file: $(what_is "$settings")"
added=$(comm -13 <(echo "$before") <(cd "$root" && find . | sort) | tr '\n' ' ')
[ "$added" = "./var ./var/lib ./var/lib/quorvel ./var/lib/quorvel/Settings.txt " ] ||
    fail "postinst made $added"

# The packaged window, started through the menu's command, with the link's target as seen from
# the made-up root. It reads the path and, closing, rewrites the file with the path alone:
# where the folder is root's, for a member of dialout only, in place, keeping owner and mode.
ln -sfn "$settings" "$root/usr/lib/quorvel/Settings.txt"
closer="$tmp/close-when-shown.so"
cp "$closer_built" "$closer"
mkdir -m 700 "$tmp/home"
chown 65534:65534 "$tmp/home"
dialout=$(getent group dialout | cut -d: -f3)
path=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
for user in member outsider; do
    groups=(--clear-groups)
    [ "$user" = outsider ] || groups=(--groups "$dialout")
    printf '%s\r\nleft over\n' "$path" >"$settings"
    status=0
    (cd "$tmp/home" && timeout 60 setpriv --reuid=65534 --regid=65534 "${groups[@]}" \
        env HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/home" QT_QPA_PLATFORM=offscreen \
        LD_PRELOAD="$closer" "$root/usr/bin/quorvel") >"$tmp/out" 2>&1 </dev/null || status=$?
    grep -qxF "port box: $path" "$tmp/out" ||
        fail "the $user's window did not show the path: status $status, $(cat "$tmp/out")"
    kept=$(printf '%s\n' "$path")
    [ "$user" = outsider ] || [ "$(cat "$settings")" = "$kept" ] ||
        fail "the member's path was not kept: $(od -c "$settings" | head -5)"
    [ "$user" = member ] || [ "$(cat "$settings")" = "$(printf '%s\r\nleft over' "$path")" ] ||
        fail "an outsider changed the bench's file: $(od -c "$settings" | head -5)"
    [ "$(what_is "$settings")" = "root:dialout 664 regular file" ] ||
        fail "after the $user's window: $(what_is "$settings")"
    [ "$(ls -A "$state")" = Settings.txt ] || fail "the $user's window left $(ls -A "$state")"
done

# An upgrade keeps the file and what the administrator made of it; so does a removal.
chmod 0660 "$settings"
DPKG_ROOT=$root sh "$tmp/control/postinst" configure || fail "postinst configure, again, failed"
[ "$(what_is "$settings")" = "root:dialout 660 regular file" ] ||
    fail "a second configure changed the file: $(what_is "$settings")"
[ "$(head -n 1 "$settings" | tr -d '\r')" = "$path" ] || fail "a second configure lost the path"
DPKG_ROOT=$root sh "$tmp/control/postrm" remove || fail "postrm remove failed"
[ -f "$settings" ] || fail "a removal took the settings file"
DPKG_ROOT=$root sh "$tmp/control/postrm" purge || fail "postrm purge failed"
[ ! -e "$state" ] || fail "a purge left $(ls -A "$state")"
echo "package built, lintian clean, files, links and maintainer scripts checked: ok"
