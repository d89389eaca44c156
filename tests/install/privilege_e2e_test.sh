#!/usr/bin/env bash
# privilege_e2e_test.sh BUILD_DIR
#
# The installed program, run by users of no privilege, on a real X server (Xvfb) in a
# network namespace of the test's own (veth0 192.0.2.1/24):
# - a member of the group tavnik adds 192.0.2.9 (permanent) through the entry dialog,
#   changes its MAC address, and deletes it; after each step the kernel's table holds
#   what the dialog said; the program started tavnik-helper for it, which holds
#   CAP_NET_ADMIN alone and ends with the program;
# - a user outside the group is refused: an error box, the dialog stays open, no
#   helper is started and the table is as it was.
# The tree is installed (as root, so with the helper's group, mode and capability) into
# a temporary prefix that those users can reach.
set -uo pipefail
# shellcheck source=tests/support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

build=$1
[ "$(id -u)" -eq 0 ] || skip "needs root to install the helper and make a network namespace"
need_tools "${x_tools[@]}" xdotool setpriv ip getcap
[ -d "$build" ] || { echo "no build tree at $build"; exit 1; }

# Not under /tmp, which a booted Debian 13 mounts nosuid: that leaves a file capability
# inert.
prefix=$(mktemp -d /var/tmp/tavnik-prefix.XXXXXX)
on_exit "rm -rf '$prefix'"
chmod 755 "$prefix"
cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 ||
    { cat "$prefix.log"; rm -f "$prefix.log"; echo "the install failed"; exit 1; }
rm -f "$prefix.log"
tavnik=$prefix/bin/tavnik
helper=$prefix/libexec/tavnik/tavnik-helper
check "the installed helper has its capability" \
    sh -c "getcap '$helper' | grep -q 'cap_net_admin=ep'"
group=$(getent group tavnik | cut -d: -f3)
[ -n "$group" ] || { echo "no group tavnik after the install"; exit 1; }

# Two user ids that no account has: one in the group, one not.
member=
for uid in $(seq 64100 64900); do
    getent passwd "$uid" > /dev/null || getent passwd "$((uid + 1))" > /dev/null ||
        getent group "$uid" > /dev/null || getent group "$((uid + 1))" > /dev/null ||
        { member=$uid; break; }
done
[ -n "$member" ] || { echo "no free user id"; exit 1; }
outsider=$((member + 1))
homes=$(mktemp -d /tmp/tavnik-homes.XXXXXX)
on_exit "rm -rf '$homes'"
chmod 755 "$homes"
for uid in "$member" "$outsider"; do
    mkdir -m 700 "$homes/$uid"
    chown "$uid:$uid" "$homes/$uid"
done

new_netns tavnik-priv-e2e
table() { ip -4 -n "$ns" neigh show nud all; ip -4 -n "$ns" neigh show proxy; }

# The program runs inside the namespace: the display must answer there.
start_display "$ns"

pid=
# start_as UID GROUPS: the installed program as that user, GROUPS as setpriv takes them
# (--groups=N, or --clear-groups), in the namespace, with a clean environment.
start_as() {
    ip netns exec "$ns" setpriv --reuid="$1" --regid="$1" "$2" \
        env -i DISPLAY="$DISPLAY" HOME="$homes/$1" XDG_RUNTIME_DIR="$homes/$1" \
        QT_QPA_PLATFORM=xcb "$tavnik" &
    pid=$!
    on_exit "kill $pid 2> /dev/null"
    check "uid $1: the main window opens" wait_for has_window "Tavnik 1.0"
    sleep 1 # the first refresh, then the buttons are enabled
}
holds() { table | grep -q "^$1 dev veth0 lladdr $2 PERMANENT"; }
holds_none() { ! table | grep -q "^$1 "; }
# Clicks the first row of the list: it lies right under the headings.
click_first_row() {
    local main
    main=$(window_named "Tavnik 1.0")
    eval "$(xdotool getwindowgeometry --shell "$main")"
    xdotool mousemove $((X + 40)) $((Y + 30)) click 1
    sleep 0.3
}
# fill_entry IP MAC12: the entry dialog's fields, typed; Permanent is left as it is.
fill_entry() {
    keys_to "$3" ctrl+a
    xdotool type --delay 40 "$1"
    xdotool key Tab
    xdotool type --delay 40 "$2"
}

# ---- a member of the group: Add, Change, Delete ----
start_as "$member" --groups="$group"
keys_to "Tavnik 1.0" alt+a
check "Alt+A opens the Add dialog" wait_for has_window "Add ARP entry"
fill_entry 192.0.2.9 00a0c914c829 "Add ARP entry"
xdotool key Tab space alt+o
check "Add closes its dialog" wait_for no_window "Add ARP entry"
check "the kernel holds the added entry" wait_for holds 192.0.2.9 00:a0:c9:14:c8:29

helper_pid=$(pgrep -P "$pid" -x tavnik-helper)
check "the program started tavnik-helper" [ -n "$helper_pid" ]
if [ -n "$helper_pid" ]; then
    check "the helper runs as the user, with CAP_NET_ADMIN alone" \
        grep -qzE "Uid:	$member	.*CapEff:	0000000000001000" "/proc/$helper_pid/status"
    check "the program itself holds no capability" \
        grep -q "^CapEff:	0000000000000000" "/proc/$pid/status"
fi

sleep 1 # the refresh after the dialog
click_first_row
keys_to "Tavnik 1.0" alt+c
check "Alt+C opens the Change dialog" wait_for has_window "Change ARP entry"
fill_entry 192.0.2.9 02005e000209 "Change ARP entry"
xdotool key alt+o
check "Change closes its dialog" wait_for no_window "Change ARP entry"
check "the kernel holds the changed entry" wait_for holds 192.0.2.9 02:00:5e:00:02:09
check "and not the old one" holds_none "192.0.2.9 dev veth0 lladdr 00:a0"

sleep 1
click_first_row
keys_to "Tavnik 1.0" alt+d
check "Alt+D asks first" wait_for two_windows "Tavnik 1.0"
sleep 0.5
xdotool key Return
check "the kernel no longer holds the entry" wait_for holds_none 192.0.2.9
echo "table after the member's changes:"
table

sleep 1
keys_to "Tavnik 1.0" ctrl+q
check "Ctrl+Q ends the member's program with status 0" exits_with 0 "$pid"
[ -n "$helper_pid" ] &&
    check "the helper ends with the program" wait_for ended "$helper_pid"

# ---- a user outside the group: refused, and nothing changes ----
before=$(table)
start_as "$outsider" --clear-groups
keys_to "Tavnik 1.0" alt+a
check "Alt+A opens the Add dialog" wait_for has_window "Add ARP entry"
fill_entry 192.0.2.10 00a0c914c82a "Add ARP entry"
xdotool key Tab space alt+o
check "the refusal shows a box" wait_for two_windows "Tavnik 1.0"
sleep 0.5
# Its text cannot be read back from the X server (Qt's boxes copy nothing there):
# that the back end refuses with EACCES here, and that EACCES reads as the need for
# the group, is for helper_test and stack_error_text_test.
xdotool key Return
check "the refused dialog stays open" has_window "Add ARP entry"
keys_to "Add ARP entry" Escape
check "Cancel closes it" wait_for no_window "Add ARP entry"
check "no helper was started for the outsider" [ -z "$(pgrep -P "$pid" -x tavnik-helper)" ]
check "the table is as it was" [ "$(table)" = "$before" ]
sleep 1
keys_to "Tavnik 1.0" ctrl+q
check "Ctrl+Q ends the outsider's program with status 0" exits_with 0 "$pid"

finish
