#!/usr/bin/env bash
# Audio between machines over NetJack2, both machines on loopback: a master
# (dummy driver plus the netmanager internal client) and a slave on the net
# driver named "remote", each a private JACK2 server, the slave playing
# jack_simple_client. The real program on the master sees the slave as the
# device "remote" and routes remote 1 to system 1 from a layout. Checks: what
# Tolvane sends to system 1, recorded beside remote 1 by jack_rec, is remote 1
# bit for bit in the same cycle; the slave killed leaves the status not
# running within 8 s; the slave back brings the route back within 20 s.
# Dropouts are not asserted: the network link may have them.
#
# Usage: netjack_e2e.sh <Tolvane binary> <source folder>
set -euo pipefail

app="$1"
root="$2"

for helper in program_session jack_servers patch_editor_gestures status_line recording; do
    source "$root/tests/support/$helper.sh"
done
program_session_begin "$root"
layout="$support/Last layout.txt"
export JACK_NO_START_SERVER=1
unset TOLVANE_AUDIO

claim_jack_name master || fail "no free JACK server name for the master"
claim_jack_name slave || fail "no free JACK server name for the slave"
# The pool name makes the UDP port ours too, away from NetJack2's default.
port=$((19200 + 10 * ${master##*-}))
export JACK_DEFAULT_SERVER="$master"

# The master gets up to 15 s to stop on SIGTERM: the netmanager is slow to go.
stop_master() {
    [ -n "${master_pid:-}" ] || return 0
    kill "$master_pid" 2>/dev/null || true
    wait_for 15 sh -c "! kill -0 $master_pid 2>/dev/null" || kill -KILL "$master_pid" 2>/dev/null || true
    wait "$master_pid" 2>/dev/null || true
}
trap 'program_session_end; stop_master' EXIT

period=256
jackd --no-realtime -n "$master" -d dummy -r 48000 -p "$period" >>"$work/master.log" 2>&1 &
master_pid=$!
jack_wait -w -t 10 -s "$master" >/dev/null 2>&1 || fail "the master did not start"
jack_load -s "$master" -i "-a 127.0.0.1 -p $port" netmanager >>"$work/master.log" 2>&1 || fail "the netmanager did not load"

start_slave() {
    jackd --no-realtime -n "$slave" -d net -a 127.0.0.1 -p "$port" -n remote >>"$work/slave.log" 2>&1 &
    slave_pid=$!
    pids+=("$slave_pid")
    jack_wait -w -t 15 -s "$slave" >/dev/null 2>&1 || fail "the slave did not start"
    JACK_DEFAULT_SERVER="$slave" jack_simple_client source >>"$work/source.log" 2>&1 &
    pids+=($!)
    wait_for 15 jack_port_shown remote:from_slave_1 || fail "the slave did not join the master: $(jack_lsp)"
}
start_slave

# remote 1 to system 1, unity gains, written as the program writes it.
mkdir -p "$support"
printf '%s\n' 'Tolvane layout 1' \
    'input jack:remote remote 2' '  in 0.00 0.00 0 0 0 0' '  in 0.00 0.00 0 0 0 0' \
    'output jack:system system 2' '  out 0.00 0 0 0 0 0' '  out 0.00 0 0 0 0 0' \
    'route 0 0 0' >"$layout"

start_window "$app"
xdotool mousemove --window "$win" 600 $((top + 150))
grep -q "audio through JACK" "$work/app.log" || fail "the program did not choose JACK"

routed() {
    jack_connected "Tolvane:from remote from_slave_1" remote:from_slave_1 \
        && jack_connected "Tolvane:to system playback_1" system:playback_1
}

# What Tolvane gives system 1 beside what the slave sends, in the same cycles.
expect_bit_for_bit() {
    local match lag percent
    match=$(record_lag "$work/$1.wav" remote:from_slave_1 "Tolvane:to system playback_1" "$period") \
        || fail "system 1 did not get remote 1 bit for bit ($1: ${match:-no cycle matched}; $(recording_summary "$work/$1.wav"))"
    read -r lag percent <<<"$match"
    [ "$lag" -eq 0 ] || fail "system 1 gets remote 1 $lag frames late ($1)"
    echo "$1: bit for bit in the same cycle, in $percent % of the cycles"
}

wait_for 20 routed || fail "Tolvane's ports are not connected to remote and system: $(jack_lsp -c)"
wait_for 10 running_status || fail "the status line does not show routing"
expect_bit_for_bit first

# The other machine goes away: the program stops routing and waits for it.
kill -KILL "$slave_pid"
wait "$slave_pid" 2>/dev/null || true
wait_for 8 stopped_status || fail "the status still shows routing 8 s after the slave died"
kill -0 "$app_pid" 2>/dev/null || fail "the program died with the slave"

back=$SECONDS
start_slave
wait_for 30 routed || fail "the route did not come back with the slave: $(jack_lsp -c)"
[ $((SECONDS - back)) -le 20 ] || fail "the route came back $((SECONDS - back)) s after the slave started, not within 20 s"
wait_for 10 running_status || fail "the status line does not show routing with the slave back"

echo "ok: the remote machine routed bit for bit, lost and back"
