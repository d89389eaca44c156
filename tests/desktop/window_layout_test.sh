#!/usr/bin/env bash
# window_layout_test.sh SETTING TEST SHOTS_DIR
#
# Runs TEST (window_layout_test) on an X server of its own under the openbox window
# manager, with the desktop set up as SETTING says:
#   default  Qt's own default font (9 points), device pixel ratio 1
#   font14   a 14-point default font, set as a user sets it: qt6ct as the platform
#            theme, with its qt6ct.conf
#   scale2   QT_SCALE_FACTOR=2, on a screen twice as large
# Screenshots go to SHOTS_DIR/SETTING-*.png. The program runs on the simulated stack:
# no network namespace is needed, and the machine's own table is never read.
set -uo pipefail
# shellcheck source=tests/support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

setting=$1
test_binary=$2
shots=$3

need_tools "${x_tools[@]}" openbox xprop xwininfo import
[ -x "$test_binary" ] || { echo "no test at $test_binary"; exit 1; }

config=$(mktemp -d)
on_exit "rm -rf '$config'"

settings=(QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$config"
          TAVNIK_SETTING="$setting" TAVNIK_SHOTS="$shots")
case $setting in
default)
    private_display_screen=1920x1080x24
    settings+=(TAVNIK_EXPECT_POINTS=9 TAVNIK_EXPECT_RATIO=1)
    ;;
font14)
    # Room on the screen for the About box's own place below the main window, which
    # openbox centres, now half as large again.
    private_display_screen=2560x1440x24
    plugin=$(find /usr/lib -path '*qt6/plugins/platformthemes/libqt6ct.so' 2> /dev/null | head -n 1)
    [ -n "$plugin" ] || skip "qt6ct is not installed (Debian package qt6ct)"
    mkdir -p "$config/qt6ct"
    cat > "$config/qt6ct/qt6ct.conf" << 'CONF'
[Appearance]
style=Fusion

[Fonts]
fixed="DejaVu Sans Mono,14,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
general="DejaVu Sans,14,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"
CONF
    settings+=(QT_QPA_PLATFORMTHEME=qt6ct TAVNIK_EXPECT_POINTS=14 TAVNIK_EXPECT_RATIO=1)
    ;;
scale2)
    private_display_screen=3840x2160x24
    settings+=(QT_SCALE_FACTOR=2 TAVNIK_EXPECT_POINTS=9 TAVNIK_EXPECT_RATIO=2)
    ;;
*)
    echo "unknown setting $setting"
    exit 1
    ;;
esac
export private_display_screen

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id"; }
wm_settled() { wm_running || ended "$wm_pid"; }
start_display
XDG_CONFIG_HOME="$config" openbox --sm-disable > "$config/openbox.log" 2>&1 &
wm_pid=$!
on_exit "kill $wm_pid 2> /dev/null"
wait_up_to "$private_display_wait_seconds" wm_settled
if ! wm_running; then
    echo "openbox did not start on $DISPLAY:"
    cat "$config/openbox.log"
    exit 1
fi

mkdir -p "$shots"
env -u QT_QPA_PLATFORMTHEME -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS \
    -u QT_AUTO_SCREEN_SCALE_FACTOR -u QT_FONT_DPI -u QT_STYLE_OVERRIDE \
    "${settings[@]}" "$test_binary"
