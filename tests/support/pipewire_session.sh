# Sourced after program_session.sh by the tests that need a PipeWire of their
# own: a private runtime folder (so neither the user's PipeWire nor another
# test's is ever reached), its own session bus, pipewire and wireplumber
# (without the session manager a null sink gets no ports), and JACK's example
# programs run through PipeWire's JACK layer. Sourced after jack_servers.sh.
# Every process goes into $pids, so program_session_end stops it by PID
# whatever way the test ends.
#
#   pipewire_session_begin            # sets pw_runtime, pw_daemon, pw_manager
#   pipewire_null_sink "Rec Sink"     # a two-channel sink; its monitor is a source
#   jack_program jack_lsp -c          # a JACK program on this PipeWire (pw-jack)
#   pipewire_stop; pipewire_start     # as a crash and a restart would

jack_program() { pw-jack "$@"; }

pipewire_session_begin() {
    pw_runtime="$work/run"
    mkdir -m 700 "$pw_runtime"
    export XDG_RUNTIME_DIR="$pw_runtime" PIPEWIRE_RUNTIME_DIR="$pw_runtime"
    # A JACK server name or PipeWire remote from the caller's environment would
    # send the clients elsewhere.
    unset PIPEWIRE_REMOTE JACK_DEFAULT_SERVER PIPEWIRE_QUANTUM PIPEWIRE_LATENCY
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$pw_runtime/bus"

    dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >>"$work/dbus.log" 2>&1 &
    pids+=($!)
    wait_for 10 test -S "$pw_runtime/bus" || fail "the session bus did not start"
    pipewire_start
}

pipewire_answers() { pw-cli info 0 >/dev/null 2>&1; }

# Starts pipewire and wireplumber, each until it answers; a sink made
# before the session manager looks at it gets its ports a moment later.
pipewire_start() {
    pipewire >>"$work/pipewire.log" 2>&1 &
    pw_daemon=$!
    pids+=("$pw_daemon")
    wait_for 15 pipewire_answers || fail "pipewire did not start"
    wireplumber >>"$work/wireplumber.log" 2>&1 &
    pw_manager=$!
    pids+=("$pw_manager")
    wait_for 15 sh -c 'pw-cli ls Client 2>/dev/null | grep -q "application.name = \"WirePlumber\""' \
        || fail "wireplumber did not start"
}

# Kills pipewire at once, as a crash would; the session manager and every
# client go with it.
pipewire_stop() {
    kill -KILL "$pw_daemon" 2>/dev/null || true
    wait "$pw_daemon" 2>/dev/null || true
    kill "$pw_manager" 2>/dev/null || true
    wait "$pw_manager" 2>/dev/null || true
}

# pipewire_null_sink <name>: a null sink that outlives pw-cli, with FL and FR
# ports ("<name>:playback_FL", "<name>:monitor_FL", ...).
pipewire_null_sink() {
    pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=\"$1\" media.class=Audio/Sink object.linger=true audio.position=[FL FR] }" \
        >>"$work/pw-cli.log" 2>&1 || fail "pw-cli could not make the sink $1"
    wait_for 15 jack_port_shown "$1:monitor_FR" || fail "the sink $1 got no ports"
}

pipewire_destroy_node() { pw-cli destroy "$1" >>"$work/pw-cli.log" 2>&1; }
