#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite: a plain build, one with
# AddressSanitizer and UBSan, one with ThreadSanitizer, and a bounded fuzzing run; the
# benchmarks run once after the plain build and print their figures.
# The tests of the real kernel need root (each makes its own network namespace);
# elsewhere they are reported as skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build
jobs=$(nproc)
fuzz_seconds=${TAVNIK_FUZZ_SECONDS:-60}

echo "== plain build (g++)"
scripts/build.sh build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/test --output-on-failure -j"$jobs"

echo "== benchmarks (the refresh benchmark needs root for its own network namespace)"
QT_QPA_PLATFORM=offscreen build/test/bench/container_stall_bench 3
# A smoke run (3 pairs a size, not a timing gate); the README's figures take 15.
QT_QPA_PLATFORM=offscreen build/test/bench/refresh_bench 3
# Following the table, each part briefly (a smoke run, not a timing gate; needs root too).
QT_QPA_PLATFORM=offscreen build/test/bench/follow_bench --smoke
build/test/bench/oui_registry_bench

# A Purge through tavnik-helper as a member of the group tavnik, beside one as root:
# the helper's privileges come from an install made as root, into a prefix of its own.
if [ "$(id -u)" -eq 0 ]; then
    # Not under /tmp, which a booted Debian 13 mounts nosuid, leaving the capability inert.
    bench_prefix=$(mktemp -d /var/tmp/tavnik-bench-prefix.XXXXXX)
    chmod 755 "$bench_prefix"
    cmake --install build/test --prefix "$bench_prefix" > /dev/null
    build/test/bench/helper_purge_bench "$bench_prefix"
    rm -rf "$bench_prefix"
else
    echo "helper_purge_bench: SKIP: needs root to install the helper with its capability"
fi

echo "== AddressSanitizer and UBSan (clang++)"
scripts/build.sh build/asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DTAVNIK_SANITIZE=address -DTAVNIK_BENCH=OFF
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer (clang++)"
scripts/build.sh build/tsan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DTAVNIK_SANITIZE=thread -DTAVNIK_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build/tsan --output-on-failure -j"$jobs"

echo "== fuzzing the entry form, the rtnetlink replies, the kernel's announcements, the helper's requests, the maker registry's files and the rule for what may be set, ${fuzz_seconds}s each (clang++, libFuzzer)"
scripts/build.sh build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DTAVNIK_FUZZ=ON -DTAVNIK_BENCH=OFF
mkdir -p build/fuzz/corpus build/fuzz/corpus-netlink build/fuzz/corpus-helper \
    build/fuzz/corpus-oui build/fuzz/corpus-set-rule
build/fuzz/tests/fuzz/entry_form_fuzzer -max_total_time="$fuzz_seconds" \
    -print_final_stats=1 build/fuzz/corpus tests/fuzz/seeds
build/fuzz/tests/fuzz/netlink_reply_fuzzer -max_total_time="$fuzz_seconds" \
    -print_final_stats=1 build/fuzz/corpus-netlink tests/fuzz/seeds-netlink
mkdir -p build/fuzz/corpus-announce && build/fuzz/tests/fuzz/netlink_announce_fuzzer \
    -max_total_time="$fuzz_seconds" -print_final_stats=1 build/fuzz/corpus-announce tests/fuzz/seeds-announce
build/fuzz/tests/fuzz/helper_request_fuzzer -max_total_time="$fuzz_seconds" \
    -print_final_stats=1 build/fuzz/corpus-helper tests/fuzz/seeds-helper
build/fuzz/tests/fuzz/oui_registry_fuzzer -max_total_time="$fuzz_seconds" \
    -print_final_stats=1 build/fuzz/corpus-oui tests/fuzz/seeds-oui
build/fuzz/tests/fuzz/set_rule_fuzzer -max_total_time="$fuzz_seconds" \
    -print_final_stats=1 build/fuzz/corpus-set-rule
echo "fuzz: 6 passed, 0 failed"
