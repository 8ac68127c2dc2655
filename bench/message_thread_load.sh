#!/usr/bin/env bash
# How much of one core the real program's message thread takes while it shows
# the large layout of PatchViewBench.cpp (four 16-channel inputs, 64 outputs,
# 256 cables) on simulated hardware whose inputs carry moving signals, in a
# 1920 x 1080 window on a virtual display.
#
#   bench/message_thread_load.sh <Tolvane binary> [seconds] [display] [runs]
#
# Defaults: 10 seconds, display :65, 3 runs; the median run is printed last.
# With SHOT=<file.png> the screen of the first run is saved there.
# With SWEEP=<steps> each run then moves the mouse over the cable band that
# many times, a step every 20 ms (onto cables, off them, between them), and
# prints the message thread's CPU per step beyond what it takes at rest.
# The program gets a HOME of its own, so no user file is read or written.
# Only one Tolvane runs per user: a second one hands over and exits, which
# this script reports instead of measuring the other instance.
set -euo pipefail

app=${1:?usage: $0 <Tolvane binary> [seconds] [display] [runs]}
seconds=${2:-10}
display=${3:-:65}
runs=${4:-3}
app=$(readlink -f "$app")

work=$(mktemp -d)
xvfb=""
tolvane=""

cleanup()
{
    [[ -n $tolvane ]] && kill "$tolvane" 2>/dev/null && wait "$tolvane" 2>/dev/null || true
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if ! xdpyinfo -display "$display" >/dev/null 2>&1; then
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
fi

cat > "$work/devices.txt" <<'EOT'
# inputs outputs rate   name
  16     0       48000  In 1
  16     0       48000  In 2
  16     0       48000  In 3
  16     0       48000  In 4
  0      64      48000  Out
EOT

support="$work/home/.config/Tolvane Audio/Tolvane"
mkdir -p "$support"

cat > "$support/Tolvane UI.settings" <<'EOT'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="window" val="0 0 1920 1080"/>
</PROPERTIES>
EOT

# The bench's layout: pairs 1/2, 5/6, 9/10 and one hidden channel per input,
# outputs paired up to 16 with the last four hidden, and cables spread over
# the shown strips until there are 256 of them.
python3 - "$support/Last layout.txt" <<'EOT'
import sys

inputs, outputs = [], []
lines = ["Tolvane layout 1"]
for d in range(4):
    lines.append(f"input sim.in-{d + 1} In%20{d + 1} 16")
    pairs = {c: c + 1 for c in (0, 4, 8)}
    hidden = 13 + d % 3
    for c in range(16):
        pair = c + 1 if c in pairs else -1  # only a pair's first channel names it
        lines.append(f"  in 0.00 0.00 0 0 {int(c == hidden)} {pair + 1}")
        if c != hidden and not (c - 1) in pairs:
            inputs.append((d, c))
lines.append("output sim.out Out 64")
for c in range(64):
    pair = c + 1 if c < 16 and c % 2 == 0 else -1
    lines.append(f"  out 0.00 0 0 0 {int(c >= 60)} {pair + 1}")
    if c < 60 and not (c < 16 and c % 2 == 1):
        outputs.append(c)

cables = []
k = 0
while len(cables) < 256:
    cable = (inputs[k * 7 % len(inputs)], outputs[k * 11 % len(outputs)])
    if cable not in cables:
        cables.append(cable)
    k += 1
for (d, c), o in cables:
    lines.append(f"route {d} {c} {o}")
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
EOT

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$1/task/$1/stat"; }

results=()
for run in $(seq "$runs"); do
    HOME="$work/home" TOLVANE_DEVICES="$work/devices.txt" DISPLAY="$display" "$app" >/dev/null 2>&1 &
    tolvane=$!
    sleep 8 # started, routing, the window shown and painted once

    if ! kill -0 "$tolvane" 2>/dev/null; then
        echo "Tolvane exited at start (another instance running?)" >&2
        exit 1
    fi

    # SHOT=<file.png> keeps a picture of the screen, to see what was measured.
    [[ -n ${SHOT:-} && $run == 1 ]] && DISPLAY="$display" import -window root "$SHOT" && cp -r "$work/home" "$SHOT.home"

    before=$(cpu "$tolvane")
    sleep "$seconds"
    after=$(cpu "$tolvane")

    if [[ -n ${SWEEP:-} ]]; then
        start=$(date +%s.%N)
        sweepBefore=$(cpu "$tolvane")
        for step in $(seq "$SWEEP"); do
            # The cable band of a 1920 x 1080 window, under the header.
            DISPLAY="$display" xdotool mousemove $((40 + step * 37 % 1840)) $((320 + step * 13 % 320))
            sleep 0.02
        done
        sweepAfter=$(cpu "$tolvane")
        took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
        awk -v a="$sweepBefore" -v b="$sweepAfter" -v t="$ticks" -v n="$SWEEP" -v took="$took" \
            -v ia="$before" -v ib="$after" -v s="$seconds" \
            'BEGIN { rest = (ib - ia) / t / s; printf "run sweep: %.2f ms of message thread CPU per mouse step (%d steps in %.1f s, %.2f ms per step before taking the rest away)\n", ((b - a) / t - rest * took) * 1000 / n, n, took, (b - a) / t * 1000 / n }'
    fi

    kill "$tolvane"
    wait "$tolvane" 2>/dev/null || true
    tolvane=""

    share=$(awk -v a="$before" -v b="$after" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) * 100 / t / s }')
    echo "run $run: message thread ${share} % of one core over ${seconds} s"
    results+=("$share")
done

median=$(printf '%s\n' "${results[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "median: ${median} %"
