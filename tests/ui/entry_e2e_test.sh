#!/usr/bin/env bash
# entry_e2e_test.sh TAVNIK SHOTS_DIR
#
# Tavnik driven as a person would, on a real X server (Xvfb) and the real kernel, in a
# network namespace of its own: Alt+A opens the Add dialog; the address is typed, Tab
# goes to the MAC fields, whose auto-tab carries the twelve digits across all three;
# Tab reaches the Permanent box, Space checks it, Alt+O sends it. The namespace's table
# must then hold 192.0.2.9 as a permanent entry with that MAC address. The row is then
# selected with the mouse and deleted with Alt+D and Enter on the confirmation; the
# table must no longer hold it. Alt+E ends the program, which must exit cleanly.
# A screenshot of the filled-in entry dialog goes to SHOTS_DIR.
set -uo pipefail

tavnik=$1
shots=$2

skip() {
    echo "[  SKIPPED ] $*"
    exit 0
}

[ "$(id -u)" -eq 0 ] || skip "needs root for a network namespace of its own"
for tool in Xvfb xdotool xdpyinfo ip ss import; do
    command -v "$tool" > /dev/null || skip "$tool is not installed"
done
[ -x "$tavnik" ] || { echo "no program at $tavnik"; exit 1; }
# shellcheck source=scripts/private-display.sh
source "$(dirname "$0")/../../scripts/private-display.sh"

ns=
xvfb_pid=
tavnik_pid=
failures=0

cleanup() {
    [ -n "$tavnik_pid" ] && kill "$tavnik_pid" 2> /dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
    [ -n "$ns" ] && ip netns del "$ns" 2> /dev/null
    wait 2> /dev/null
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP # the namespace goes also when ctest stops the test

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

neigh() { ip -n "$ns" neigh show dev veth0 "$@"; }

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

# again_until ACTION CONDITION...: runs ACTION until CONDITION holds, for up to 30 s. A
# button that a refresh still under way has disabled ignores its mnemonic; a press that
# comes late finds its window blocked by the dialog it opened, which drops it.
again_until() {
    local action=$1
    shift
    for _ in $(seq 15); do
        "$action"
        for _ in $(seq 20); do
            "$@" && return 0
            sleep 0.1
        done
    done
    return 1
}

windows_named() { xdotool search --onlyvisible --name "^$1\$" 2> /dev/null; }
window_named() { windows_named "$1" | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }
# the main window and the confirmation box share the caption "Tavnik 1.0"
two_windows() { [ "$(windows_named "$1" | wc -l)" -ge 2 ]; }

# focuses window WIN and sends it the keys that follow
keys_to_window() {
    local win=$1
    shift
    [ -n "$win" ] || { fail "no window to send $* to"; return 1; }
    # A window that a modal dialog blocks may never take the focus: do not wait forever.
    timeout 5 xdotool windowfocus --sync "$win" 2> /dev/null || xdotool windowfocus "$win"
    xdotool "$@"
}
# focuses the window called NAME and sends it the keys that follow
keys_to() {
    local name=$1
    shift
    keys_to_window "$(window_named "$name")" "$@"
}

# ---- the namespace: one veth pair, 192.0.2.0/24 on link ----
# The name carries a random part too: a run stopped by SIGKILL leaves its namespace behind
# for a later process of the same number.
for _ in 1 2 3 4 5; do
    candidate=tavnik-entry-e2e-$$-$RANDOM
    ip netns add "$candidate" && { ns=$candidate; break; }
done
[ -n "$ns" ] || { echo "could not make a network namespace"; exit 1; }
ip -n "$ns" link add veth0 type veth peer name veth1 || exit 1
ip -n "$ns" addr add 192.0.2.1/24 dev veth0 || exit 1
ip -n "$ns" link set lo up
ip -n "$ns" link set veth0 up || exit 1
ip -n "$ns" link set veth1 up || exit 1

# ---- the display: ours, and answering inside the namespace, where the program runs ----
start_private_display "$ns" || exit 1

mkdir -p "$shots"

# A ThreadSanitizer build of the program: on X11 it runs in the uninstrumented X, xcb
# and GLib libraries too, whose own locks TSan cannot see; judge only our code.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1"
ip netns exec "$ns" env QT_QPA_PLATFORM=xcb "$tavnik" &
tavnik_pid=$!

check "the main window opens" wait_for has_window "Tavnik 1.0"
main=$(window_named "Tavnik 1.0")
[ -n "$main" ] || exit 1

# ---- Add: Alt+A, the address, Tab, twelve digits over three fields, Tab, Space ----
press_add() { keys_to_window "$main" key alt+a; }
check "Alt+A opens the Add dialog" again_until press_add has_window "Add ARP entry"
keys_to "Add ARP entry" type --delay 50 "192.0.2.9"
xdotool key Tab
xdotool type --delay 50 "00a0c914c829"
xdotool key Tab space
sleep 0.5
import -window root "$shots/entry_dialog.png" || fail "no screenshot of the entry dialog"
xdotool key alt+o
check "Alt+O closes the Add dialog" wait_for no_window "Add ARP entry"
check "the kernel holds 192.0.2.9 as a permanent entry" wait_for \
    sh -c "ip -n $ns neigh show dev veth0 192.0.2.9 | grep -q '00:a0:c9:14:c8:29 PERMANENT'"
echo "table after Add:"
neigh

# ---- Delete: click the only row, Alt+D, Enter on the confirmation ----
eval "$(xdotool getwindowgeometry --shell "$main")"
# The list fills the upper part of the window; its first row lies under the headings,
# once the refresh after the dialog has put it there.
select_and_delete() {
    xdotool mousemove $((X + 40)) $((Y + 30)) click 1
    sleep 0.3
    keys_to_window "$main" key alt+d
}
check "Alt+D asks for confirmation" again_until select_and_delete two_windows "Tavnik 1.0"
box=$(windows_named "Tavnik 1.0" | grep -vx "$main" | head -n 1)
keys_to_window "$box" key Return
check "the kernel no longer holds 192.0.2.9" wait_for \
    sh -c "[ -z \"\$(ip -n $ns neigh show dev veth0 192.0.2.9)\" ]"
echo "table after Delete:"
neigh

# ---- Exit ----
gone() { ! kill -0 "$tavnik_pid" 2> /dev/null; }
keys_to_window "$main" key alt+e
exited=0
if wait_up_to 3 gone; then
    exited=1
else
    # Alt+E is the mnemonic of both "~Edit" and "~Exit"; the window system then only
    # moves the focus to the Exit button, which Space presses.
    echo "note: Alt+E alone did not end the program (Edit and Exit share the mnemonic)"
    import -window root "$shots/after_alt_e.png"
    xdotool key space
    wait_for gone && exited=1
fi
if [ "$exited" -eq 1 ]; then
    wait "$tavnik_pid"
    status=$?
    tavnik_pid=
    check "Exit ends the program with status 0 (was $status)" [ "$status" -eq 0 ]
else
    fail "Exit did not end the program"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
