#!/usr/bin/env bash
# Compares the codestream reader (Jpeg2000Read_bench, a Google Benchmark
# program of a release build) with opj_decompress -threads 1 on the same
# files, and prints the ratios and the reader's peak memory for the scene.
#
#   bash jp2/bench_jpeg2000.sh build-rel/jp2/Jpeg2000Read_bench
#
# The inputs (a 4096 x 4096 RGB image and a tiled 16384 x 16384 RGB image)
# are made on first use and kept in $HC_J2K_BENCH_DIR (default
# /tmp/hc_j2k_bench) as hc_bench_rgb4096.jp2 and hc_bench_tiled16384.jp2;
# they are large and never committed. Nothing else there is removed or
# replaced: the work files live in a folder of the run's own inside it,
# removed on exit, and a kept input is never written over.
set -euo pipefail
bench=${1:?usage: bench_jpeg2000.sh path/to/Jpeg2000Read_bench}
dir=${HC_J2K_BENCH_DIR:-/tmp/hc_j2k_bench}
mkdir -p "$dir"
work=$(mktemp -d "$dir/.hc_bench_read.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HC_J2K_BENCH_DIR=$dir OPJ_NUM_THREADS=1
whole=hc_bench_rgb4096.jp2
tiled=hc_bench_tiled16384.jp2

# Keeps an input made in the work folder in $dir under its name, unless a
# run made it there meanwhile (a link never replaces a file).
keep() {
    ln "$work/$1" "$dir/$1" 2>/dev/null || [ -f "$dir/$1" ] || {
        echo "cannot keep $1 in $dir" >&2
        exit 1
    }
}

if [ ! -f "$dir/$whole" ] || [ ! -f "$dir/$tiled" ]; then
    echo "making the inputs in $dir (a few minutes)..."
    python3 "$(dirname "$0")/bench_pattern.py" "$work/rgb4096.ppm"
    if [ ! -f "$dir/$whole" ]; then
        opj_compress -i "$work/rgb4096.ppm" -o "$work/$whole" > /dev/null
        keep "$whole"
    fi
    if [ ! -f "$dir/$tiled" ]; then
        # 16384 x 16384: the 4096 image four times across and down, in
        # tiles of 1024 x 1024 with five decomposition levels.
        {
            echo '<VRTDataset rasterXSize="16384" rasterYSize="16384">'
            for b in 1 2 3; do
                echo "<VRTRasterBand dataType=\"Byte\" band=\"$b\">"
                for ty in 0 1 2 3; do for tx in 0 1 2 3; do
                    echo "<SimpleSource><SourceFilename relativeToVRT=\"1\">rgb4096.ppm</SourceFilename><SourceBand>$b</SourceBand>"
                    echo "<SrcRect xOff=\"0\" yOff=\"0\" xSize=\"4096\" ySize=\"4096\"/><DstRect xOff=\"$((tx * 4096))\" yOff=\"$((ty * 4096))\" xSize=\"4096\" ySize=\"4096\"/></SimpleSource>"
                done; done
                echo '</VRTRasterBand>'
            done
            echo '</VRTDataset>'
        } > "$work/mosaic.vrt"
        gdal_translate -q -of JP2OpenJPEG -co BLOCKXSIZE=1024 -co BLOCKYSIZE=1024 -co RESOLUTIONS=6 \
            -co QUALITY=20 "$work/mosaic.vrt" "$work/$tiled"
        keep "$tiled"
    fi
fi

# Best of five wall-clock runs of a command, in milliseconds.
best_ms() {
    local best=
    for _ in 1 2 3 4 5; do
        local t0 t1 ms
        t0=$(date +%s%N)
        "$@" > /dev/null 2>&1
        t1=$(date +%s%N)
        ms=$(((t1 - t0) / 1000000))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

# The scene: 1024 x 1024 at magnification 1/4 from (1536, 1536) at that
# magnification, that is (6144, 6144) to (10240, 10240) at full resolution.
opj_whole=$(best_ms opj_decompress -threads 1 -i "$dir/$whole" -o "$work/out.ppm")
opj_scene=$(best_ms opj_decompress -threads 1 -i "$dir/$tiled" -o "$work/out.ppm" -r 2 -d 6144,6144,10240,10240)

json=$("$bench" --benchmark_format=json --benchmark_repetitions=5 2>/dev/null)
ours() { # benchmark name -> best real time of the repetitions, in ms
    python3 -c '
import json, sys
runs = json.loads(sys.argv[1])["benchmarks"]
print("%.0f" % min(r["real_time"] for r in runs
                   if r["run_name"].split("/")[0] == sys.argv[2] and r.get("run_type") == "iteration"))
' "$json" "$1"
}
ours_whole=$(ours BM_ReadWholeImage)
ours_scene=$(ours BM_ReadQuarterScene)
peak_kb=$(/usr/bin/time -f %M "$bench" --benchmark_filter=BM_ReadQuarterScene --benchmark_min_time=0.01 2>&1 >/dev/null | tail -1)

ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
printf '%-44s %8s %8s %6s\n' "case" "ours ms" "opj ms" "ratio"
printf '%-44s %8s %8s %6s\n' "4096x4096 RGB, whole image" "$ours_whole" "$opj_whole" "$(ratio "$ours_whole" "$opj_whole")"
printf '%-44s %8s %8s %6s\n' "16384x16384 tiled, 1024x1024 scene at 1/4" "$ours_scene" "$opj_scene" "$(ratio "$ours_scene" "$opj_scene")"
echo "peak memory of the scene benchmark: $((peak_kb / 1024)) MB"
