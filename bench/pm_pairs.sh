#!/bin/sh
# On/off pairs of container_stall_bench: the tree as built (ON) against one built with
# -DTAVNIK_BENCH_WITHOUT=NAME (OFF), which of the two goes first alternating, PAIRS pairs
# of RUNS runs each in one mode. Prints both medians of the total and of the longest timer
# gap, and the median of the paired gains (off / on - 1) of the total; a pair of which a
# run did not finish (no summary) is left out.
# Usage: bench/pm_pairs.sh ON_TREE OFF_TREE MODE [PAIRS [RUNS [BENCH]]], BENCH
# container_stall_bench (MODE: batched, sorted, onerow, posts) or cnr_paint_bench (MODE:
# the repaints a run).
set -eu
mode=$3
pairs=${4:-15}
runs=${5:-5}
exe=${6:-container_stall_bench}
on=$1/bench/$exe
off=$2/bench/$exe
export QT_QPA_PLATFORM=offscreen
i=0
out=$(
    while [ "$i" -lt "$pairs" ]; do
        if [ $((i % 2)) -eq 0 ]; then order="on off"; else order="off on"; fi
        for which in $order; do
            if [ "$which" = on ]; then run=$on; else run=$off; fi
            line=$("$run" "$runs" "$mode" 2>/dev/null | grep "^summary ") || continue
            echo "$i $which $line"
        done
        i=$((i + 1))
    done
)
echo "$out" | awk -v name="$2" '
function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ total[$1, $2] = $6; gap[$1, $2] = $5; if ($1 + 1 > n) n = $1 + 1; mode = $4 }
END {
    m = 0
    for (i = 0; i < n; i++) {
        if (!((i, "on") in total) || !((i, "off") in total) || total[i, "on"] <= 0) continue
        m++
        ton[m] = total[i, "on"]; toff[m] = total[i, "off"]
        gon[m] = gap[i, "on"]; goff[m] = gap[i, "off"]
        gain[m] = total[i, "off"] / total[i, "on"] - 1
    }
    if (m == 0) { print name " " mode ": no pair finished"; exit 1 }
    printf "%s %s, %d pairs: total on %.3f ms, off %.3f ms, paired gain %+.1f %%; timer gap on %.2f ms, off %.2f ms\n",
        name, mode, m, median(ton, m), median(toff, m), 100 * median(gain, m), median(gon, m), median(goff, m)
}'
