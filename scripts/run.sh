#!/usr/bin/env bash
# Installs what is missing, builds Tavnik and starts it on this machine's ARP table.
# Changing the table needs root; without it Tavnik shows the table and says so
# when a change is refused.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DTAVNIK_BENCH=OFF
exec build/release/ui/tavnik
