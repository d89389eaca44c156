# shellcheck shell=bash
# private-display.sh: sourced by the scripts and tests that show Tavnik on an X server of
# their own. start_private_display [NETNS] starts Xvfb on the first free display from :90
# up, waits until that display is its own and answers (from inside NETNS when one is
# given, where the program will run), then sets xvfb_pid and exports DISPLAY. It returns
# 1, with a message, when no display could be had; the caller kills xvfb_pid when done.
# The screen is 1024x768x24 unless private_display_screen says otherwise.
#
# An X server listens on two sockets: an abstract one, which belongs to the network
# namespace it was made in, and the file /tmp/.X11-unix/XN. A client tries the abstract
# socket first, so one in another network namespace reaches the server only through the
# file, and a display that answers from here may be another server's: one whose lock and
# socket file this /tmp does not show (a job on the same network with a /tmp of its own)
# holds the abstract name, and ours, refused it, ends a moment after it starts. So the
# display is ours only when its lock names our server and both of its sockets are our
# server's.

private_display_wait_seconds=30

# private_display_ours N NETNS: 0 when display :N is our server's and answers, 2 when our
# server has ended, 1 when it is not ready yet.
private_display_ours() {
    local n=$1 ns=$2 holder
    kill -0 "$xvfb_pid" 2> /dev/null || return 2
    read -r holder 2> /dev/null < "/tmp/.X$n-lock" || return 1
    [ "$holder" = "$xvfb_pid" ] || return 1
    [ "$(ss -xlpH | grep -cE "[@ ]/tmp/\.X11-unix/X$n .*pid=$xvfb_pid,")" -eq 2 ] || return 1
    if [ -n "$ns" ]; then
        ip netns exec "$ns" xdpyinfo -display ":$n" > /dev/null 2>&1
    else
        xdpyinfo -display ":$n" > /dev/null 2>&1
    fi
}

start_private_display() {
    local ns=${1:-} n status
    xvfb_pid=
    for n in $(seq 90 140); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        # -noreset: by default the server resets when its last client leaves, and a
        # client that connects during the reset is dropped before its setup is answered
        # ("could not connect to display"): the look below is such a last client.
        Xvfb ":$n" -screen 0 "${private_display_screen:-1024x768x24}" -nolisten tcp -noreset \
            > /dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq $((private_display_wait_seconds * 10))); do
            private_display_ours "$n" "$ns" && status=0 || status=$?
            [ "$status" -eq 1 ] || break
            sleep 0.1
        done
        if [ "$status" -eq 0 ]; then
            export DISPLAY=":$n"
            return 0
        fi
        # Taken by another server after the look, or never ready: try the next number.
        kill "$xvfb_pid" 2> /dev/null || true
        wait "$xvfb_pid" 2> /dev/null || true
        xvfb_pid=
    done
    echo "no X display of our own between :90 and :140" >&2
    return 1
}
