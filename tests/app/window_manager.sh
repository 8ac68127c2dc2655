#!/usr/bin/env bash
# Runs the window placement test on a virtual display of its own with a window
# manager, as on a desktop: there full screen is real (the window manager
# makes the window fill the display) and windows get frames.
#
# Usage: window_manager.sh <tolvane_tests binary> <source folder>
set -euo pipefail

tests="$1"
root="$2"

source "$root/tests/support/program_session.sh"
program_session_begin "$root"

"$tests" --gtest_filter='MainWindowTest.fullScreenAndNormalPlacementsComeBack' >"$work/tests.log" 2>&1 \
    || fail "the placement test failed under a window manager"
grep -q '^\[  PASSED  \] 1 test' "$work/tests.log" || fail "the placement test did not run"
echo "placement test passed under a window manager"
