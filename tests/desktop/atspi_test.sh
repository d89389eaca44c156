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
sample_rows=9

skip() {
    echo "[  SKIPPED ] $*"
    exit 0
}

for tool in Xvfb xdpyinfo ss dbus-run-session; do
    command -v "$tool" > /dev/null || skip "$tool is not installed"
done
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c "import pyatspi" 2> /dev/null ||
    skip "pyatspi is not installed for /usr/bin/python3 (Debian package python3-pyatspi)"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
# shellcheck source=scripts/private-display.sh
source "$here/../../scripts/private-display.sh"

runtime=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
    wait 2> /dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

start_private_display || exit 1

export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1"
# Inside the session: the program in the background, the probe, then the program's end.
session() {
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR="$runtime" \
        "$program" &
    local pid=$! status probe
    /usr/bin/python3 "$here/atspi_probe.py" "$sample_rows"
    probe=$?
    for _ in $(seq 100); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2> /dev/null; then
        echo "FAILED: Exit did not end the program"
        kill "$pid"
        wait "$pid"
        return 1
    fi
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || { echo "FAILED: the program ended with status $status"; return 1; }
    echo "ok: Exit ended the program with status 0"
    return "$probe"
}
export -f session
export program here sample_rows runtime
dbus-run-session -- bash -c session 2>&1 | grep -v -e "Failed to set fd limit" \
    -e "Activating service" -e "Successfully activated" -e "SpiRegistry daemon"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] && echo "all checks passed"
exit "$status"
