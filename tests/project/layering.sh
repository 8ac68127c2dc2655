#!/usr/bin/env bash
# Fails when a source under src/<folder> includes a header from a folder
# above it. Each folder builds on the ones before it in this order, so a
# reader can follow the data down the page:
#   core < device < controller < remote < ui < app
#
# Usage: layering.sh <src folder>
set -euo pipefail

src="$1"
layers=(core device controller remote ui app)

rank() { # folder -> its place in the order, or nothing for another folder
    local i
    for i in "${!layers[@]}"; do
        if [ "${layers[$i]}" = "$1" ]; then
            echo "$i"
        fi
    done
}

[ -d "$src" ] || { echo "no source folder $src" >&2; exit 2; }

faults=0
while IFS= read -r -d '' file; do
    relative="${file#"$src"/}"
    own="$(rank "${relative%%/*}")"
    [ -n "$own" ] || continue
    # Project headers are included by their path below src: "ui/Style.h".
    while IFS=: read -r line header; do
        target="$(rank "${header%%/*}")"
        if [ -n "$target" ] && [ "$target" -gt "$own" ]; then
            echo "$relative:$line includes $header, from a folder above ${relative%%/*}"
            faults=$((faults + 1))
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*(include|import)[[:space:]]*["<][^">]+[">]' "$file" \
                 | sed -E 's/^([0-9]+):[^"<]*["<]([^">]+)[">].*/\1:\2/' || true)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.mm' \) -print0 | sort -z)

if [ "$faults" -gt 0 ]; then
    echo "$faults include(s) against the layering core < device < controller < remote < ui < app" >&2
    exit 1
fi
echo "layering holds: core < device < controller < remote < ui < app"
