# shellcheck shell=bash
# checks.sh: what the shell tests share; sourced, not run.
#
# skip, fail and check record every outcome, and finish prints the total and sets the
# status; on_exit adds what is undone when the test ends, however it ends; wait_for
# polls. new_netns gives the test a network namespace of its own, start_display an X
# server of its own (scripts/private-display.sh, which says why a display is taken for
# ours only after so many looks), and the window helpers reach its windows by caption.

# shellcheck source=scripts/private-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/private-display.sh"

failures=0
cleanups=()
ns=

# What start_display needs; a test asks for them with need_tools before its first check.
# shellcheck disable=SC2034 # used by the tests that source this file
x_tools=(Xvfb xdpyinfo ss)

# A ThreadSanitizer build of the program: on X11 it runs in the uninstrumented X, xcb
# and GLib libraries too, whose own locks TSan cannot see; judge only our code. libX11
# locks its display through pointers set at run time, so its unlocks look unpaired, and
# such reports cannot be suppressed by library: the offscreen tests judge our mutexes.
# Once only: a test's own child shell sources this file again.
case ":${TSAN_OPTIONS:-}:" in
*:ignore_noninstrumented_modules=1:*) ;;
*) export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1:report_mutex_bugs=0" ;;
esac

# What a screen reader hears of desktop_sample's table (tests/desktop/sample_table.cpp):
# its rows, and the description of every cell of its first row. middot is code page
# 866's middle dot, as Qt hands it on.
# shellcheck disable=SC2034 # used by the tests that source this file
middot=$(printf '\xc2\xb7')
# shellcheck disable=SC2034
sample_rows=9
# shellcheck disable=SC2034
sample_description="on sim0 $middot permanent $middot confirmed 0 s ago $middot locally administered"

# The text ctest's SKIP_REGULAR_EXPRESSION looks for.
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

need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || skip "$tool is not installed"
    done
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
    wait 2> /dev/null
}
trap run_cleanups EXIT
# A test that ctest stops still removes its namespace and its server.
trap "exit 1" INT TERM HUP

# wait_up_to SECONDS COMMAND...: waits for COMMAND to succeed.
wait_up_to() {
    local tenths=$(($1 * 10))
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
# A program built with a sanitizer, beside the rest of the suite, can take seconds over
# what takes it a fraction of one alone.
wait_for() { wait_up_to 30 "$@"; }

ended() { ! kill -0 "$1" 2> /dev/null; }

# exits_with STATUS PID: the process, a child of this shell, ends in time with that status.
exits_with() {
    local want=$1 pid=$2 status
    wait_for ended "$pid" || { echo "still running"; return 1; }
    wait "$pid"
    status=$?
    [ "$status" -eq "$want" ] || { echo "ended with $status"; return 1; }
}

# new_netns PREFIX: sets ns to a network namespace of the test's own, removed when the
# test ends, holding veth0 (192.0.2.1/24) and its peer veth1, both up. The name carries
# a random part: a run stopped by SIGKILL leaves its namespace behind for a later
# process of the same number.
new_netns() {
    local candidate
    ns=
    for _ in 1 2 3 4 5; do
        candidate=$1-$$-$RANDOM
        ip netns add "$candidate" && { ns=$candidate; break; }
    done
    [ -n "$ns" ] || { echo "could not make a network namespace"; exit 1; }
    on_exit "ip netns del '$ns' 2> /dev/null"
    if ! { ip -n "$ns" link add veth0 type veth peer name veth1 &&
        ip -n "$ns" addr add 192.0.2.1/24 dev veth0 &&
        ip -n "$ns" link set lo up &&
        ip -n "$ns" link set veth0 up &&
        ip -n "$ns" link set veth1 up; }; then
        echo "could not set up veth0 in $ns"
        exit 1
    fi
}

# start_display [NETNS]: exports DISPLAY naming an X server of the test's own, which
# answers inside NETNS when one is given (where the program will run); the server
# ends with the test.
start_display() {
    # Read when the test ends: a signal may come while the server is still being looked at.
    # shellcheck disable=SC2016
    on_exit '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2> /dev/null'
    start_private_display "${1:-}" || exit 1
}

# with_session_bus FUNCTION [PREFIX...]: runs the exported shell function FUNCTION in a
# bash of its own under a session bus of its own (dbus-run-session, started through
# PREFIX when given, such as ip netns exec NS), which starts the accessibility bus
# (at-spi2-core) when asked. The buses' own chatter is left out; returns FUNCTION's status.
with_session_bus() {
    local function=$1
    shift
    "$@" dbus-run-session -- bash -c "$function" 2>&1 | grep -v -e "Failed to set fd limit" \
        -e "Activating service" -e "Successfully activated" -e "SpiRegistry daemon"
    return "${PIPESTATUS[0]}"
}

windows_named() { xdotool search --onlyvisible --name "^$1\$" 2> /dev/null; }
# The first visible window called NAME, or nothing.
window_named() { windows_named "$1" | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { ! has_window "$1"; }
# A message box takes its owner's caption: the owner and the box make two.
two_windows() { [ "$(windows_named "$1" | wc -l)" -ge 2 ]; }

# send_to WIN XDOTOOL_COMMAND...: focuses window WIN, then runs the xdotool command.
send_to() {
    local win=$1
    shift
    [ -n "$win" ] || { fail "no window to send $* to"; return 1; }
    # A window that a modal dialog blocks may never take the focus: do not wait forever.
    timeout 5 xdotool windowfocus --sync "$win" 2> /dev/null || xdotool windowfocus "$win"
    xdotool "$@"
}
# keys_to NAME KEY...: focuses the window called NAME and presses the keys.
keys_to() {
    local name=$1
    shift
    send_to "$(window_named "$name")" key "$@"
}
