# Sourced after program_session.sh by the tests that drive the patch editor
# of the real program: start it (program_start) and find its window, open a
# tile's menu and choose an item, draw the first cable, read the saved layout.
#
#   start_window "$app" [options...]    # program_start, then win, WIDTH, HEIGHT, top, hm
#   choose x y downs                    # press a tile, arrow down, Return
#   choose_until x y downs line         # the same, until the saved layout has that line
#   drag_first_cable                    # first input strip's jack to the first output's
#   wait_for 10 saved 'route 0 0 0'

window() { xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -n 1; }

start_window() {
    program_start "$@"
    win="$(window)"
    eval "$(xdotool getwindowgeometry --shell "$win")"
    # The patch view lies below the 52-pixel header line and above the 30-pixel
    # footer; everything below its cable band is placed from max(height, 552).
    top=53
    hm=$((HEIGHT - 84 > 552 ? HEIGHT - 84 : 552))
}

click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }

# A press on a tile opens its menu; the arrow keys and Return choose an item.
choose() {
    local x="$1" y="$2" downs="$3"
    click "$x" "$y"
    sleep 0.5
    local i
    for ((i = 0; i < downs; i++)); do xdotool key Down; done
    xdotool key Return
}

saved() { [ -f "$layout" ] && grep -qx "$1" "$layout"; }

# A busy machine may swallow the press that opens a menu: when the layout did
# not change at all, the menu is opened again.
choose_until() {
    local attempt before
    for attempt in 1 2 3; do
        before="$(cat "$layout" 2>/dev/null || true)"
        choose "$1" "$2" "$3"
        wait_for 10 saved "$4" && return 0
        [ "$(cat "$layout" 2>/dev/null || true)" = "$before" ] || break
    done
    fail "not chosen: $4 ($(cat "$layout" 2>/dev/null || true))"
}

# A cable from the input jack of the first input strip to the first output
# strip's jack, dragged in steps as a hand would.
drag_first_cable() {
    xdotool mousemove --window "$win" 62 $((top + 247)) mousedown 1
    local y
    for y in $(seq $((top + 260)) 20 $((top + hm - 240))); do
        xdotool mousemove --window "$win" 62 "$y"
        sleep 0.02
    done
    xdotool mousemove --window "$win" 62 $((top + hm - 227))
    sleep 0.1
    xdotool mouseup 1
    xdotool mousemove --window "$win" 600 $((top + 150))
}
