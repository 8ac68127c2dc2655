#!/usr/bin/env bash
# The real program on a PipeWire of the test's own, reached through PipeWire's
# JACK layer (pw-jack), as a PipeWire desktop runs it. The devices are a null
# sink ("Rec Sink", its playback ports an output device, its monitor ports
# inputs) and jack_simple_client ("source"); the layout routes source 1 to the
# sink's left channel. Checks: the backend choice line; the route (Tolvane's
# ports connected to both, the status line running); what reaches the sink,
# recorded beside the source by jack_rec, bit for bit; a forced quantum shows
# in the status line; the sink destroyed and made again brings the route back;
# PipeWire killed leaves the status not running within 8 s, and PipeWire
# started again brings the route back by itself. Without a JACK layer in use,
# the program says on the terminal that PipeWire runs and how to reach it.
#
# Usage: pipewire_e2e.sh <Tolvane binary> <source folder>
set -euo pipefail

app="$1"
root="$2"

for helper in program_session jack_servers pipewire_session patch_editor_gestures status_line recording; do
    source "$root/tests/support/$helper.sh"
done
program_session_begin "$root"
pipewire_session_begin
layout="$support/Last layout.txt"
unset TOLVANE_AUDIO

sink="Rec Sink"

# The sink, and the source playing its sine. jack_simple_client connects
# itself to the first playback ports, the sink's: those links go, so the sink
# hears the source only through Tolvane.
start_devices() {
    pipewire_null_sink "$sink"
    jack_program jack_simple_client source >>"$work/source.log" 2>&1 &
    pids+=($!)
    wait_for 15 jack_connected source:output2 "$sink:playback_FR" || fail "the source did not start"
    jack_program jack_disconnect source:output1 "$sink:playback_FL" >/dev/null 2>&1 || true
    jack_program jack_disconnect source:output2 "$sink:playback_FR" >/dev/null 2>&1 || true
    ! jack_connected source:output1 "$sink:playback_FL" || fail "the source is still connected to the sink"
}

routed() {
    jack_connected "Tolvane:from source output1" source:output1 \
        && jack_connected "Tolvane:to $sink playback_FL" "$sink:playback_FL"
}

# Cycles of PipeWire's default quantum; the sine repeats every 200 frames, so
# the lag is known modulo 200 (one quantum, the monitor's, reads as 24).
expect_bit_for_bit() {
    local match
    match=$(record_lag "$work/$1.wav" source:output1 "$sink:monitor_FL" 1024) \
        || fail "the sink did not receive the source bit for bit ($1: ${match:-no cycle matched}; $(recording_summary "$work/$1.wav"))"
    read -r lag percent <<<"$match"
    echo "$1: bit for bit in $percent % of the cycles, lag $lag modulo 200 frames"
}

start_devices

# Started without PipeWire's JACK layer, and with no JACK2 server under the
# name it asks for, the program runs the simulated studio and says how to
# reach PipeWire.
program_start env JACK_DEFAULT_SERVER="tolvane-none-$$" JACK_NO_START_SERVER=1 "$app"
grep -q "audio on the simulated studio (no JACK server is running)" "$work/app.log" \
    || fail "the program did not fall back to the simulated studio"
grep -q "PipeWire is running.*pw-jack" "$work/app.log" || fail "the program did not point to pw-jack: $(cat "$work/app.log")"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
mv "$work/app.log" "$work/app-without-pw-jack.log"
rm -f "$layout"

# Source 1 to the sink's left channel, unity gains, written as the program writes it.
mkdir -p "$support"
printf '%s\n' 'Tolvane layout 1' \
    'input jack:source source 2' '  in 0.00 0.00 0 0 0 0' '  in 0.00 0.00 0 0 0 0' \
    'output jack:Rec%20Sink Rec%20Sink 2' '  out 0.00 0 0 0 0 0' '  out 0.00 0 0 0 0 0' \
    'route 0 0 0' >"$layout"

start_window pw-jack "$app"
xdotool mousemove --window "$win" 600 $((top + 150))
grep -q "audio through JACK (a JACK server is running)" "$work/app.log" || fail "the program did not choose JACK"

wait_for 20 routed || fail "Tolvane's ports are not connected to the source and the sink: $(jack_program jack_lsp -c)"
wait_for 10 running_status || fail "the status line does not show routing"
expect_bit_for_bit first

# A forced quantum shows in the status line, and forced back to the default,
# the status reads as before. (Freed, the quantum stays where it is: JACK
# clients hold it while they run.)
wait_for 10 steady_status_other_than none || fail "the status line does not settle"
before="$(status_signature)"
pw-metadata -n settings 0 clock.force-quantum 256 >/dev/null
wait_for 15 steady_status_other_than "$before" || fail "the status line did not change with the quantum"
pw-metadata -n settings 0 clock.force-quantum 1024 >/dev/null
wait_for 15 status_is "$before" || fail "the status line did not come back with the quantum"
pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null

# The sink goes and comes back under the same name: the route comes back.
pipewire_destroy_node "$sink" || fail "pw-cli could not destroy the sink"
wait_for 8 stopped_status || fail "the status still shows routing without the sink"
pipewire_null_sink "$sink"
wait_for 20 routed || fail "the route did not come back with the sink: $(jack_program jack_lsp -c)"
wait_for 10 running_status || fail "the status line does not show routing with the sink back"

# PipeWire dies: the program stays and stops routing; PipeWire, the sink and
# the source come back: so does the route, without a hand on the program.
pipewire_stop
wait_for 8 stopped_status || fail "the status still shows routing 8 s after PipeWire died"
kill -0 "$app_pid" 2>/dev/null || fail "the program died with PipeWire"
program_window_shown || fail "the window went with PipeWire"

pipewire_start
start_devices
wait_for 30 routed || fail "the route did not come back with PipeWire: $(jack_program jack_lsp -c)"
wait_for 10 running_status || fail "the status line does not show routing with PipeWire back"
expect_bit_for_bit second

echo "ok: PipeWire devices routed bit for bit, quantum followed, sink and PipeWire lost and back"
