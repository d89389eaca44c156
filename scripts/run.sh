#!/usr/bin/env bash
# Installs what building and running Tavnik need, builds the program and its helper
# (no tests, no benchmarks) and starts it on this machine's ARP table.
# Reading the table needs no privilege. Changing it needs root, or an installed Tavnik
# whose helper has its capability and a user in the group tavnik (README, "Install");
# the helper of the build tree has none, and a refused change says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
mkdir -p build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVNIK_TESTS=OFF -DTAVNIK_BENCH=OFF \
    > build/release.configure.log 2>&1 || { cat build/release.configure.log; exit 1; }
cmake --build build/release -j"$(nproc)" --target tavnik tavnik-helper
exec build/release/ui/tavnik "$@"
