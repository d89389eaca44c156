#!/usr/bin/env bash
# wayland_test.sh PROGRAM QT_PLATFORMS
#
# The program as a Wayland client: PROGRAM (desktop_sample, on the simulated stack over
# its sample table) runs with Qt's wayland platform (qt6-wayland's plugin, looked for
# in QT_PLATFORMS, Qt's platform plugin folder) under weston, whose X11 back end runs on
# an X server of the test's own: that back end gives the session a seat, which the
# headless one does not (without one, Qt 6.4's wayland client crashes painting a line
# edit's cursor). The program sees no X display, and a runtime folder and socket of the
# test's own. No X input reaches a Wayland client, so atspi_probe.py works it as a
# screen reader would, over AT-SPI on a session bus of its own: it reads the list, opens
# and closes the entry dialog, the About box and Delete's question, opens the Edit menu
# and finds Follow changes checked there (pressed twice, it stays so), and presses Exit,
# which must end the program with status 0. Then libwayland's trace of what the program
# asked of the compositor (WAYLAND_DEBUG=1, on its stderr) must show one xdg_toplevel for
# each of those windows, each with the program's desktop id as app_id, the three it
# owns set as the main window's children.
set -uo pipefail

program=$1
platforms=$2
here=$(dirname "$0")
checks=$here/../support/checks.sh
# shellcheck source=tests/support/checks.sh
. "$checks"
app_id=io.github.tavnik.Tavnik

need_tools "${x_tools[@]}" weston dbus-run-session
[ -e "$platforms/libqwayland-generic.so" ] ||
    skip "Qt's wayland platform is not installed in $platforms (Debian package qt6-wayland)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
/usr/bin/python3 -c "import pyatspi" 2> /dev/null ||
    skip "pyatspi is not installed for /usr/bin/python3 (Debian package python3-pyatspi)"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }

# mktemp makes it 0700, as libwayland and weston want a runtime folder to be.
runtime=$(mktemp -d)
on_exit "rm -rf '$runtime'"
chmod 0700 "$runtime"
socket=wayland-tavnik-test

start_display
XDG_RUNTIME_DIR=$runtime weston --backend=x11-backend.so --socket="$socket" --no-config \
    --idle-time=0 --width=1024 --height=768 --log="$runtime/weston.log" > /dev/null 2>&1 &
weston_pid=$!
on_exit "kill $weston_pid 2> /dev/null"
weston_up() { [ -S "$runtime/$socket" ]; }
if ! wait_for weston_up || ended "$weston_pid"; then
    echo "weston did not come up; its log:"
    cat "$runtime/weston.log"
    exit 1
fi

# Inside the session, a shell of its own with its own count: the program in the
# background, the probe, the program's end, then its trace.
session() {
    # shellcheck source=tests/support/checks.sh
    . "$checks"
    [ -z "${DISPLAY:-}" ] || { echo "the session has an X display, $DISPLAY"; exit 1; }
    QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=$socket WAYLAND_DEBUG=1 \
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" 2> "$runtime/trace" &
    local pid=$!
    on_exit "kill $pid 2> /dev/null"
    check "the probe reads and works the program" \
        /usr/bin/python3 "$here/atspi_probe.py" "$sample_rows" "$sample_description"
    check "Exit ends the program with status 0" exits_with 0 "$pid"
    # What the program said itself, beside the protocol: Qt's warnings, a crash.
    grep -v -e '^\[' -e '^ *$' "$runtime/trace" | sed 's/^/program: /' | head -n 40
    # The main window, then those the probe opens, in its order: the entry dialog, the
    # About box (it has no title bar nor caption, and Qt names such a window after the
    # program), Delete's question.
    local titles=("Tavnik 1.0" "Add ARP entry" tavnik "Tavnik 1.0")
    # Last, the probe opens the Edit menu: Debian 12's Qt shows a menu that no input
    # event opened as a toplevel of its own, owned by the main window and named after
    # the program; a Qt that shows it as a popup leaves four.
    if [ "$(grep -c -E -- '-> xdg_surface[@#][0-9]+\.get_toplevel\(' "$runtime/trace")" -eq 5 ]; then
        titles+=(tavnik)
    fi
    check "the trace shows a toplevel for each window, the program's app_id, the owners" \
        /usr/bin/python3 "$here/wayland_trace.py" "$runtime/trace" "$app_id" "${titles[@]}"
    finish
}
export -f session
export program here checks runtime socket app_id
with_session_bus session env -u DISPLAY XDG_RUNTIME_DIR="$runtime"
