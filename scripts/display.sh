# Sourced by scripts/run, scripts/test and the tests that drive the program:
# makes sure DISPLAY names a running X server, starting a virtual one (Xvfb)
# when there is none, and runs the program on it.
#
# The virtual display runs in a session of its own (setsid): a Ctrl-C in the
# terminal reaches the terminal's process group, and the display must outlive
# the program it shows until the program has quit and saved its files. The
# scripts that source this run without job control, so setsid turns the
# background child into a session leader in place and $! stays Xvfb's PID.
tolvane_ensure_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        return 0
    fi
    # Xvfb takes the first free display number itself and reports it once it
    # listens. Choosing a free-looking number here and then starting Xvfb on
    # it raced other tests' displays starting or stopping at the same moment.
    local dir number=""
    dir="$(mktemp -d)"
    mkfifo "$dir/number"
    setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/number" >/dev/null 2>&1 &
    TOLVANE_XVFB_PID=$!
    read -r -t 20 number <"$dir/number" || true
    rm -rf "$dir"
    if [ -n "$number" ]; then
        export DISPLAY=":$number"
        local i
        for i in $(seq 1 100); do
            xdpyinfo >/dev/null 2>&1 && return 0
            sleep 0.1
        done
    fi
    tolvane_stop_display
    echo "Could not start a virtual display (Xvfb)." >&2
    return 1
}

tolvane_stop_display() {
    if [ -n "${TOLVANE_XVFB_PID:-}" ]; then
        kill "$TOLVANE_XVFB_PID" 2>/dev/null || true
        wait "$TOLVANE_XVFB_PID" 2>/dev/null || true
        TOLVANE_XVFB_PID=""
    fi
}

# tolvane_run_headless <program>: runs the program on a virtual display of its
# own, saves a screenshot of its window to a path it prints, and waits for
# it. An interrupt or the end of this shell lets the program quit first (it
# saves its layout and window then), and only then stops the display.
tolvane_run_headless() {
    local app="$1"
    tolvane_ensure_display || return 1

    TOLVANE_APP_PID=""
    trap tolvane_stop_headless EXIT
    trap 'exit 130' INT TERM

    echo "== Starting Tolvane on the virtual display $DISPLAY"
    "$app" &
    TOLVANE_APP_PID=$!

    local window="" _
    for _ in $(seq 1 300); do
        window="$(xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && break
        kill -0 "$TOLVANE_APP_PID" 2>/dev/null || { echo "Tolvane exited before showing its window." >&2; return 1; }
        sleep 0.1
    done
    [ -n "$window" ] || { echo "Tolvane showed no window." >&2; return 1; }

    # Let the first reconciliation reach the status line and the meters move.
    sleep 2

    local shot
    shot="${TMPDIR:-/tmp}/tolvane-$(date +%Y%m%d-%H%M%S).png"
    import -window "$window" "$shot"
    echo "Screenshot: $shot"
    echo "Tolvane is running on $DISPLAY; press Ctrl-C to stop it."
    wait "$TOLVANE_APP_PID"
}

tolvane_stop_headless() {
    if [ -n "${TOLVANE_APP_PID:-}" ] && kill -0 "$TOLVANE_APP_PID" 2>/dev/null; then
        # The terminal's Ctrl-C reached the program too; this covers the
        # other ways here (TERM, an error in this script).
        kill -INT "$TOLVANE_APP_PID" 2>/dev/null || true
        # A program that does not quit within a minute is stopped for good.
        local _
        for _ in $(seq 1 600); do
            kill -0 "$TOLVANE_APP_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$TOLVANE_APP_PID" 2>/dev/null || true
        wait "$TOLVANE_APP_PID" 2>/dev/null || true
    fi
    tolvane_stop_display
}
