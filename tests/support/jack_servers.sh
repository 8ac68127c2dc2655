# Sourced by the tests that start JACK2 servers of their own from the shell.
#
# JACK2 keeps a machine-wide table of eight server names, and a killed server
# keeps its entry until one of the same name starts: names come from the
# tests' small pool (tests/support/JackFixture.h), the first whose lock no one
# holds. The lock, held until the test's shell ends, keeps the name ours while
# its server is down between a kill and a restart.
#
#   claim_jack_name master || fail "no free JACK server name"   # sets $master
#   jack_connected "Tolvane:to system playback_1" system:playback_1

# jack_program <program> [args...]: a JACK program on the current server (a
# PipeWire test runs it through pw-jack instead).
jack_program() { "$@"; }

jack_server_running() { jack_wait -c -s "$1" 2>/dev/null | grep -qx running; }

# claim_jack_name <variable>: a free pool name into the variable; the lock is
# held on a descriptor of this shell.
claim_jack_name() {
    local n name lock
    for n in 0 1 2 3 4 5; do
        name="tolvane-jack-$n"
        exec {lock}>"/tmp/$name.lock"
        if flock -n "$lock" && ! jack_server_running "$name"; then
            printf -v "$1" '%s' "$name"
            return 0
        fi
        exec {lock}>&-
    done
    return 1
}

# jack_port_shown <full port name>: whether the port shows on the current server.
jack_port_shown() { jack_program jack_lsp 2>/dev/null | grep -qxF "$1"; }

# jack_connected <port> <other port>: whether the two are connected.
jack_connected() {
    jack_program jack_lsp -c 2>/dev/null | awk -v port="$1" -v other="   $2" '
        $0 == port { inside = 1; next }
        inside && /^   / { if ($0 == other) found = 1; next }
        { inside = 0 }
        END { exit !found }'
}
