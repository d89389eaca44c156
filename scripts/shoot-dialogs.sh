#!/usr/bin/env bash
# shoot-dialogs.sh [BUILD_DIR]: shows the dialog templates 100, 200 and 1000 one by one
# under a private X server and writes a screenshot of each to build/shots/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/shots-build}
shots=build/shots
mkdir -p "$shots"
if [[ ! -x "$build/tests/platform/pm/show_dialog" ]]; then
    scripts/build.sh "$build" -DTAVNIK_BENCH=OFF >/dev/null
fi
tool=$build/tests/platform/pm/show_dialog

# A display number that no X server holds.
display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    [[ -e /tmp/.X11-unix/X$display ]] && break
    sleep 0.1
done

for id in 100 200 1000; do
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$tool" "$id" 4000 &
    shown=$!
    sleep 2
    DISPLAY=":$display" import -window root "$shots/dialog-$id.png"
    wait "$shown"
    echo "wrote $shots/dialog-$id.png"
done
