# Sourced after jack_servers.sh by the tests that check what reached a port
# bit for bit: jack_rec records the source and the destination side by side,
# one file, two channels, so both are read in the same cycles.
#
#   match=$(record_lag "$work/first.wav" source:output1 "Sink:monitor_FL" 1024) || fail "..."

# record_lag <wav> <port> <other port> <cycle>: records both for three seconds
# and prints the lag at which the second repeats the first and in how many
# of the cycles (recorded_lag). The
# ring buffer holds the whole recording, so a disk thread starved on a busy
# machine drops nothing.
# jack_simple_client's sine repeats every 200 frames, so with it as the
# source the lag is known modulo 200.
record_lag() {
    jack_program jack_rec -f "$1" -d 3 -b 32 -B 262144 "$2" "$3" >>"$work/recorder.log" 2>&1 &
    local recorder=$!
    if ! wait_for 30 sh -c "! kill -0 $recorder 2>/dev/null"; then
        kill "$recorder" 2>/dev/null || true
        wait "$recorder" 2>/dev/null || true
        return 1
    fi
    wait "$recorder" 2>/dev/null || true
    recorded_lag "$1" 200 "$4"
}

# recorded_lag <wav> <max lag> <cycle>: the smallest lag (frames, below max)
# at which the second channel repeats the first bit for bit, and the share
# of the server's cycles (<cycle> frames each, counted from the start of the
# recording) in which it does, as "lag percent". Cycles the server lost on a
# busy machine (an xrun: a late client's port keeps the cycle before) differ
# as a whole; anything wrong in the route makes every cycle differ. Fails when
# no cycle matches, when fewer than three in four do, when the first channel
# is near silence (silence matches anything) or the recording is short.
recorded_lag() {
    local at
    at=$(LC_ALL=C grep -obUa data "$1" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$at" ] || return 1
    od -An -v -t d4 -j $((at + 8)) "$1" | awk -v max="$2" -v cycle="$3" '
        { for (i = 1; i <= NF; i++) v[n++] = $i }
        # whether destination cycle c repeats the source at lag l
        function same(c, l,    t) {
            for (t = c * cycle; t < (c + 1) * cycle; t++)
                if (t - l < 0 || v[2 * t + 1] != v[2 * (t - l)]) return 0
            return 1
        }
        END {
            frames = int(n / 2)
            cycles = int(frames / cycle)
            if (frames < 48000 || cycles < 8) exit 1
            peak = 0
            for (t = 0; t < frames; t++) { x = v[2 * t]; if (x < 0) x = -x; if (x > peak) peak = x }
            if (peak < 0.1 * 2147483648) exit 1
            # The lag: the first at which any of a few cycles matches whole.
            lag = -1
            for (l = 0; l < max && lag < 0; l++)
                for (c = 1; c < cycles && c <= 16; c++)
                    if (same(c, l)) { lag = l; break }
            if (lag < 0) exit 1
            matched = 0
            for (c = 1; c < cycles; c++) matched += same(c, lag)
            percent = int(100 * matched / (cycles - 1))
            print lag, percent
            exit percent >= 75 ? 0 : 1
        }'
}

# recording_summary <wav>: frames and the peak of each channel, for failure messages.
recording_summary() {
    local at
    at=$(LC_ALL=C grep -obUa data "$1" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$at" ] || { echo "no recording"; return 0; }
    od -An -v -t d4 -j $((at + 8)) "$1" | awk '
        { for (i = 1; i <= NF; i++) { x = $i < 0 ? -$i : $i; if (x > p[n % 2]) p[n % 2] = x; n++ } }
        END { printf "%d frames, peaks %.4f and %.4f\n", n / 2, p[0] / 2147483648, p[1] / 2147483648 }'
}
