#!/usr/bin/env bash
# Drives the real program on the simulated studio with the keyboard alone:
# the window opens with the editor's focus ring on the first input strip;
# Return, Down, Right, Right, Return makes a cable from input 1 to output 3;
# then "m" and "-" three times leave output 3 muted at -3 dB in the saved
# layout.
#
# Usage: patch_editor_keys_e2e.sh <Tolvane binary> <source folder>
set -euo pipefail

app="$1"
root="$2"

source "$root/tests/support/program_session.sh"
program_session_begin "$root"
layout="$support/Last layout.txt"

# The layout the program finds at start: the microphone's two inputs over
# the studio interface's eight outputs, no cables.
mkdir -p "$support"
{
    echo "Tolvane layout 1"
    echo "input sim.usb-microphone USB%20Microphone 2"
    for _ in 1 2; do echo "  in 0.00 0.00 0 0 0 0"; done
    echo "output sim.studio-interface Studio%20Interface 8"
    for _ in 1 2 3 4 5 6 7 8; do echo "  out 0.00 0 0 0 0 0"; done
} >"$layout"

source "$root/tests/support/patch_editor_gestures.sh"
start_window "$app"
xdotool mousemove --window "$win" 600 20 # over the header, out of the editor's way

# The ring's left edge runs 2 pixels left of the first strip (x 24), down its
# side; it is drawn only while the editor has the keyboard. The palette's accent.
ring_shown() {
    local pixel
    pixel="$(import -window "$win" -crop "1x1+23+$((top + 150))" +repage -depth 8 txt:- 2>/dev/null | tail -n 1)"
    [[ "$pixel" == *"#F2A33A"* ]]
}
wait_for 15 ring_shown || fail "no focus ring on the first input strip when the window opens"

key() {
    xdotool key "$@"
    sleep 0.2
}

# Tab goes on to the header's buttons, taking the ring away; Shift+Tab comes back.
key Tab
ring_hidden() { ! ring_shown; }
wait_for 5 ring_hidden || true
ring_shown && fail "the ring stays while Tab has taken the keyboard to the header"
key shift+Tab
wait_for 5 ring_shown || fail "Shift+Tab did not bring the keyboard back to the editor"

key Return
key Down
key Right
key Right
key Return
wait_for 10 saved 'route 0 0 2' || fail "Return, Down, Right, Right, Return made no cable to output 3 ($(grep route "$layout" || true))"

key m
key minus
key minus
key minus

# The third output channel: -3 dB, muted.
third_output() { grep '^  out ' "$layout" | sed -n 3p; }
muted_at_minus_3() { [ "$(third_output)" = "  out -3.00 1 0 0 0 0" ]; }
wait_for 10 muted_at_minus_3 || fail "output 3 is not muted at -3 dB: $(third_output)"

import -window "$win" "$work/keys.png" 2>/dev/null || true
[ -n "${TOLVANE_KEEP_SHOT:-}" ] && cp "$work/keys.png" "$TOLVANE_KEEP_SHOT"

echo "ok: editor focused on open, cable made by keys, output muted at -3 dB"
