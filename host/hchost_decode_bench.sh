#!/usr/bin/env bash
# Compares hchost's decodes with opj_decompress (one thread) and
# gdal_translate on the same files, in CPU time, and reports hchost's peak
# memory:
#   1. a whole 4096 x 4096 RGB image;
#   2. a 1024 x 1024 scene at magnification 1/4 of a tiled 16384 x 16384
#      image.
# Usage: host/hchost_decode_bench.sh [release build folder] (default build-rel).
# The images are made once in <build>/bench-images (several minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
hchost="$build/host/hchost"
cartridge="$build/jp2/libj2kcartridge.so"
[ -x "$hchost" ] && [ -f "$cartridge" ] || {
  echo "build $build first: cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release && cmake --build $build" >&2
  exit 2
}
images="$build/bench-images"
mkdir -p "$images"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Synthetic content: gradients with a little noise, so that the codec works
# as on a real image.
make_pnm() { # file magic width height bands
  python3 - "$@" <<'PY'
import os, random, sys
name, magic, w, h, bands = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
random.seed(7)
row = w * bands
pattern = bytes((i * 7 + (i // row) * 3 + random.randrange(8)) & 0xFF for i in range(2 * row + 4096))
with open(name, 'wb') as f:
    f.write(b'%s\n%d %d\n255\n' % (magic, w, h))
    for y in range(h):
        k = (y * 131) % 4096
        f.write(pattern[k:k + row])
PY
}
if [ ! -f "$images/rgb4096.jp2" ]; then
  make_pnm "$out/rgb4096.ppm" P6 4096 4096 3
  opj_compress -i "$out/rgb4096.ppm" -o "$images/rgb4096.jp2" >/dev/null
  rm -f "$out/rgb4096.ppm"
fi
if [ ! -f "$images/tiled16384.jp2" ]; then
  make_pnm "$out/grey16384.pgm" P5 16384 16384 1
  opj_compress -i "$out/grey16384.pgm" -o "$images/tiled16384.jp2" -t 1024,1024 -n 6 >/dev/null
  rm -f "$out/grey16384.pgm"
fi

# CPU seconds (user + system) and peak resident memory (MB) of a command.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
if r.returncode != 0:
    sys.stderr.write(r.stderr.decode(errors='replace'))
    sys.exit(r.returncode)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print('%.3f %.1f' % (u.ru_utime + u.ru_stime, u.ru_maxrss / 1024.0))
PY
}
best() { # runs a command three times, prints the least CPU time and its peak memory
  local b="" m=""
  for _ in 1 2 3; do
    read -r t mem < <(measure "$@")
    if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; m=$mem; fi
  done
  echo "$b $m"
}
ratio() { awk "BEGIN{printf \"%.3f\", $1 / $2}"; }

echo "1. whole 4096 x 4096 RGB image"
read -r h1 m1 < <(best "$hchost" decode "$images/rgb4096.jp2" --cartridge "$cartridge" --out "$out/h.ppm")
read -r o1 _ < <(best opj_decompress -threads 1 -i "$images/rgb4096.jp2" -o "$out/o.ppm")
cmp -s <(tail -c 50331648 "$out/h.ppm") <(tail -c 50331648 "$out/o.ppm") || echo "   (samples differ!)"
echo "   hchost ${h1}s (peak ${m1} MB), opj_decompress -threads 1 ${o1}s: ratio $(ratio "$h1" "$o1") (target <= 1.15)"

echo "2. 1024 x 1024 scene at magnification 1/4 of a tiled 16384 x 16384 image"
x=6144
y=4096
read -r h2 m2 < <(best "$hchost" decode "$images/tiled16384.jp2" --cartridge "$cartridge" --mag 0.25 \
  --scene "$((x / 4)),$((y / 4)),1024,1024" --out "$out/h.pgm")
read -r o2 _ < <(best opj_decompress -threads 1 -i "$images/tiled16384.jp2" -o "$out/o.pgm" -r 2 \
  -d "$x,$y,$((x + 4096)),$((y + 4096))")
read -r g2 _ < <(best env GDAL_NUM_THREADS=1 gdal_translate -q -srcwin "$x" "$y" 4096 4096 -outsize 1024 1024 \
  "$images/tiled16384.jp2" "$out/g.tif")
echo "   hchost ${h2}s (peak ${m2} MB, target < 100), opj_decompress -threads 1 -r 2 -d ${o2}s: ratio" \
  "$(ratio "$h2" "$o2") (target <= 1.2), gdal_translate ${g2}s: ratio $(ratio "$h2" "$g2") (target <= 1)"
