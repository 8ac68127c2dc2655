#!/usr/bin/env bash
# A Ctrl-C in the terminal of a headless scripts/run: the interrupt reaches
# the terminal's whole process group, the script and the program alike. The
# program must quit cleanly on the virtual display and save its layout and
# window placement; the display goes away only after it.
#
# Usage: headless_interrupt_test.sh <Tolvane binary> <source folder>
set -euo pipefail

app="$1"
root="$2"
work="$(mktemp -d)"
group=""
cleanup() {
    [ -n "$group" ] && kill -KILL -- "-$group" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# wait_for, and fail (which shows the tail of every log in $work).
source "$root/tests/support/program_session.sh"

export HOME="$work/home" TMPDIR="$work"
mkdir -p "$HOME"
support="$HOME/.config/Tolvane Audio/Tolvane"
unset DISPLAY TOLVANE_DEVICES
# The X libraries JUCE loads keep memory that cannot be told from our own
# leaks; the unit tests check leaks of our code.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# A process group of its own stands for the terminal's foreground group:
# the shell running the headless path and everything it starts in it. Job
# control gives the shell that group, and leaves its interrupt signal on as
# a terminal's shell has it (a background job without job control ignores
# it, and a shell cannot trap what it was started ignoring).
set -m
bash -c 'set -euo pipefail; source "$1/scripts/display.sh"; tolvane_run_headless "$2"' \
    headless "$root" "$app" >"$work/run.log" 2>&1 &
group=$!
set +m

running() { grep -qs '^Tolvane is running on' "$work/run.log"; }
ended() { ! kill -0 "$group" 2>/dev/null; }
started() { running || ended; }
wait_for 180 started && running || fail "the headless run did not report the program running"
display="$(sed -n 's/^Tolvane is running on \(:[0-9]*\);.*/\1/p' "$work/run.log")"
[ -n "$display" ] || fail "the headless run named no display"

kill -INT -- "-$group"
wait_for 90 ended || fail "the headless run did not end after Ctrl-C"
status=0
wait "$group" || status=$?
group=""

[ -f "$support/Last layout.txt" ] || fail "Ctrl-C saved no layout"
grep -q '^Tolvane layout 1' "$support/Last layout.txt" || fail "the saved layout is not one: $(head -c 200 "$support/Last layout.txt")"
grep -q 'name="window"' "$support/Tolvane UI.settings" 2>/dev/null || fail "Ctrl-C saved no window placement"
[ "$status" -eq 130 ] || fail "the headless run ended with status $status, not 130 (interrupted)"
wait_for 10 sh -c "[ ! -e /tmp/.X${display#:}-lock ]" || fail "the virtual display $display outlived the run"

echo "Ctrl-C on a headless run saved the layout and the window placement"
