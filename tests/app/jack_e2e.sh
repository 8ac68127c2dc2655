#!/usr/bin/env bash
# Drives the real program on a private JACK2 server, as a user would, with
# JACK2's own programs as the devices: jack_simple_client as the source and
# jack_rec as the recorder. Chooses them through the add-input and output
# menus, draws a cable, and checks that Tolvane's ports are connected to
# theirs, that the recorder records the source and that the status line turns
# to the running colour. Then kills the server (the program must neither
# crash nor hang, and the status must leave the running colour) and starts a
# new one under the same name: the devices, the route and the MIDI ports come
# back. Last, the server is frozen (SIGSTOP) and the program is closed: it
# quits within 5 s and saves.
#
# Usage: jack_e2e.sh <Tolvane binary> <source folder>
set -euo pipefail

app="$1"
root="$2"

for helper in program_session jack_servers patch_editor_gestures status_line; do
    source "$root/tests/support/$helper.sh"
done
program_session_begin "$root"
layout="$support/Last layout.txt"

export JACK_NO_START_SERVER=1
unset TOLVANE_AUDIO

# The server's name comes from the tests' pool (jack_servers.sh); a name
# whose server would not start is skipped for the next.
start_server() {
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >>"$work/jackd.log" 2>&1 &
    server=$!
    pids+=("$server")
    jack_wait -w -t 10 >/dev/null 2>&1 && kill -0 "$server" 2>/dev/null
}
server=0
for attempt in 1 2 3; do
    claim_jack_name JACK_DEFAULT_SERVER || break
    export JACK_DEFAULT_SERVER
    start_server && break
done
[ "$server" -gt 0 ] && kill -0 "$server" 2>/dev/null || fail "jackd did not start"

# The source plays a sine; the recorder's one channel is fed only by Tolvane
# (jack_rec needs a port to start with, which is disconnected at once).
start_programs() {
    jack_simple_client source >>"$work/source.log" 2>&1 &
    pids+=($!)
    jack_rec -f "$1" -d 300 -b 32 system:capture_1 >>"$work/recorder.log" 2>&1 &
    recorder=$!
    pids+=("$recorder")
    wait_for 10 sh -c 'jack_lsp | grep -q "^jackrec:input1$" && jack_lsp | grep -q "^source:output1$"' \
        || fail "the JACK programs did not start"
    jack_disconnect system:capture_1 jackrec:input1
}

routed() { jack_connected "Tolvane:from source output1" "source:output1" && jack_connected "Tolvane:to jackrec input1" "jackrec:input1"; }

# Peak of a jack_rec file (32-bit PCM after a 44-byte header), as a fraction of full scale.
peak() { od -An -v -t d4 -j 44 "$1" | awk '{ for (i = 1; i <= NF; i++) { v = $i < 0 ? -$i : $i; if (v > m) m = v } } END { printf "%.4f\n", m / 2147483648 }'; }
records_source() { [ -s "$1" ] && awk -v p="$(peak "$1")" 'BEGIN { exit !(p > 0.05) }'; }

start_programs "$work/first.wav"

start_window "$app"
grep -q "audio through JACK" "$work/app.log" || fail "the program did not choose JACK"

# Its MIDI ports for remote control are there from the start, routing or not.
midi_ports() { jack_lsp | grep -q '^Tolvane control:midi_in$' && jack_lsp | grep -q '^Tolvane control:midi_out$'; }
wait_for 10 midi_ports || fail "no JACK MIDI ports: $(jack_lsp)"

# Devices in the server's order: "system" first, then the programs.
choose_until 124 $((top + 145)) 2 'input jack:source source 2'
choose_until 150 $((top + hm - 130)) 2 'output jack:jackrec jackrec 1'

drag_first_cable
wait_for 10 saved 'route 0 0 0' || fail "the cable was not saved"

wait_for 10 routed || fail "Tolvane's ports are not connected to the source and the recorder: $(jack_lsp -c)"
wait_for 10 running_status || fail "the status line does not show routing"
sleep 1
kill -INT "$recorder"
wait "$recorder" 2>/dev/null || true
records_source "$work/first.wav" || fail "the recorder did not record the source (peak $(peak "$work/first.wav"))"

# The server goes away: the program stays, stops routing and waits.
kill -KILL "$server"
wait "$server" 2>/dev/null || true
wait_for 10 stopped_status || fail "the status still shows routing after the server died"
kill -0 "$app_pid" 2>/dev/null || fail "the program died with the server"
program_window_shown || fail "the window went with the server"

# A new server under the same name: the devices and the route come back.
start_server || fail "jackd did not start again"
start_programs "$work/second.wav"
wait_for 20 routed || fail "the route did not come back: $(jack_lsp -c)"
midi_ports || fail "the JACK MIDI ports did not come back: $(jack_lsp)"
wait_for 10 running_status || fail "the status line does not show routing again"
sleep 1
kill -INT "$recorder"
wait "$recorder" 2>/dev/null || true
records_source "$work/second.wav" || fail "the recorder did not record the source after the restart"

# The server freezes (SIGSTOP): a quit still ends within 5 s and saves. The
# layout file is rewritten only at a save, so it is removed first.
rm -f "$layout"
kill -STOP "$server"
quit_started=$SECONDS
xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4
wait_for 5 sh -c "! kill -0 $app_pid 2>/dev/null" || { kill -CONT "$server"; fail "the program did not quit within 5 s while the server was frozen"; }
kill -CONT "$server"
saved 'route 0 0 0' || fail "quitting with a frozen server did not save the layout"
echo "quit in $((SECONDS - quit_started)) s with the server frozen"

echo "ok: JACK programs chosen, cable routed, recorded, server lost and back, quit with a frozen server"
