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

window() { xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -n 1; }

program_start "$app"
win="$(window)"

eval "$(xdotool getwindowgeometry --shell "$win")"
# The patch view lies below the 52-pixel header line and above the 30-pixel
# footer; everything below its cable band is placed from max(height, 552).
top=53
hm=$((HEIGHT - 84 > 552 ? HEIGHT - 84 : 552))

click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
# A press on a tile opens its menu; the arrow keys and Return choose an item.
choose() {
    local x="$1" y="$2" downs="$3"
    click "$x" "$y"
    sleep 0.5
    local i
    for ((i = 0; i < downs; i++)); do xdotool key Down; done
    xdotool key Return
}
saved() { [ -f "$layout" ] && grep -qx "$1" "$layout"; }

# The add-input tile: the first device offered is "USB Microphone   2 in".
choose 124 $((top + 145)) 1
wait_for 10 saved 'input sim.usb-microphone USB%20Microphone 2' || fail "the input device was not chosen"

# The output tile: "Studio Interface   8 out", then "Built-in Output   2 out".
choose 150 $((top + hm - 130)) 2
wait_for 10 saved 'output sim.built-in-output Built-in%20Output 2' || fail "the output device was not chosen"

# A cable from the input jack of the first input strip to the first output
# strip's jack, dragged in steps as a hand would.
xdotool mousemove --window "$win" 62 $((top + 247)) mousedown 1
for y in $(seq $((top + 260)) 20 $((top + hm - 240))); do
    xdotool mousemove --window "$win" 62 "$y"
    sleep 0.02
done
xdotool mousemove --window "$win" 62 $((top + hm - 227))
sleep 0.1
xdotool mouseup 1
xdotool mousemove --window "$win" 600 $((top + 150))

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
