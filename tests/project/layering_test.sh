#!/usr/bin/env bash
# Checks the layering check: each case is one source file in a small tree,
# with the include it holds and whether the check must refuse it.
#
# Usage: layering_test.sh <layering.sh>
set -euo pipefail

check="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# file | line in it | refused?
cases=(
    'device/Session.cpp|#include "ui/Style.h"|yes'
    'ui/PatchView.h|  #  include "app/MainWindow.h"|yes'
    'device/InputAccess.mm|#import <controller/Patchbay.h>|yes'
    'core/Layout.h|#include "device/Mixer.h" // a comment|yes'
    'controller/Patchbay.cpp|#include "remote/RemoteControl.h"|yes'
    'remote/OscServer.cpp|#include "ui/MainView.h"|yes'
    'app/Main.cpp|#include "ui/Style.h"|no'
    'remote/Actions.h|#include "controller/Patchbay.h"|no'
    'ui/MainView.h|#include "remote/RemoteControl.h"|no'
    'controller/Patchbay.cpp|#include "core/Layout.h"|no'
    'ui/Style.cpp|#include "ui/Style.h"|no'
    'core/Limiter.h|#include <juce_core/juce_core.h>|no'
    'device/Mixer.cpp|// #include "ui/Style.h" is not an include|no'
)

failures=0
for entry in "${cases[@]}"; do
    IFS='|' read -r file line refused <<<"$entry"
    tree="$work/src"
    rm -rf "$tree"
    mkdir -p "$tree/$(dirname "$file")"
    printf '#pragma once\n%s\n' "$line" >"$tree/$file"

    if output="$("$check" "$tree" 2>&1)"; then status=passed; else status=refused; fi
    if [ "$refused" = yes ] && { [ "$status" != refused ] || ! grep -q "^$file:2 " <<<"$output"; }; then
        echo "FAIL: $file with '$line' was not refused at line 2: $output"
        failures=$((failures + 1))
    elif [ "$refused" = no ] && [ "$status" != passed ]; then
        echo "FAIL: $file with '$line' was refused: $output"
        failures=$((failures + 1))
    fi
done

[ "$failures" -eq 0 ] || exit 1
echo "layering check: every case as expected"
