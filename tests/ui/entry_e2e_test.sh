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
for tool in Xvfb xdotool xdpyinfo ip import; do
    command -v "$tool" > /dev/null || skip "$tool is not installed"
done
[ -x "$tavnik" ] || { echo "no program at $tavnik"; exit 1; }

ns=tavnik-entry-e2e-$$
display=
xvfb_pid=
tavnik_pid=
failures=0

cleanup() {
    [ -n "$tavnik_pid" ] && kill "$tavnik_pid" 2> /dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
    ip netns del "$ns" 2> /dev/null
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

# waits up to 10 s for COMMAND... to succeed
wait_for() {
    local i
    for i in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

window_named() { xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }
# the main window and the confirmation box share the caption "Tavnik 1.0"
two_windows() { [ "$(xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | wc -l)" -ge 2 ]; }

# focuses the window called NAME and sends it the keys that follow
keys_to() {
    local win
    win=$(window_named "$1")
    shift
    [ -n "$win" ] || { fail "no window to send $* to"; return 1; }
    xdotool windowfocus --sync "$win" 2> /dev/null || xdotool windowfocus "$win"
    xdotool "$@"
}

# ---- the display: the first free one from :90 up ----
# The display is ours only if our server still runs once it answers: another test may
# have taken the number between the look and the start.
ours() { kill -0 "$xvfb_pid" 2> /dev/null && xdpyinfo -display ":$n" > /dev/null 2>&1; }
for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
    xvfb_pid=$!
    if wait_for ours && kill -0 "$xvfb_pid" 2> /dev/null; then
        display=":$n"
        break
    fi
    kill "$xvfb_pid" 2> /dev/null
    xvfb_pid=
done
[ -n "$display" ] || { echo "no free X display between :90 and :140"; exit 1; }
export DISPLAY=$display

# ---- the namespace: one veth pair, 192.0.2.0/24 on link ----
ip netns add "$ns" || exit 1
ip -n "$ns" link add veth0 type veth peer name veth1 || exit 1
ip -n "$ns" addr add 192.0.2.1/24 dev veth0 || exit 1
ip -n "$ns" link set lo up
ip -n "$ns" link set veth0 up || exit 1
ip -n "$ns" link set veth1 up || exit 1

mkdir -p "$shots"

# A ThreadSanitizer build of the program: on X11 it runs in the uninstrumented X, xcb
# and GLib libraries too, whose own locks TSan cannot see; judge only our code.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1"
ip netns exec "$ns" env QT_QPA_PLATFORM=xcb "$tavnik" &
tavnik_pid=$!

check "the main window opens" wait_for has_window "Tavnik 1.0"
main=$(window_named "Tavnik 1.0")
[ -n "$main" ] || exit 1
sleep 1 # the first refresh, then the buttons are enabled

# ---- Add: Alt+A, the address, Tab, twelve digits over three fields, Tab, Space ----
keys_to "Tavnik 1.0" key alt+a
check "Alt+A opens the Add dialog" wait_for has_window "Add ARP entry"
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
sleep 1 # the refresh after the dialog
eval "$(xdotool getwindowgeometry --shell "$main")"
# The list fills the upper part of the window; its first row lies under the headings.
xdotool mousemove $((X + 40)) $((Y + 30)) click 1
sleep 0.3
keys_to "Tavnik 1.0" key alt+d
check "Alt+D asks for confirmation" wait_for two_windows "Tavnik 1.0"
sleep 0.5
xdotool key Return
check "the kernel no longer holds 192.0.2.9" wait_for \
    sh -c "[ -z \"\$(ip -n $ns neigh show dev veth0 192.0.2.9)\" ]"
echo "table after Delete:"
neigh

# ---- Exit ----
sleep 1
gone() { ! kill -0 "$tavnik_pid" 2> /dev/null; }
keys_to "Tavnik 1.0" key alt+e
exited=0
if wait_for gone; then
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
