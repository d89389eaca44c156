#!/usr/bin/env bash
# debian13-check.sh: the plain build (g++, RelWithDebInfo, as scripts/test.sh makes it) and
# its whole ctest suite, as root, in a Debian 13 (trixie) chroot made with debootstrap and
# the packages of scripts/debian-packages*.txt. A chroot that is complete and was made
# from the same lists is used again. Needs root.
#   TAVNIK_D13_DIR     the folder of the chroot and the logs (build/d13)
#   TAVNIK_D13_MIRROR  the Debian mirror (http://deb.debian.org/debian)
#   TAVNIK_D13_COMMIT  build this commit of the checkout instead of its work tree
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
self=$here/scripts/$(basename "$0")
suite=trixie
mirror=${TAVNIK_D13_MIRROR:-http://deb.debian.org/debian}
mkdir -p "${TAVNIK_D13_DIR:-$here/build/d13}"
dir=$(realpath "${TAVNIK_D13_DIR:-$here/build/d13}")
root=$dir/chroot
jobs=$(nproc)

say() { echo "debian13-check: $*"; }
fail() {
    echo "debian13-check: FAILED: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mounts)"

mapfile -t wanted < <(cat "$here/scripts/debian-packages-run.txt" "$here/scripts/debian-packages.txt" |
    grep -v -E '^\s*(#|$)' | sed 's/\s//g' | sort -u)
stamp="suite=$suite mirror=$mirror packages=$(printf '%s\n' "${wanted[@]}" | sha256sum | cut -c1-16)"
reuse=false
[ "$(cat "$root/.tavnik-d13" 2>/dev/null)" = "$stamp" ] && reuse=true

if [ -z "${TAVNIK_D13_NAMESPACE:-}" ]; then
    command -v debootstrap > /dev/null || "$here/scripts/install-deps.sh"
    if ! $reuse; then
        # wget comes with debootstrap; one short try instead of debootstrap's retries.
        wget -q -T 20 -t 1 -O /dev/null "$mirror/dists/$suite/Release" ||
            fail "the Debian mirror $mirror cannot be reached (no $mirror/dists/$suite/Release within 20 s)"
    fi
    # A mount namespace of its own: nothing outside this run sees what is mounted for the
    # chroot, even if the run is killed, and it all goes with the run's last process.
    TAVNIK_D13_NAMESPACE=1 exec unshare --mount --propagation private -- bash "$self" "$@"
fi

exec 9> "$dir/lock"
flock -n 9 || fail "another run uses $dir (it holds $dir/lock)"

# Mount points at or under $1, deepest first.
mounts_under() {
    awk -v r="$1" '{ m = $5; gsub(/\\040/, " ", m); if (m == r || index(m, r "/") == 1) print m }' \
        /proc/self/mountinfo | sort -r
}

# What tests or daemons left running in the chroot would keep its mounts busy.
stop_chroot_processes() {
    local p pids=()
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2> /dev/null)" = "$root" ] && pids+=("${p#/proc/}")
    done
    [ ${#pids[@]} -eq 0 ] && return 0
    say "stopping what was left running in the chroot: ${pids[*]}"
    kill -TERM "${pids[@]}" 2> /dev/null
    sleep 2
    kill -KILL "${pids[@]}" 2> /dev/null
    sleep 0.5
}

unmount_all() {
    local rc=$? m left
    trap - EXIT INT TERM HUP
    set +e
    stop_chroot_processes
    for _ in 1 2 3; do
        left=$(mounts_under "$root")
        [ -z "$left" ] && break
        while read -r m; do umount "$m" 2> /dev/null; done <<< "$left"
    done
    left=$(mounts_under "$root")
    if [ -n "$left" ]; then
        say "still busy, unmounted lazily: $(tr '\n' ' ' <<< "$left")"
        while read -r m; do umount -l "$m"; done <<< "$left"
    fi
    if [ -n "$(mounts_under "$root")" ]; then
        echo "debian13-check: FAILED: still mounted under $root: $(mounts_under "$root" | tr '\n' ' ')" >&2
        rc=1
    fi
    exit $rc
}
trap unmount_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

mount_chroot() {
    # ip netns needs the chroot's root to be a mount point.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    mount -t tmpfs -o mode=755,nosuid,nodev run "$root/run"
    # Not nosuid: tests install the helper, with its file capability, under /tmp.
    mount -t tmpfs -o mode=1777,nodev tmp "$root/tmp"
}

in_chroot() {
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin \
        HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 TERM="${TERM:-dumb}" \
        DEBIAN_FRONTEND=noninteractive "$@"
}

steps=()
step_start=0
# step NAME [WHAT]: a heading; step_done prints how long NAME took.
step() {
    step_name=$1
    step_start=$SECONDS
    echo
    echo "== Debian 13: $1${2:+ ($2)}"
}
step_done() {
    local took=$((SECONDS - step_start))
    steps+=("$(printf '%-16s %4d s' "$step_name:" "$took")")
    say "$step_name took $took s"
}

# Prints the log's end and fails.
fail_log() {
    echo "--- the end of $2:" >&2
    tail -n "${3:-40}" "$2" >&2
    fail "$1 (all of it in $2)"
}

if $reuse; then
    say "using the chroot in $root again (made from the same package lists)"
    mount_chroot
else
    [ -z "$(mounts_under "$root")" ] || fail "something is mounted under $root: $(mounts_under "$root" | tr '\n' ' ')"
    rm -rf --one-file-system "$root"
    step debootstrap "$suite, minbase, from $mirror"
    debootstrap --variant=minbase "$suite" "$root" "$mirror" > "$dir/debootstrap.log" 2>&1 ||
        fail_log "debootstrap $suite from $mirror" "$dir/debootstrap.log"
    step_done

    step packages "${#wanted[@]} names of scripts/debian-packages*.txt, --no-install-recommends"
    mount_chroot
    # No services start inside the chroot, and man-db's database is not rebuilt.
    printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    echo "man-db man-db/auto-update boolean false" | in_chroot debconf-set-selections
    in_chroot apt-get update -q > "$dir/packages.log" 2>&1 || fail_log "apt-get update" "$dir/packages.log"
    absent=()
    for p in "${wanted[@]}"; do
        in_chroot apt-cache show --no-all-versions "$p" > /dev/null 2>&1 || absent+=("$p")
    done
    [ ${#absent[@]} -eq 0 ] || fail "not in Debian $suite: ${absent[*]}"
    in_chroot apt-get install -y -q --no-install-recommends "${wanted[@]}" >> "$dir/packages.log" 2>&1 ||
        fail_log "apt-get install" "$dir/packages.log"
    in_chroot apt-get clean
    # dbus-daemon wants a machine id, which an installed system has from its installer.
    [ -s "$root/etc/machine-id" ] || in_chroot dbus-uuidgen --ensure=/etc/machine-id
    echo "$stamp" > "$root/.tavnik-d13"
    step_done
fi
say "$(in_chroot sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), $(in_chroot g++ --version | head -n1)," \
    "Qt $(in_chroot dpkg-query -W -f='${Version}' qt6-base-dev), $(in_chroot clang --version | head -n1)"

step configure+build "the plain build: g++, RelWithDebInfo"
# A fresh tree, build and home each run: nothing of an earlier run is built on or read.
rm -rf --one-file-system "$root/src" "$root/build" "$root/root"
mkdir -p "$root/src" "$root/build" "$root/root"
cp -a "$root/etc/skel/." "$root/root/"
chmod 700 "$root/root"
if [ -n "${TAVNIK_D13_COMMIT:-}" ]; then
    git -C "$here" archive "$TAVNIK_D13_COMMIT" | tar -C "$root/src" -xf -
    say "sources: commit $(git -C "$here" rev-parse --short "$TAVNIK_D13_COMMIT")"
else
    tar -C "$here" --exclude=./build --exclude=./.git -cf - . | tar -C "$root/src" --no-same-owner -xf -
    say "sources: the work tree of $here"
fi
# The checkout may lie in a folder only its owner can enter; the tests' other users read it.
chmod -R a+rX "$root/src"
in_chroot /src/scripts/build.sh /build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$dir/build.log" 2>&1 ||
    fail_log "the plain build" "$dir/build.log" 60
cp "$root/build/plain.configure.log" "$dir/configure.log"
if grep -q -E 'warning:|CMake Warning' "$dir/configure.log" "$dir/build.log"; then
    grep -h -A3 -E 'warning:|CMake Warning' "$dir/configure.log" "$dir/build.log" | head -n 60 >&2
    fail "the plain build has warnings"
fi
say "no warnings ($(grep -c -E '^\[ *[0-9]+%\] Building' "$dir/build.log") files compiled)"
step_done

step tests "all of ctest, -j$jobs, as root"
set +e
in_chroot ctest --test-dir /build/plain --output-on-failure -j"$jobs" 2>&1 | tee "$dir/ctest.log"
test_rc=${PIPESTATUS[0]}
set -e
step_done

echo
echo "== Debian 13: times"
printf '  %s\n' "${steps[@]}"
[ "$test_rc" -eq 0 ] || fail "tests failed on Debian $suite (ctest's output: $dir/ctest.log)"
say "passed"
