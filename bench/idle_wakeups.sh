#!/usr/bin/env bash
# How often an idle Tolvane wakes and how much CPU it takes: a new user's
# first start (the default simulated studio, nothing routed) with the window
# open, then with the window minimised (unmapped). Every thread's voluntary
# context switches (each one a sleep that ended, i.e. a wake-up) and its CPU
# time are read from /proc at the start and the end of each window of time.
#
#   bench/idle_wakeups.sh <Tolvane binary> [seconds]
#
# Defaults: 10 seconds per state. Prints one line per thread and a total for
# each state. Aims: window open <= 40 wake-ups/s and <= 0.3 % of a core;
# minimised <= 5 wake-ups/s.
#
# On Linux, JUCE 7.0.5 itself gives every window a timer at the display's
# refresh rate, minimised or not, and wakes its timer thread every 100 ms;
# the build lets both sleep (cmake/JuceIdle.cmake). Configure with
# -DTOLVANE_JUCE_IDLE=OFF to measure JUCE as it comes.
# The program gets a HOME and a virtual display of its own; nothing of the
# user's is read or written. TOLVANE_AUDIO=jack measures on a JACK server
# that runs already (the script never starts one).
set -euo pipefail

app=${1:?usage: $0 <Tolvane binary> [seconds]}
seconds=${2:-10}
app=$(readlink -f "$app")

work=$(mktemp -d)
xvfb=""
wm=""
tolvane=""

cleanup()
{
    [[ -n $tolvane ]] && kill "$tolvane" 2>/dev/null && wait "$tolvane" 2>/dev/null || true
    [[ -n $wm ]] && kill "$wm" 2>/dev/null || true
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
exec 3>&-

# A window manager, so that minimising is what it is on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done

export HOME="$work/home"
mkdir -p "$HOME"
export TOLVANE_AUDIO=${TOLVANE_AUDIO:-simulated}
unset TOLVANE_DEVICES XDG_RUNTIME_DIR

"$app" >"$work/app.log" 2>&1 &
tolvane=$!

window=""
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -n 1 || true)
    [[ -n $window ]] && break
    kill -0 "$tolvane" 2>/dev/null || { cat "$work/app.log" >&2; echo "Tolvane ended before its window showed" >&2; exit 1; }
    sleep 0.1
done
[[ -n $window ]] || { echo "no Tolvane window" >&2; exit 1; }

ticks=$(getconf CLK_TCK)

# snapshot <file>: one line per thread: tid name voluntary cpu-ticks
snapshot()
{
    local task tid
    : >"$1"
    for task in /proc/"$tolvane"/task/*; do
        tid=${task##*/}
        local name switches cpu
        name=$(tr ' ' '_' <"$task/comm" 2>/dev/null) || continue
        switches=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null) || continue
        # utime and stime are fields 14 and 15, counted after the name in brackets.
        cpu=$(sed 's/.*) //' "$task/stat" 2>/dev/null | awk '{ print $12 + $13 }') || continue
        echo "$tid $name $switches $cpu" >>"$1"
    done
}

# measure <label>: wake-ups and CPU over $seconds, per thread and in total.
measure()
{
    snapshot "$work/before"
    sleep "$seconds"
    snapshot "$work/after"
    echo "== $1 ($seconds s)"
    awk -v seconds="$seconds" -v ticks="$ticks" '
        NR == FNR { switches[$1] = $3; cpu[$1] = $4; next }
        ($1 in switches) {
            w = ($3 - switches[$1]) / seconds
            c = 100 * ($4 - cpu[$1]) / ticks / seconds
            printf "  %-28s %8.1f wake-ups/s %6.2f %% of a core\n", $2, w, c
            tw += w; tc += c
        }
        END { printf "  %-28s %8.1f wake-ups/s %6.2f %% of a core\n", "total", tw, tc }
    ' "$work/before" "$work/after"
}

# Start-up settles: the first reconcile and save, the meters' two-second
# fall, and the three seconds a window keeps its back buffer after a paint.
sleep 6
measure "window open, nothing routed"

xdotool windowminimize --sync "$window"
sleep 4
measure "window minimised"
