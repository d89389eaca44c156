#!/usr/bin/env bash
# try-in-namespace.sh: starts Tavnik on a throwaway ARP table instead of this machine's.
#
# Makes a network namespace of its own (tavnik-try-<pid>) with two veth pairs,
#   veth0 192.0.2.1/24 <-> veth1 and veth2 198.51.100.1/24 <-> veth3,
# fills its ARP table with permanent, reachable, stale and proxy entries on both
# interfaces, and runs Tavnik inside it. The namespace, and everything in it, is
# removed when the script ends, however it ends. Needs root (sudo -E keeps DISPLAY).
#
# The environment goes through unchanged, so Tavnik finds the X display (through its
# socket in /tmp/.X11-unix; a display reached over TCP is not reachable from the new
# namespace). TAVNIK_BIN names another executable to run instead of the release build.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
    echo "try-in-namespace.sh: needs root to make a network namespace (try: sudo -E $0)" >&2
    exit 1
fi

bin=${TAVNIK_BIN:-build/release/ui/tavnik}
if [[ -z ${TAVNIK_BIN:-} && ! -x $bin ]]; then
    # Built by whoever owns the source tree, not by root: nothing in it may end up
    # owned by root.
    owner=$(stat -c %u .)
    as_owner=()
    if [[ $owner -ne 0 ]]; then
        groups=--clear-groups
        home=/nonexistent
        if account=$(getent passwd "$owner"); then
            groups=--init-groups
            home=$(cut -d: -f6 <<< "$account")
        fi
        as_owner=(setpriv --reuid="$owner" --regid="$(stat -c %g .)" "$groups" env HOME="$home")
    fi
    "${as_owner[@]}" mkdir -p build
    "${as_owner[@]}" cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVNIK_TESTS=OFF \
        -DTAVNIK_BENCH=OFF > /dev/null
    "${as_owner[@]}" cmake --build build/release -j"$(nproc)" --target tavnik tavnik-helper
fi
if [[ ! -x $bin ]]; then
    echo "try-in-namespace.sh: no executable at $bin" >&2
    exit 1
fi
bin=$(realpath "$bin")

ns=tavnik-try-$$
child=
remove_namespace() {
    if [[ -n $child ]] && kill -0 "$child" 2> /dev/null; then
        kill "$child" 2> /dev/null || true
        wait "$child" 2> /dev/null || true
    fi
    ip netns del "$ns" 2> /dev/null || true
}
trap remove_namespace EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

ip netns add "$ns"
inside() {
    ip netns exec "$ns" "$@"
}

inside ip link set lo up
inside ip link add veth0 type veth peer name veth1
inside ip link add veth2 type veth peer name veth3
inside ip addr add 192.0.2.1/24 dev veth0
inside ip addr add 198.51.100.1/24 dev veth2
for dev in veth0 veth1 veth2 veth3; do
    inside ip link set "$dev" up
done

inside ip -batch - << 'EOF'
neigh add 192.0.2.10 lladdr 02:00:5e:00:02:0a nud permanent dev veth0
neigh add 192.0.2.11 lladdr 02:00:5e:00:02:0b nud reachable dev veth0
neigh add 192.0.2.12 lladdr 02:00:5e:00:02:0c nud stale dev veth0
neigh add 192.0.2.13 lladdr 02:00:5e:00:02:0d nud stale dev veth0
neigh add proxy 192.0.2.20 dev veth0
neigh add 198.51.100.10 lladdr 02:00:5e:00:64:0a nud permanent dev veth2
neigh add 198.51.100.11 lladdr 02:00:5e:00:64:0b nud reachable dev veth2
neigh add 198.51.100.12 lladdr 02:00:5e:00:64:0c nud stale dev veth2
neigh add proxy 198.51.100.20 dev veth2
neigh add 203.0.113.7 lladdr 02:00:5e:00:71:07 nud permanent dev veth2
EOF

echo "try-in-namespace.sh: running $bin in network namespace $ns (removed on exit)"
# In the background, so that a signal to this script is acted on at once.
ip netns exec "$ns" "$bin" &
child=$!
status=0
wait "$child" || status=$?
child=
exit "$status"
