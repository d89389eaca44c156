#!/usr/bin/env bash
# screenshot.sh [TAVNIK_BINARY]: docs/screenshot.png, Tavnik's main window on the sample
# ARP table of try-in-namespace.sh, taken under a private X server. Needs root (the
# sample table lives in a throwaway network namespace). Without an argument the
# release build is used, and made first if it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
    echo "screenshot.sh: needs root for the sample namespace (try: sudo $0)" >&2
    exit 1
fi
if [[ $# -ge 1 ]]; then
    export TAVNIK_BIN=$(realpath "$1")
fi
out=docs/screenshot.png
mkdir -p docs build
shot=$(mktemp --suffix=.png)

source scripts/private-display.sh
program=
xvfb_pid=
cleanup() {
    if [[ -n $program ]] && kill -0 "$program" 2> /dev/null; then
        kill "$program" 2> /dev/null || true # the script removes its namespace
        wait "$program" 2> /dev/null || true
    fi
    [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2> /dev/null || true
    rm -f "$shot"
}
trap cleanup EXIT
start_private_display
export QT_QPA_PLATFORM=xcb

scripts/try-in-namespace.sh &
program=$!
window=$(timeout 120 xdotool search --sync --name '^Tavnik 1\.0$' | head -n 1)
# The first refresh fills the list right after the window appears.
sleep 2
read -r x y width height < <(xwininfo -id "$window" |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
         /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
import -window root -crop "${width}x${height}+${x}+${y}" +repage "$shot"
cp "$shot" "$out"
echo "wrote $out (${width}x${height})"
