# What the tests of the program as built and installed share; sourced, not run.
#
# skip, fail and check record every outcome (finish prints the total and sets the
# status); wait_for polls; start_xvfb gives the test an X server of its own, stopped
# with the test.

failures=0
xvfb_pid=

# A ThreadSanitizer build of the program: on X11 it runs in the uninstrumented X, xcb
# and GLib libraries too, whose own locks TSan cannot see; judge only our code. libX11
# locks its display through pointers set at run time, so its unlocks look unpaired, and
# such reports cannot be suppressed by library: the offscreen tests judge our mutexes.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1:report_mutex_bugs=0"
cleanups=()

skip() {
    echo "[  SKIPPED ] $*"
    exit 0
}

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# check WHAT COMMAND...: one check that always records its outcome.
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        fail "$what"
    fi
}

finish() {
    [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
    echo "all checks passed"
    exit 0
}

# on_exit COMMAND: run when the test ends, however it ends, last added first.
on_exit() {
    cleanups=("$1" "${cleanups[@]}")
}
run_cleanups() {
    local c
    for c in "${cleanups[@]}"; do
        eval "$c"
    done
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
    wait 2> /dev/null
}
trap run_cleanups EXIT
trap "exit 1" INT TERM HUP

need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || skip "$tool is not installed"
    done
}

# wait_for COMMAND...: up to 10 s for it to succeed.
wait_for() {
    local i
    for i in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Sets display (":N") to an X server of the test's own, on a number the server picks
# itself (-displayfd), so that no other test's server is ever taken for ours.
start_xvfb() {
    local number_file n
    number_file=$(mktemp)
    on_exit "rm -f '$number_file'"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$number_file" > /dev/null 2>&1 &
    xvfb_pid=$!
    wait_for grep -q '^[0-9][0-9]*$' "$number_file" || { echo "Xvfb did not start"; exit 1; }
    n=$(head -n 1 "$number_file")
    display=":$n"
    wait_for xdpyinfo -display "$display" > /dev/null 2>&1 || { echo "Xvfb does not answer"; exit 1; }
}

# The first visible window called NAME on $display, or nothing.
window_named() {
    DISPLAY=$display xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n 1
}
has_window() { [ -n "$(window_named "$1")" ]; }

# keys_to NAME KEY...: focuses the window called NAME and presses the keys.
keys_to() {
    local win
    win=$(window_named "$1")
    shift
    [ -n "$win" ] || { fail "no window to send $* to"; return 1; }
    DISPLAY=$display xdotool windowfocus --sync "$win" 2> /dev/null ||
        DISPLAY=$display xdotool windowfocus "$win"
    DISPLAY=$display xdotool key "$@"
}

# exits_with STATUS PID: the process ends within 10 s with that status.
exits_with() {
    local want=$1 pid=$2 status
    wait_for eval "! kill -0 $pid 2> /dev/null" || { echo "still running"; return 1; }
    wait "$pid"
    status=$?
    [ "$status" -eq "$want" ] || { echo "ended with $status"; return 1; }
}
