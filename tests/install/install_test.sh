#!/usr/bin/env bash
# install_test.sh BUILD_DIR
#
# cmake --install into a temporary prefix: exactly the files of a desktop program,
# each one valid for the tool that reads it (desktop-file-validate, appstreamcli, man),
# the icons at their sizes, the installed program answering --version. As root, with
# DESTDIR empty, the install also gives the helper its group, mode and capability
# (and makes the system group tavnik if there is none); with DESTDIR, only the files,
# and the commands a packager runs are printed. The manual page names the helper and
# the desktop entry where the install put them; directories are 0755 under umask 0002.
set -uo pipefail
# shellcheck source=tests/support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
# shellcheck source=tests/install/man_page_paths.sh
. "$(dirname "$0")/man_page_paths.sh"

build=$1
[ -d "$build" ] || { echo "no build tree at $build"; exit 1; }
need_tools desktop-file-validate appstreamcli man getcap

prefix=$(mktemp -d /tmp/tavnik-prefix.XXXXXX)
on_exit "rm -rf '$prefix'"
log=$(mktemp)
on_exit "rm -f '$log'"
# With a Debian user's umask, which must not reach the modes of the directories made.
check "cmake --install succeeds" sh -c "umask 0002 && cmake --install '$build' --prefix '$prefix'" \
    > "$log" 2>&1 || cat "$log"

id=io.github.tavnik.Tavnik
expected="bin/tavnik
libexec/tavnik/tavnik-helper
share/applications/$id.desktop
share/doc/tavnik/changelog.gz
share/doc/tavnik/copyright
share/icons/hicolor/16x16/apps/$id.png
share/icons/hicolor/32x32/apps/$id.png
share/icons/hicolor/48x48/apps/$id.png
share/man/man1/tavnik.1.gz
share/metainfo/$id.metainfo.xml"
tree=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
echo "installed:"
echo "$tree" | sed 's/^/  /'
check "the tree holds these files and no others" [ "$tree" = "$expected" ]
odd_dirs=$(find "$prefix" -mindepth 1 -type d -not -perm 0755 -printf '%m %P\n')
[ -n "$odd_dirs" ] && echo "$odd_dirs" | sed 's/^/  /'
check "every directory made is 0755" [ -z "$odd_dirs" ]

# clean VALIDATOR ARGS...: exit status 0 and not a line of complaint.
clean() {
    local out
    out=$("$@" 2>&1)
    local status=$?
    [ -n "$out" ] && echo "$out" | sed 's/^/  /'
    [ "$status" -eq 0 ]
}
check "desktop-file-validate" clean desktop-file-validate "$prefix/share/applications/$id.desktop"
check "appstreamcli validate --no-net" \
    sh -c "appstreamcli validate --no-net '$prefix/share/metainfo/$id.metainfo.xml' | grep -q '^✔ Validation was successful'"
check "man --warnings" sh -c "out=\$(man --warnings -l '$prefix/share/man/man1/tavnik.1.gz' 2>&1 > /dev/null); [ -z \"\$out\" ] || { echo \"\$out\"; false; }"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS "PRIVILEGES AND THE HELPER" FILES "EXIT STATUS"; do
    check "the manual page has $section" \
        sh -c "MANWIDTH=80 man -l '$prefix/share/man/man1/tavnik.1.gz' 2> /dev/null | grep -q '^$section\$'"
done
# The page names the files where this install put them, whatever prefix the build was
# configured with.
check "the manual page names the helper where it is installed" \
    names_where_it_is "" "$prefix" tavnik-helper
check "and the desktop entry" names_where_it_is "" "$prefix" "$id.desktop"

# png_size FILE: width x height from the PNG header.
png_size() {
    local hex
    hex=$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')
    echo "$((16#${hex:0:8}))x$((16#${hex:8:8}))"
}
for size in 16 32 48; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    check "the ${size} px icon is a PNG of ${size}x${size}" \
        [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n'):$(png_size "$png")" = \
            "89504e470d0a1a0a:${size}x${size}" ]
done
check "the desktop entry names the icon and the program" \
    sh -c "grep -qx 'Icon=$id' '$prefix/share/applications/$id.desktop' && grep -qx 'Exec=tavnik' '$prefix/share/applications/$id.desktop'"
check "the installed program answers --version" \
    sh -c "'$prefix/bin/tavnik' --version | grep -q '^tavnik '"

helper=$prefix/libexec/tavnik/tavnik-helper
if [ "$(id -u)" -eq 0 ]; then
    check "the group tavnik exists" getent group tavnik
    check "the helper is root:tavnik, mode 0750" \
        [ "$(stat -c '%U:%G %a' "$helper")" = "root:tavnik 750" ]
    check "the helper has cap_net_admin+ep and nothing more" \
        [ "$(getcap "$helper" | awk '{print $2}')" = "cap_net_admin=ep" ]
else
    echo "not root: the helper's group, mode and capability are left out"
fi

# A staging install: the same files, no privileges, and the commands to run.
stage=$(mktemp -d /tmp/tavnik-stage.XXXXXX)
on_exit "rm -rf '$stage'"
DESTDIR=$stage cmake --install "$build" --prefix /usr > "$log" 2>&1
check "a DESTDIR install leaves the helper without a capability" \
    [ -z "$(getcap "$stage/usr/libexec/tavnik/tavnik-helper")" ]
check "the staged manual page names the helper where it will be" \
    names_where_it_is "$stage" /usr tavnik-helper
check "and prints what a packager runs, capability last" \
    sh -c "grep -A4 'without its privileges' '$log' | tail -n 1 | grep -q 'setcap cap_net_admin+ep /usr/libexec/tavnik/tavnik-helper'"
finish
