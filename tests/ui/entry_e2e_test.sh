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
# shellcheck source=tests/support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

tavnik=$1
shots=$2

[ "$(id -u)" -eq 0 ] || skip "needs root for a network namespace of its own"
need_tools "${x_tools[@]}" xdotool ip import
[ -x "$tavnik" ] || { echo "no program at $tavnik"; exit 1; }

neigh() { ip -n "$ns" neigh show dev veth0 "$@"; }

# again_until ACTION CONDITION...: runs ACTION until CONDITION holds, for up to 30 s. A
# button that a refresh still under way has disabled ignores its mnemonic; a press that
# comes late finds its window blocked by the dialog it opened, which drops it.
again_until() {
    local action=$1
    shift
    for _ in $(seq 15); do
        "$action"
        wait_up_to 2 "$@" && return 0
    done
    return 1
}

# ---- the namespace: one veth pair, 192.0.2.0/24 on link ----
new_netns tavnik-entry-e2e

# ---- the display: ours, and answering inside the namespace, where the program runs ----
start_display "$ns"

mkdir -p "$shots"

ip netns exec "$ns" env QT_QPA_PLATFORM=xcb "$tavnik" &
tavnik_pid=$!
on_exit '[ -z "$tavnik_pid" ] || kill "$tavnik_pid" 2> /dev/null'

check "the main window opens" wait_for has_window "Tavnik 1.0"
main=$(window_named "Tavnik 1.0")
[ -n "$main" ] || exit 1

# ---- Add: Alt+A, the address, Tab, twelve digits over three fields, Tab, Space ----
press_add() { send_to "$main" key alt+a; }
check "Alt+A opens the Add dialog" again_until press_add has_window "Add ARP entry"
send_to "$(window_named "Add ARP entry")" type --delay 50 "192.0.2.9"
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
    send_to "$main" key alt+d
}
check "Alt+D asks for confirmation" again_until select_and_delete two_windows "Tavnik 1.0"
box=$(windows_named "Tavnik 1.0" | grep -vx "$main" | head -n 1)
send_to "$box" key Return
check "the kernel no longer holds 192.0.2.9" wait_for \
    sh -c "[ -z \"\$(ip -n $ns neigh show dev veth0 192.0.2.9)\" ]"
echo "table after Delete:"
neigh

# ---- Exit ----
send_to "$main" key alt+e
exited=0
if wait_up_to 3 ended "$tavnik_pid"; then
    exited=1
else
    # Alt+E is the mnemonic of both "~Edit" and "~Exit"; the window system then only
    # moves the focus to the Exit button, which Space presses.
    echo "note: Alt+E alone did not end the program (Edit and Exit share the mnemonic)"
    import -window root "$shots/after_alt_e.png"
    xdotool key space
    wait_for ended "$tavnik_pid" && exited=1
fi
if [ "$exited" -eq 1 ]; then
    wait "$tavnik_pid"
    status=$?
    tavnik_pid=
    check "Exit ends the program with status 0 (was $status)" [ "$status" -eq 0 ]
else
    fail "Exit did not end the program"
fi

finish
