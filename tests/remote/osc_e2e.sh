#!/usr/bin/env bash
# OSC remote control against the real program on the simulated studio, with
# liblo's oscsend and oscdump as the surface: --osc opens the port on
# 127.0.0.1 only; a subscriber hears every value, then the changes made by a
# surface, by another start handing over a preset, and by undo; the change
# is saved as a mouse change is; bad messages change nothing and are
# reported on the terminal.
#
# Usage: osc_e2e.sh <Tolvane binary> <source folder>
set -euo pipefail

app="$1"
root="$2"
command -v oscsend >/dev/null && command -v oscdump >/dev/null || { echo "oscsend/oscdump missing (liblo-tools)"; exit 1; }

source "$root/tests/support/program_session.sh"
program_session_begin "$root"
layout="$support/Last layout.txt"
mkdir -p "$support/Presets"

# The default studio with the microphone to the built-in output, and a preset B.
start_layout='Tolvane layout 1
input sim.usb-microphone USB%20Microphone 2
  in 0.00 0.00 0 0 0 0
  in 0.00 0.00 0 0 0 0
output sim.built-in-output Built-in%20Output 2
  out 0.00 0 0 0 0 0
  out 0.00 0 0 0 0 0
route 0 0 0'
printf '%s\n' "$start_layout" >"$layout"
printf '%s\n' "$start_layout" | sed 's/^  out 0.00 0 0 0 0 0$/  out -9.00 0 0 0 0 0/' >"$support/Presets/B.tlpreset"

# A UDP port on 127.0.0.1 that nobody listens on now.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 30000))
        ss -Hlun "sport = :$port" | grep -q . || { echo "$port"; return; }
    done
}

# oscdump as the surface's listening side.
dump_port="$(free_port)"
oscdump -L "$dump_port" >"$work/dump.log" 2>&1 &
pids+=($!)

osc_port="$(free_port)"
program_start "$app" --osc "$osc_port"
wait_for 10 sh -c "ss -Hlun 'sport = :$osc_port' | grep -q ." || fail "nothing listens on the OSC port"
ss -Hlun "sport = :$osc_port" | grep -q "127.0.0.1:$osc_port" || fail "the OSC port is open beyond this machine: $(ss -Hlun "sport = :$osc_port")"

send() { oscsend 127.0.0.1 "$osc_port" "$@"; }
# heard <text>: the subscriber got it since the last mark.
seen=0
mark() { seen="$(wc -l <"$work/dump.log")"; }
heard() { tail -n +"$((seen + 1))" "$work/dump.log" | grep -F -- "$1" >/dev/null; }

# Subscribing brings every value once.
send /tolvane/subscribe i "$dump_port"
wait_for 10 heard '/tolvane/route/1/1/1 i 1' || fail "the subscriber did not hear the routes"
heard '/tolvane/input/1/2/volume f 0' && heard '/tolvane/route/1/2/2 i 0' || fail "the dump lacks values"

# A surface moves a fader: the layout follows and is saved as usual.
mark
send /tolvane/output/1/volume f -12.5
wait_for 10 grep -q '^  out -12.50 0 0 0 0 0$' "$layout" || fail "the OSC change was not saved"
heard '/tolvane/output/1/volume f -12.5' || fail "the subscriber did not hear the change"

# A mute from the surface, then undo from the surface: the mute goes, the fader stays.
mark
send /tolvane/input/1/1/mute i 1
wait_for 10 heard '/tolvane/input/1/1/mute i 1' || fail "the mute was not sent back"
wait_for 10 grep -q '^  in 0.00 0.00 1 ' "$layout" || fail "the mute was not saved"
mark
send /tolvane/undo
wait_for 10 heard '/tolvane/input/1/1/mute i 0' || fail "undo from the surface was not heard"
unmuted() { ! grep -q '^  in 0.00 0.00 1 ' "$layout"; }
wait_for 10 unmuted || fail "undo was not saved"
grep -q '^  out -12.50 0 0 0 0 0$' "$layout" || fail "undo took back more than the mute"

# Another start hands a preset over: the subscriber hears the preset and its values.
mark
"$app" --preset B >"$work/handover.log" 2>&1 || fail "the preset was not handed over"
wait_for 10 heard '/tolvane/preset s "B"' || fail "the subscriber did not hear the preset load"
heard '/tolvane/output/1/volume f -9' || fail "the subscriber did not hear the preset's fader"
wait_for 10 grep -q '^  out -9.00 ' "$layout" || fail "the preset's layout was not saved"

# Bad messages change nothing and are said once on the terminal.
cp "$layout" "$work/before.txt"
send /tolvane/input/9/1/volume f 0
send /tolvane/output/1/volume s loud
send /tolvane/preset s '../Tolvane State'
send /tolvane/nothing
wait_for 10 grep -q 'ignored 1 OSC message' "$work/app.log" || fail "no line about the ignored messages"
sleep 1
cmp -s "$layout" "$work/before.txt" || fail "a bad message changed the layout"
[ "$(grep -c 'ignored' "$work/app.log")" -eq 1 ] || fail "more than one line about ignored messages within 10 s"
kill -0 "$app_pid" || fail "the program quit"

echo "OSC end to end: ok"
