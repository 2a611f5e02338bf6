#!/usr/bin/env bash
# Compares the JPX writer (Jpeg2000Write_bench, a Google Benchmark program
# of a release build) with opj_compress -threads 1 on the same 4096 x 4096
# RGB image, tiling, levels and rate, and prints the ratio and the peak
# memory of both, and of our writer on an image four times as tall.
#
#   bash jp2/bench_jpeg2000_write.sh build-rel/jp2/Jpeg2000Write_bench
#
# The PPM input is made on first use and kept in $HC_J2K_BENCH_DIR (default
# /tmp/hc_j2k_bench) as hc_bench_pattern4096.ppm; it is large and never
# committed. Nothing else there is removed or replaced: the files written
# (opj_compress's and the benchmark's) go to a folder of the run's own
# inside it, removed on exit, and a kept input is never written over.
set -euo pipefail
bench=${1:?usage: bench_jpeg2000_write.sh path/to/Jpeg2000Write_bench}
dir=${HC_J2K_BENCH_DIR:-/tmp/hc_j2k_bench}
mkdir -p "$dir"
work=$(mktemp -d "$dir/.hc_bench_write.XXXXXX")
trap 'rm -rf "$work"' EXIT
export OPJ_NUM_THREADS=1
input=hc_bench_pattern4096.ppm

if [ ! -f "$dir/$input" ]; then
    echo "making the input in $dir..."
    python3 "$(dirname "$0")/bench_pattern.py" "$work/$input"
    # A link never replaces a file (another run may have made it meanwhile).
    ln "$work/$input" "$dir/$input" 2>/dev/null || [ -f "$dir/$input" ] || {
        echo "cannot keep $input in $dir" >&2
        exit 1
    }
fi

opj=(opj_compress -threads 1 -i "$dir/$input" -o "$work/opj.jp2" -t 1024,1024 -n 6 -I -r 20)
best=
for _ in 1 2 3 4 5; do
    t0=$(date +%s%N)
    "${opj[@]}" > /dev/null 2>&1
    t1=$(date +%s%N)
    ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
opj_ms=$best
opj_kb=$(/usr/bin/time -f %M "${opj[@]}" 2>&1 >/dev/null | tail -1)

# The benchmark writes (and removes) its file in $HC_J2K_BENCH_DIR.
export HC_J2K_BENCH_DIR=$work
json=$("$bench" --benchmark_filter=^BM_Encode4096/ --benchmark_format=json --benchmark_repetitions=5 2>/dev/null)
ours_ms=$(python3 -c '
import json, sys
runs = json.loads(sys.argv[1])["benchmarks"]
print("%.0f" % min(r["real_time"] for r in runs if r.get("run_type") == "iteration"))
' "$json")
ours_kb=$(/usr/bin/time -f %M "$bench" --benchmark_filter=^BM_Encode4096/ --benchmark_min_time=0.01 2>&1 >/dev/null | tail -1)
tall_kb=$(/usr/bin/time -f %M "$bench" --benchmark_filter=BM_Encode4096x16384 2>&1 >/dev/null | tail -1)

printf '%-40s %8s %8s %6s\n' "case" "ours ms" "opj ms" "ratio"
printf '%-40s %8s %8s %6s\n' "4096x4096 RGB, 1024 tiles, ratio 20" "$ours_ms" "$opj_ms" \
    "$(python3 -c "print('%.2f' % ($ours_ms / $opj_ms))")"
echo "peak memory: ours $((ours_kb / 1024)) MB, opj_compress $((opj_kb / 1024)) MB," \
    "ours on 4096x16384 $((tall_kb / 1024)) MB"
