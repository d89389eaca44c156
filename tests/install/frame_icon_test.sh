#!/usr/bin/env bash
# frame_icon_test.sh TAVNIK DESKTOP_FILE
#
# The program as linked: its main window's frame carries the program's icon (pointer
# 1) as _NET_WM_ICON, 32 by 32, with the template's colours where the template has a
# pixel and clear where it has none, and the class in its WM_CLASS is the desktop
# entry's StartupWMClass, by which a dock puts the window under the entry. Run on a
# real X server (Xvfb); under root in a network namespace of its own. Ctrl+Q ends the
# program.
set -uo pipefail
# shellcheck source=tests/support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

tavnik=$1
desktop=$2
[ -x "$tavnik" ] || { echo "no program at $tavnik"; exit 1; }
[ -f "$desktop" ] || { echo "no desktop entry at $desktop"; exit 1; }
need_tools "${x_tools[@]}" xdotool xprop

runner=()
[ "$(id -u)" -eq 0 ] && runner=(unshare --net --)
runtime=$(mktemp -d)
on_exit "rm -rf '$runtime'"

start_display
env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime" "${runner[@]}" "$tavnik" &
pid=$!
on_exit "kill $pid 2> /dev/null"
check "the main window opens" wait_for has_window "Tavnik 1.0"
frame=$(window_named "Tavnik 1.0")
[ -n "$frame" ] || finish

# Width, height, then one ARGB value a pixel, row by row from the top left.
icon=$(xprop -id "$frame" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON)
echo "$icon" | cut -c1-80
values=()
[[ $icon == _NET_WM_ICON=* ]] && IFS=', ' read -r -a values <<< "${icon#*=}"
check "the frame has _NET_WM_ICON" [ "${#values[@]}" -ge 2 ]
check "the icon is 32 by 32" [ "${values[0]:-}x${values[1]:-}" = 32x32 ]

# pixel X Y ARGB: what the icon holds at column X of row Y.
pixel() {
    local got=${values[$((2 + $2 * 32 + $1))]:-none}
    [ "$got" = "$(($3))" ] || { echo "pixel $1,$2 is $got, not $(($3))"; return 1; }
}
# The template's characters there: '.', '0' black, '1' navy, 'b' cyan, 'a' green.
check "the corner is clear" pixel 0 0 0
check "the table's border is black" pixel 1 1 0xff000000
check "its title bar is navy" pixel 2 2 0xff000080
check "the screen is cyan" pixel 15 15 0xff00ffff
check "the cable is green" pixel 2 31 0xff00ff00

# WM_CLASS is the instance name, then the class: "tavnik", "tavnik".
wm_class=$(xprop -id "$frame" -notype WM_CLASS)
echo "$wm_class"
class=$(sed -n 's/^WM_CLASS = "[^"]*", "\([^"]*\)"$/\1/p' <<< "$wm_class")
startup=$(sed -n 's/^StartupWMClass=//p' "$desktop")
check "the window's class is the desktop entry's StartupWMClass ($startup)" \
    [ "${class:-no class}" = "${startup:-no StartupWMClass}" ]

keys_to "Tavnik 1.0" ctrl+q
check "Ctrl+Q ends the program with status 0" exits_with 0 "$pid"
finish
