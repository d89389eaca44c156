#!/usr/bin/env bash
# package_test.sh BUILD_DIR
#
# cpack -G DEB, under a Debian user's umask (0002): a package that lintian passes
# without an error or a warning, whose directories are 0755, whose control file names
# its dependencies (dpkg-shlibdeps', adduser and libcap2-bin for the postinst), its
# recommendations (ieee-data, qt6-wayland) and a description of a synopsis that does
# not start with the package's name and an extended part; the binaries in it are
# stripped; its manual page names the helper where the package puts it; the postinst
# makes the group and sets the helper's group and mode before its capability.
# lintian's full output is printed for the record.
set -uo pipefail
# shellcheck source=tests/support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
# shellcheck source=tests/install/man_page_paths.sh
. "$(dirname "$0")/man_page_paths.sh"

build=$1
[ -f "$build/CPackConfig.cmake" ] || { echo "no CPack configuration in $build"; exit 1; }
need_tools cpack dpkg-deb dpkg-shlibdeps lintian

out=$(mktemp -d /tmp/tavnik-package.XXXXXX)
on_exit "rm -rf '$out'"
log=$out/cpack.log
if ! (umask 0002 && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out") > "$log" 2>&1; then
    cat "$log"
    fail "cpack -G DEB"
    finish
fi
deb=$(ls "$out"/*.deb)
echo "package: $(basename "$deb")"

lint=$out/lintian.txt
lintian --info --display-info --pedantic "$deb" > "$lint" 2>&1
echo "lintian:"
grep -E '^[EWIPX]: ' "$lint" | sed 's/^/  /'
check "lintian reports no error and no warning" [ -z "$(grep -E '^[EW]: ' "$lint")" ]
odd_dirs=$(dpkg-deb -c "$deb" | awk '/^d/ && $1 != "drwxr-xr-x" { print "  " $1 " " $6 }')
[ -n "$odd_dirs" ] && echo "$odd_dirs"
check "every directory is 0755" [ -z "$odd_dirs" ]

field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
echo "Depends: $depends"
check "Depends has adduser" grep -qE '(^|, )adduser(,|$)' <<< "$depends"
check "Depends has libcap2-bin" grep -qE '(^|, )libcap2-bin(,|$)' <<< "$depends"
recommends=$(field Recommends)
echo "Recommends: $recommends"
check "Recommends has ieee-data and qt6-wayland" \
    grep -qxE 'ieee-data, qt6-wayland|qt6-wayland, ieee-data' <<< "$recommends"
description=$(field Description)
synopsis=$(head -n 1 <<< "$description")
has_shlibdeps() {
    local p
    for p in libc6 libqt6widgets6 libmnl0 libcap2; do
        grep -q "$p (>=" <<< "$depends" || { echo "no $p"; return 1; }
    done
}
check "Depends has what dpkg-shlibdeps found (libc6, libqt6widgets6, libmnl0, libcap2)" \
    has_shlibdeps
check "the synopsis does not start with the package's name" \
    eval '! grep -qi "^tavnik" <<< "$synopsis"'
check "the description has an extended part" [ "$(wc -l <<< "$description")" -ge 3 ]

unpacked=$out/root
dpkg-deb -x "$deb" "$unpacked"
for binary in usr/bin/tavnik usr/libexec/tavnik/tavnik-helper; do
    check "$binary is stripped" \
        sh -c "! readelf -S '$unpacked/$binary' | grep -q '\\.debug_info\\|\\.symtab'"
done
check "the manual page names the helper where the package puts it" \
    names_where_it_is "$unpacked" /usr tavnik-helper
check "and the desktop entry" names_where_it_is "$unpacked" /usr io.github.tavnik.Tavnik.desktop
control=$out/control
dpkg-deb -e "$deb" "$control"
check "the postinst adds the group" grep -q 'addgroup --quiet --system tavnik' "$control/postinst"
check "the postinst sets the capability after group and mode" \
    sh -c "grep -n 'chown root:tavnik\|chmod 0750\|setcap cap_net_admin+ep' '$control/postinst' | cut -d: -f1 | tr '\n' ' ' | awk '{ exit !(\$1 < \$3 && \$2 < \$3) }'"
check "the postinst is a valid sh script" sh -n "$control/postinst"
finish
