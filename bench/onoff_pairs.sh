#!/bin/bash
# A speed mechanism's gain: refresh_bench built as the program is and built with
# -DTAVNIK_BENCH_WITHOUT_<NAME> (the mechanism's plain way), run in turns, PAIRS pairs,
# which of the two goes first alternating. Per run, the medians at 10240 entries of the
# refresh (RequestRefresh to painted; refresh per entry is it / 10240), of its ratio to
# the bare dump in the same run, and of the work the entries' tooltips and parts add
# ("added"); gain is the median over pairs of off / on - 1. NOTHING, a definition no
# code knows, gives the noise of the method. The program itself is never built with
# such a definition.
# Both are built from one copy of the tree (-s, the checkout by default), so that
# nothing but the definition tells them apart.
# Usage (root): bench/onoff_pairs.sh NAME... [-p PAIRS] [-r RUN_PAIRS] [-b BUILD_ROOT] [-s SRC]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
pairs=9
run_pairs=5
root=$src/build/onoff
names=()
while (($#)); do
    case $1 in
    -p) pairs=$2; shift 2 ;;
    -r) run_pairs=$2; shift 2 ;;
    -b) root=$2; shift 2 ;;
    -s) src=$2; shift 2 ;;
    *) names+=("$1"); shift ;;
    esac
done
((${#names[@]})) || { echo "usage: $0 NAME... [-p PAIRS] [-r RUN_PAIRS] [-b BUILD_ROOT] [-s SRC]" >&2; exit 2; }

build() { # DIR FLAGS
    cmake -S "$src" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$2" >/dev/null
    cmake --build "$1" -j"$(nproc)" --target refresh_bench >/dev/null ||
        { echo "$1: build failed" >&2; exit 1; }
}
build "$root/on" ""
for n in "${names[@]}"; do
    build "$root/off-$n" "-DTAVNIK_BENCH_WITHOUT_$n"
done

# One run: "painted_ms ratio added_ms" at 10240 entries, from the first table's row.
run() {
    QT_QPA_PLATFORM=offscreen nice -n -20 "$1/bench/refresh_bench" "$run_pairs" 2>/dev/null |
        awk 'painted == "" && /^\| 10240 \|/ { painted = $4; ratio = $10 }
             /^  \| 10240 \| added/ { added = $5 }
             END { if (painted == "" || added == "") exit 1; print painted, ratio, added }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| mechanism | line | on | off | gain (median of off/on - 1 over $pairs pairs) |"
echo "|---|---|---|---|---|"
for n in "${names[@]}"; do
    pairs_file=$(mktemp)
    for ((i = 0; i < pairs; ++i)); do
        if ((i % 2 == 0)); then
            on=$(run "$root/on"); off=$(run "$root/off-$n")
        else
            off=$(run "$root/off-$n"); on=$(run "$root/on")
        fi
        echo "$on $off" >>"$pairs_file"
    done
    for col in painted ratio added; do
        case $col in
        painted) a=1; b=4; unit=" ms" ;;
        ratio) a=2; b=5; unit="" ;;
        added) a=3; b=6; unit=" ms" ;;
        esac
        on_m=$(awk -v c=$a '{ print $c }' "$pairs_file" | median)
        off_m=$(awk -v c=$b '{ print $c }' "$pairs_file" | median)
        gain=$(awk -v a=$a -v b=$b '{ print $b / $a - 1 }' "$pairs_file" | median)
        printf '| %s | %s at 10240 | %.3f%s | %.3f%s | %+.1f %% |\n' "$n" "$col" "$on_m" "$unit" \
            "$off_m" "$unit" "$(awk -v g="$gain" 'BEGIN { print g * 100 }')"
    done
    rm -f "$pairs_file"
done
