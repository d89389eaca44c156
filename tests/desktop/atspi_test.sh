#!/usr/bin/env bash
# atspi_test.sh PROGRAM
#
# What a screen reader reads of the program, out of process: PROGRAM (desktop_sample,
# the program on the simulated stack over its sample table of 9 entries) runs on an X
# server of its own with a session bus of its own (dbus-run-session), which starts the
# accessibility bus (at-spi2-core) when asked; Qt speaks on it as
# QT_LINUX_ACCESSIBILITY_ALWAYS_ON asks. atspi_probe.py, with pyatspi, reads the roles
# and names of its windows, its menus and its list, opens and closes the entry dialog,
# the About box and a message box through their own actions, and ends the program with
# Exit, which must end it with status 0.
set -uo pipefail

program=$1
here=$(dirname "$0")
checks=$here/../support/checks.sh
# shellcheck source=tests/support/checks.sh
. "$checks"
sample_rows=9

need_tools "${x_tools[@]}" dbus-run-session
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c "import pyatspi" 2> /dev/null ||
    skip "pyatspi is not installed for /usr/bin/python3 (Debian package python3-pyatspi)"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }

runtime=$(mktemp -d)
on_exit "rm -rf '$runtime'"
start_display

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
        /usr/bin/python3 "$here/atspi_probe.py" "$sample_rows"
    check "Exit ends the program with status 0" exits_with 0 "$pid"
    finish
}
export -f session
export program here checks sample_rows runtime
dbus-run-session -- bash -c session 2>&1 | grep -v -e "Failed to set fd limit" \
    -e "Activating service" -e "Successfully activated" -e "SpiRegistry daemon"
exit "${PIPESTATUS[0]}"
