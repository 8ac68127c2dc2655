#!/usr/bin/env bash
# Starts the real program with a temporary HOME on a virtual display of its
# own (with a small window manager, as on a desktop), and checks: one window
# titled "Tolvane", on the last layout; a second launch opens no
# second window; closing the window quits and saves the layout and the
# window placement; the next start restores both; Ctrl-C quits cleanly too.
#
# Usage: smoke.sh <Tolvane binary> <source folder>
set -euo pipefail

app="$1"
root="$2"

source "$root/tests/support/program_session.sh"
program_session_begin "$root"

tolvane_windows() { xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null || true; }
one_window() { [ "$(tolvane_windows | wc -l)" -eq 1 ]; }
no_window() { [ -z "$(tolvane_windows)" ]; }
exited() { ! kill -0 "$1" 2>/dev/null; }
# The window's client area on the screen: "x y width height".
geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                                    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'; }
has_geometry() { [ "$(geometry "$1")" = "$2" ]; }
has_size() { geometry "$1" | grep -q " $2 $3\$"; }

# A layout with two cables on the default simulated studio, as a previous run would leave it.
mkdir -p "$support"
cat >"$support/Last layout.txt" <<'LAYOUT'
Tolvane layout 1
input sim.usb-microphone USB%20Microphone 2
  in 0.00 0.00 0 0 0 0
  in 0.00 0.00 0 0 0 0
output sim.built-in-output Built-in%20Output 2
  out 0.00 0 0 0 0 0
  out 0.00 0 0 0 0 0
route 0 0 0
route 0 1 1
LAYOUT

# --- First start: one window, at the default size.
"$app" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for 90 one_window || fail "no window titled Tolvane appeared"
window="$(tolvane_windows)"
wait_for 30 has_size "$window" 1180 780 || fail "first window is not 1180x780: $(geometry "$window")"

# The layout came back: the file is rewritten only at the next save, so
# remove it now and expect it back at quit with the same cables.
rm "$support/Last layout.txt"

# --- A second launch hands over to the running one and opens nothing.
timeout 60 "$app" >"$work/second.log" 2>&1 || fail "the second launch did not exit cleanly"
exited "$first" && fail "the first instance went away"
one_window || fail "a second launch changed the number of windows to $(tolvane_windows | wc -l)"

# --- Move the window, then close it through the window manager.
xdotool windowsize --sync "$window" 1000 720
xdotool windowmove --sync "$window" 140 90
wait_for 30 has_size "$window" 1000 720 || fail "the window could not be resized"
moved="$(geometry "$window")"
import -window root "$work/running.png" || fail "no screenshot"
[ -s "$work/running.png" ] || fail "empty screenshot"

xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
wait_for 60 exited "$first" || fail "closing the window did not quit"
wait "$first" || fail "the program exited with status $?"
no_window || fail "a window outlived the program"

[ -f "$support/Last layout.txt" ] || fail "quitting did not write Last layout.txt"
grep -q '^route 0 1 1$' "$support/Last layout.txt" || fail "the saved layout lost its cables: $(cat "$support/Last layout.txt")"
grep -q "name=\"window\" val=\"$moved" "$support/Tolvane UI.settings" \
    || fail "the window placement was not saved: $(cat "$support/Tolvane UI.settings" 2>/dev/null)"
grep -q 'name="currentPreset"' "$support/Tolvane State.settings" || fail "the state was not saved"

# --- Next start: same place and size; Ctrl-C quits it cleanly.
"$app" >"$work/third.log" 2>&1 &
third=$!
pids+=("$third")
wait_for 90 one_window || fail "no window at the second start"
window="$(tolvane_windows)"
wait_for 30 has_geometry "$window" "$moved" || fail "placement not restored: $(geometry "$window"), expected $moved"

rm "$support/Last layout.txt"
kill -INT "$third"
wait_for 60 exited "$third" || fail "Ctrl-C did not quit"
wait "$third" || fail "the program exited with status $? after Ctrl-C"
grep -q '^route 0 0 0$' "$support/Last layout.txt" || fail "Ctrl-C did not save the layout"

echo "smoke test passed"
