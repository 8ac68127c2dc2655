# Sourced after patch_editor_gestures.sh (start_window sets win, WIDTH and
# HEIGHT): the status line at the foot of the window, read from its pixels.
# The running colour (style::signal) means "Routing active".

status_crop() { import -window "$win" -crop "$((WIDTH - 40))x30+20+$((HEIGHT - 30))" +repage png:- 2>/dev/null; }

status_pixels() {
    status_crop | convert - -fuzz 10% -fill white -opaque '#4ED38A' -fill black +opaque white -format '%[fx:int(mean*w*h)]' info:
}
running_status() { [ "$(status_pixels)" -gt 20 ]; }
stopped_status() { [ "$(status_pixels)" -le 20 ]; }

# A hash of the status line's pixels: the same text gives the same hash.
status_signature() { status_crop | convert - -format '%#' info:; }
status_is() { [ "$(status_signature)" = "$1" ]; }

# steady_status_other_than <signature>: the status runs, reads the same twice
# a second apart, and differs from the given one.
steady_status_other_than() {
    running_status || return 1
    local first
    first="$(status_signature)"
    sleep 1
    [ "$first" != "$1" ] && [ "$first" = "$(status_signature)" ] && running_status
}
