#!/usr/bin/env bash
# The command-line options against the real program on the simulated studio:
# --help, --version, --list-presets (in the preset menu's order) and a bad
# option answer without a window; --preset B switches the running instance
# (its saved last layout becomes preset B); --preset of a missing preset and
# a bad option leave it as it is; with no instance running, --preset starts
# the program on that preset, and the layout it would have shown is one
# undo away; a plain second start hands over, a second HOME runs beside it;
# SIGTERM quits as Ctrl-C does.
#
# Usage: command_line_e2e.sh <Tolvane binary> <source folder>
set -euo pipefail

app="$1"
root="$2"

source "$root/tests/support/program_session.sh"
program_session_begin "$root"
layout="$support/Last layout.txt"
mkdir -p "$support/Presets"

# Two layouts of the default simulated studio, written as the program writes them.
preset_a='Tolvane layout 1
input sim.usb-microphone USB%20Microphone 2
  in 0.00 0.00 0 0 0 0
  in 0.00 0.00 0 0 0 0
output sim.built-in-output Built-in%20Output 2
  out -3.00 0 0 0 0 0
  out 0.00 0 0 0 0 0
route 0 0 0'
preset_b='Tolvane layout 1
input sim.usb-microphone USB%20Microphone 2
  in 0.00 -6.00 0 0 0 0
  in 0.00 0.00 0 0 0 0
output sim.built-in-output Built-in%20Output 2
  out 0.00 0 0 0 0 0
  out 0.00 0 0 0 0 0
route 0 0 1
route 0 1 0'
printf '%s\n' "$preset_a" >"$support/Presets/A.tlpreset"
printf '%s\n' "$preset_b" >"$support/Presets/B.tlpreset"
printf '%s\n' "$preset_a" >"$support/Presets/a 10.tlpreset"
printf '%s\n' "$preset_a" >"$support/Presets/a 9.tlpreset"

# run <expected status> <options...>: the program's output in $out and $err.
run() {
    local expected="$1" status=0
    shift
    "$app" "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
    out="$(cat "$work/out.txt")"
    err="$(cat "$work/err.txt")"
    [ "$status" -eq "$expected" ] || fail "Tolvane $* exited $status, not $expected: $err"
}

run 0 --help
grep -q -- '--preset NAME' <<<"$out" || fail "--help does not name --preset"
run 0 --version
[ "$out" = "Tolvane 1.0.0" ] || fail "--version printed: $out"
run 0 --list-presets
[ "$out" = "$(printf 'A\na 9\na 10\nB')" ] || fail "--list-presets printed: $out"
run 2 --bogus
grep -q 'Unknown option: --bogus' <<<"$err" && grep -q 'Usage:' <<<"$err" || fail "a bad option printed: $err"

saved() { [ -f "$layout" ] && [ "$(cat "$layout")" = "$1" ]; }

program_start "$app"
wait_for 10 test -S "$support/Instance/socket" || fail "the running instance opened no socket"

run 0 --preset B
wait_for 10 saved "$preset_b" || fail "the running instance did not switch to preset B"
grep -q '<VALUE name="currentPreset" val="B"/>' "$support/Tolvane State.settings" || fail "B is not the current preset"

run 1 --preset missing
grep -q 'no preset named missing' <<<"$err" || fail "a missing preset printed: $err"
run 2 --preset B --bogus
sleep 1
saved "$preset_b" || fail "the layout changed after a missing preset or a bad option"
kill -0 "$app_pid" || fail "the running instance quit"

# A plain second start hands over (the window comes to the front) and exits.
run 0
kill -0 "$app_pid" || fail "the running instance quit on a second start"

# The same user with another HOME runs an instance of its own beside it.
other_home="$work/other-home"
mkdir -p "$other_home"
HOME="$other_home" "$app" >"$work/other.log" 2>&1 &
other_pid=$!
pids+=("$other_pid")
wait_for 60 test -S "$other_home/.config/Tolvane Audio/Tolvane/Instance/socket" || fail "a second HOME got no instance of its own"
kill -0 "$other_pid" || fail "the instance of the second HOME ended"
kill -0 "$app_pid" || fail "the first instance ended when a second HOME started"
kill -TERM "$other_pid"
wait "$other_pid" || fail "SIGTERM did not quit the second HOME's instance cleanly"

# Quit (as Ctrl-C does), then start on a preset with none running.
kill -INT "$app_pid"
wait_for 60 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not quit"
program_start "$app" --preset A
wait_for 10 saved "$preset_a" || fail "the program did not start on preset A"

# What it would have shown, the last layout (B), is one undo away.
window="$(xdotool search --onlyvisible --name '^Tolvane$' | head -n 1)"
xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+z
wait_for 10 saved "$preset_b" || fail "undo did not bring back the layout from before the preset"

# SIGTERM (a logout, kill) quits as Ctrl-C does: the layout and the new
# placement saved, the socket gone.
xdotool windowsize --sync "$window" 1000 720
rm -f "$layout"
status=0
kill -TERM "$app_pid"
wait "$app_pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended the program with status $status"
saved "$preset_b" || fail "SIGTERM saved no last layout"
grep -Eq 'name="window" val="-?[0-9]+ -?[0-9]+ 1000 720' "$support/Tolvane UI.settings" \
    || fail "SIGTERM saved no window placement: $(cat "$support/Tolvane UI.settings")"
[ ! -e "$support/Instance/socket" ] || fail "SIGTERM left the socket behind"

echo "ok: help, version, list, bad option; --preset switched, refused a missing preset, started on a preset one undo from the last layout; a second start and a second HOME; SIGTERM saves"
