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

source scripts/private-display.sh
xvfb_pid=
trap '[[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
start_private_display

for id in 100 200 1000; do
    QT_QPA_PLATFORM=xcb "$tool" "$id" 4000 &
    shown=$!
    sleep 2
    import -window root "$shots/dialog-$id.png"
    wait "$shown"
    echo "wrote $shots/dialog-$id.png"
done
