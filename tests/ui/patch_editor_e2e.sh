#!/usr/bin/env bash
# Drives the real program on the simulated studio, as a user would: chooses
# an input device on the add-input tile and the output device on the output
# tile through their menus, draws a cable from the input jack to the output
# jack, and checks that the saved layout holds that route and that the
# output meter moves, which only happens while routing is active.
#
# Usage: patch_editor_e2e.sh <Tolvane binary> <source folder>
set -euo pipefail

app="$1"
root="$2"

source "$root/tests/support/program_session.sh"
program_session_begin "$root"
layout="$support/Last layout.txt"

source "$root/tests/support/patch_editor_gestures.sh"
start_window "$app"

# The add-input tile: the first device offered is "USB Microphone   2 in".
choose_until 124 $((top + 145)) 1 'input sim.usb-microphone USB%20Microphone 2'

# The output tile: "Studio Interface   8 out", then "Built-in Output   2 out".
choose_until 150 $((top + hm - 130)) 2 'output sim.built-in-output Built-in%20Output 2'

drag_first_cable

wait_for 10 saved 'route 0 0 0' || fail "the cable was not saved"

# The first output strip's meter bar (x + 28 of the fader at strip x + 21,
# 5 × 84 pixels): it moves only while the session routes the input to it.
meter() { import -window "$win" -crop "5x84+73+$((top + hm - 194))" +repage rgb:- 2>/dev/null | md5sum; }
last="$(meter)"
meter_moved() {
    local now
    now="$(meter)"
    [ "$now" != "$last" ] && last="$now"
}
# Two changes in a row: a moving level, not a single repaint.
wait_for 10 meter_moved && wait_for 10 meter_moved || fail "the output meter does not move"

echo "ok: devices chosen, cable drawn, route saved, output meter moving"
