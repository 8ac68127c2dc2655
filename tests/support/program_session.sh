# Sourced by the tests that drive the real program: a temporary HOME, a
# virtual display of its own with a small window manager (as on a desktop,
# and out of the way of other tests' windows), bounded polling, and clean-up
# of everything started.
#
#   source program_session.sh
#   program_session_begin "$root"     # sets work, HOME, support, DISPLAY
#   "$app" >"$work/app.log" 2>&1 & pids+=($!)
#   wait_for 30 some_condition || fail "what did not happen"
#   program_start "$app" [options...]  # sets app_pid once its window shows

# wait_for <seconds> <command...>: polls the command until it succeeds.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.1
    done
}

# fail <message>: reports, shows the tail of every log in $work, exits.
fail() {
    echo "FAIL: $*" >&2
    local log
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
    done
    exit 1
}

program_session_end() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    tolvane_stop_display
    rm -rf "$work"
}

program_session_begin() {
    local root="$1"
    work="$(mktemp -d)"
    export HOME="$work/home"
    mkdir -p "$HOME"
    support="$HOME/.config/Tolvane Audio/Tolvane"
    pids=()
    unset TOLVANE_DEVICES
    # The simulated studio even where a JACK server runs; the JACK test opts in.
    export TOLVANE_AUDIO=simulated

    # The X libraries that JUCE loads at run time are unloaded before the
    # leak check, so what they keep cannot be told from our own leaks; the
    # unit tests check leaks of our code.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

    source "$root/scripts/display.sh"
    trap program_session_end EXIT

    # Another virtual display starting or stopping at the same moment can
    # take the number we chose, or remove the socket of ours as it leaves
    # (it held the same number a moment before): then start afresh.
    local attempt wm=""
    for attempt in 1 2 3; do
        unset DISPLAY TOLVANE_XVFB_PID
        tolvane_ensure_display || continue
        own_display || continue

        openbox --sm-disable >"$work/openbox.log" 2>&1 &
        wm=$!
        if wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'; then
            pids+=("$wm")
            return 0
        fi
        kill "$wm" 2>/dev/null || true
        wait "$wm" 2>/dev/null || true
        tolvane_stop_display
    done
    fail "the window manager did not start on any of three virtual displays of our own"
}

# Whether a window of the program shows on this session's own display.
program_window_shown() { [ -n "$(xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null)" ]; }

# program_start <binary> [options...]: one instance runs per user and HOME;
# should one already run on this session's HOME, a start hands over to it
# and quits: start again
# until a window of our own shows. Sets app_pid; the log is $work/app.log.
program_start() {
    started() {
        "$@" >"$work/app.log" 2>&1 &
        app_pid=$!
        if wait_for 15 program_window_shown; then
            pids+=("$app_pid")
            return 0
        fi
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
        return 1
    }
    wait_for 180 started "$@" || fail "no Tolvane window"
}

own_display() {
    [ -n "${TOLVANE_XVFB_PID:-}" ] && kill -0 "$TOLVANE_XVFB_PID" 2>/dev/null && xdpyinfo >/dev/null 2>&1
}
