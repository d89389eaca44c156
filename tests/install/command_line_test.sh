#!/usr/bin/env bash
# command_line_test.sh TAVNIK VERSION
#
# The program's command line and its start: --help and --version answer with status 0
# and need no display; --help lists the program's own --no-follow, which a started
# program takes; an unknown option or an argument is refused; Qt's own options
# reach Qt (-display finds the test's X server with DISPLAY unset, -platform names a
# plugin); a window system that cannot start (no display, an unreachable one, a
# missing plugin) gives exactly one line on stderr naming the cause and status 1,
# never an abort; Ctrl+Q ends a started program with status 0.
set -uo pipefail
# shellcheck source=tests/support/checks.sh
. "$(dirname "$0")/../support/checks.sh"

tavnik=$1
version=$2
[ -x "$tavnik" ] || { echo "no program at $tavnik"; exit 1; }
need_tools "${x_tools[@]}" xdotool

# The program runs away from the machine's own table where it can: in a network
# namespace that ends with it.
runner=()
[ "$(id -u)" -eq 0 ] && runner=(unshare --net --)

out=$(mktemp)
err=$(mktemp)
on_exit "rm -f '$out' '$err'"

# case_of NAME STATUS STDOUT_PATTERN STDERR_LINES STDERR_PATTERN ENV... -- ARGS...
# One start of the program with no display unless ENV gives one; its status, what
# stdout holds ("-": nothing), how many lines stderr has and what they say.
case_of() {
    local name=$1 want=$2 out_pattern=$3 err_lines=$4 err_pattern=$5
    shift 5
    local envs=()
    while [ "$1" != "--" ]; do
        envs+=("$1")
        shift
    done
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" \
        "${envs[@]}" timeout 20 "${runner[@]}" "$tavnik" "$@" > "$out" 2> "$err"
    local status=$?
    local lines
    lines=$(grep -c '' "$err")
    if [ "$status" -eq "$want" ] &&
        if [ "$out_pattern" = "-" ]; then [ ! -s "$out" ]; else grep -qE -- "$out_pattern" "$out"; fi &&
        [ "$lines" -eq "$err_lines" ] && { [ "$err_lines" -eq 0 ] || grep -qE -- "$err_pattern" "$err"; }; then
        echo "ok: $name"
    else
        fail "$name: status $status (want $want), $lines line(s) on stderr (want $err_lines)"
        sed 's/^/  stdout: /' "$out"
        sed 's/^/  stderr: /' "$err"
    fi
}

runtime=$(mktemp -d)
chmod 700 "$runtime"
on_exit "rm -rf '$runtime'"

case_of "--version" 0 "^tavnik $version\$" 0 "" -- --version
case_of "-v" 0 "^tavnik $version\$" 0 "" -- -v
case_of "--help" 0 "^  -v, --version" 0 "" -- --help
case_of "-h names the program's purpose" 0 "ARP cache" 0 "" -- -h
case_of "--help lists --no-follow" 0 "^  --no-follow  " 0 "" -- --help
case_of "--version among Qt's options" 0 "^tavnik $version\$" 0 "" -- -style fusion --version
case_of "no display" 1 - 1 "^tavnik: .*DISPLAY is not set" -- 
case_of "an unreachable display" 1 - 1 "^tavnik: .*display :89\$" DISPLAY=:89 --
case_of "an unreachable display in -display" 1 - 1 "^tavnik: .*display :89\$" -- -display :89
case_of "a missing platform plugin" 1 - 1 '^tavnik: .*"nosuchplugin"' -- -platform nosuchplugin
case_of "an unknown option" 1 - 1 "^tavnik: Unknown option 'frobnicate'" \
    QT_QPA_PLATFORM=offscreen -- --frobnicate
case_of "an argument" 1 - 1 "^tavnik: Unexpected argument 'eth0'" \
    QT_QPA_PLATFORM=offscreen -- eth0
case_of "--help-all lists Qt's own options" 0 "^  --platform <platformName" 0 "" \
    QT_QPA_PLATFORM=offscreen -- --help-all

# ---- Qt's own options reach Qt, and a clean end is status 0 ----
start_display
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" "${runner[@]}" "$tavnik" \
    -display "$DISPLAY" -platform xcb -style fusion &
pid=$!
on_exit "kill $pid 2> /dev/null"
check "-display opens the window on the test's server" wait_for has_window "Tavnik 1.0"
sleep 1 # the first refresh
keys_to "Tavnik 1.0" ctrl+q
check "Ctrl+Q ends the program with status 0" exits_with 0 "$pid"

# ---- --no-follow is the program's own, among Qt's: it starts, and ends as usual ----
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" "${runner[@]}" "$tavnik" \
    -display "$DISPLAY" --no-follow -platform xcb &
pid=$!
on_exit "kill $pid 2> /dev/null"
check "--no-follow starts the program" wait_for has_window "Tavnik 1.0"
sleep 1 # the first refresh
keys_to "Tavnik 1.0" ctrl+q
check "Ctrl+Q ends it with status 0" exits_with 0 "$pid"

finish
