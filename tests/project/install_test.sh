#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the desktop install:
# the program, its menu entry and AppStream description (validated by the
# freedesktop tools, offline), and the icon at each size the entry's name
# points at.
#
# Usage: install_test.sh <build folder> <cmake>
set -euo pipefail

build="$1"
cmake="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# png_size <file>: "width height" from the PNG header.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}

"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 \
    || { cat "$prefix/install.log" >&2; fail "cmake --install failed"; }

entry="$prefix/share/applications/org.tolvane.Tolvane.desktop"
metainfo="$prefix/share/metainfo/org.tolvane.Tolvane.metainfo.xml"
[ -f "$entry" ] || fail "no desktop entry at $entry"
[ -f "$metainfo" ] || fail "no AppStream metainfo at $metainfo"

desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refused the metainfo"
# The metainfo against the installed tree: its launchable names this entry.
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli refused the installed tree"

program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
[ -x "$prefix/bin/$program" ] || fail "the entry starts '$program', which is not an installed program in bin"

icon="$(sed -n 's/^Icon=//p' "$entry")"
hicolor="$prefix/share/icons/hicolor"
grep -q '<svg' "$hicolor/scalable/apps/$icon.svg" || fail "no scalable icon $icon.svg"
for size in 16 32 48 64 128 256 512; do
    png="$hicolor/${size}x${size}/apps/$icon.png"
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    [ "$(png_size "$png")" = "$size $size" ] || fail "the ${size}x${size} icon is $(png_size "$png")"
done

echo "desktop install checked in $prefix"
