#!/usr/bin/env bash
# atspi_test.sh PROGRAM
# atspi_test.sh --kernel TAVNIK
#
# What a screen reader reads of the program, out of process: PROGRAM (desktop_sample,
# the program on the simulated stack over its sample table of 9 entries) runs on an X
# server of its own with a session bus of its own (dbus-run-session), which starts the
# accessibility bus (at-spi2-core) when asked; Qt speaks on it as
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON asks. atspi_probe.py, with pyatspi, reads the roles
# and names of its windows, its menus and its list, and the description of every cell
# of the first row (what the stack knows of that entry), opens and closes the entry
# dialog, the About box and a message box through their own actions, opens the Edit
# menu and finds Follow changes checked (the program follows by default) and still so
# after two presses, and ends the program with Exit, which must end it with status 0.
# With --kernel, TAVNIK (the program on the real kernel) runs in a network namespace of
# the test's own, buses, display and probe with it, over a table of one permanent entry
# that the test adds: 192.0.2.10 on veth0 with a Cisco address; its row must say so.
set -uo pipefail

kernel=false
if [ "${1:-}" = --kernel ]; then
    kernel=true
    shift
fi
program=$1
here=$(dirname "$0")
checks=$here/../support/checks.sh
# shellcheck source=tests/support/checks.sh
. "$checks"
rows=$sample_rows
description=$sample_description
if $kernel; then
    rows=1
    maker="Cisco Systems, Inc"
    [ -r /usr/share/ieee-data/oui.csv ] || maker="locally administered|Cisco Systems, Inc"
    description="on veth0 $middot permanent $middot confirmed [0-9]+ s ago $middot ($maker)"
fi

need_tools "${x_tools[@]}" dbus-run-session
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c "import pyatspi" 2> /dev/null ||
    skip "pyatspi is not installed for /usr/bin/python3 (Debian package python3-pyatspi)"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
if $kernel; then
    [ "$(id -u)" -eq 0 ] || skip "needs root for a network namespace of its own"
    need_tools ip
fi

runtime=$(mktemp -d)
on_exit "rm -rf '$runtime'"
in_ns=()
if $kernel; then
    new_netns tavnik-atspi
    ip -n "$ns" neigh add 192.0.2.10 lladdr 00:00:0c:12:34:56 dev veth0 nud permanent ||
        { echo "could not add the entry in $ns"; exit 1; }
    in_ns=(ip netns exec "$ns")
    start_display "$ns"
else
    start_display
fi

# Inside the session, a shell of its own with its own count: the program in the
# background, the probe, then the program's end.
session() {
    # shellcheck source=tests/support/checks.sh
    . "$checks"
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR="$runtime" \
        "$program" &
    local pid=$!
    on_exit "kill $pid 2> /dev/null"
    check "the probe reads and works the program" \
        /usr/bin/python3 "$here/atspi_probe.py" "$rows" "$description"
    check "Exit ends the program with status 0" exits_with 0 "$pid"
    finish
}
export -f session
export program here checks rows runtime description
with_session_bus session "${in_ns[@]}"
