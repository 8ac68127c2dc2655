# Sourced by scripts/run and scripts/test (after setting root): the build's
# settings and quiet steps. A step prints its title and, when it ends, a short
# result; its full output goes to build/logs/<name>.log. When a step fails,
# the last lines of its log and the log's path are printed, so a CI log still
# shows why, and the calling script stops (set -e).

tolvane_logs="$root/build/logs"
jobs="$(nproc 2>/dev/null || echo 2)"
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

# tolvane_configure <build folder> <cmake options...>
tolvane_configure() {
    local dir="$1"
    shift
    cmake -S "$root" -B "$dir" "${generator[@]}" "${launcher[@]}" "$@"
}

# tolvane_step [--report <function>] <name> <title> <command...>
# Runs the command (a function is best) with errexit on and its output in
# the step's log. The report function, given the log and the exit status,
# prints what the step shows of its log; by default a successful step shows
# its compiler warnings and a failed one the last 60 lines.
tolvane_step() {
    local report=tolvane_report_default
    if [ "$1" = --report ]; then
        report="$2"
        shift 2
    fi
    local name="$1" title="$2"
    shift 2
    local log="$tolvane_logs/$name.log" start=$SECONDS status=0
    mkdir -p "$tolvane_logs"
    echo "== $title"

    # A subshell outside any && or || keeps errexit working inside the step.
    set +e
    (set -e; "$@") >"$log" 2>&1
    status=$?
    set -e

    "$report" "$log" "$status"
    if [ "$status" -ne 0 ]; then
        echo "== $title failed (exit status $status); full output: $log"
        return "$status"
    fi
    echo "   done in $((SECONDS - start)) s"
}

tolvane_report_default() { # <log> <status>
    if [ "$2" -ne 0 ]; then
        tail -n 60 "$1"
        return
    fi
    tolvane_report_warnings "$1"
}

# The compiler's warnings, once each; none in a clean build of the project.
tolvane_report_warnings() { # <log>
    local warnings
    warnings="$(grep -E '^[^ :]+:[0-9]+(:[0-9]+)?: warning: ' "$1" | awk '!seen[$0]++' || true)"
    if [ -n "$warnings" ]; then
        echo "   compiler warnings ($(wc -l <<<"$warnings")), details in $1:"
        echo "$warnings"
    fi
}

# CTest's report without the lines of tests that passed: the failed tests
# with their output, tests that did not run, and the closing summary.
tolvane_report_ctest() { # <log> <status>
    grep -v -E '^Internal ctest changing into directory|^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$|^Test project |^ *$' "$1" || true
}
