#!/usr/bin/env bash
# Makes polar-stereographic GMLJP2 files as hchost export writes them: a small
# grey image georeferenced by GDAL in EPSG:3031 and EPSG:3413, exported by
# hchost with the built cartridge. Run from anywhere with the build folder
# as the first argument (default: build-test beside the sources); outputs go
# beside this script. Needs python3 and gdal-bin.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../../build-test}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/grey.pgm" <<'PY'
import sys
w, h = 9, 6
data = bytes((x * 37 + y * 11 + x * y) % 256 for y in range(h) for x in range(w))
open(sys.argv[1], 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + data)
PY
for epsg in 3031 3413; do
    gdal_translate -q -of JP2OpenJPEG -a_srs "EPSG:$epsg" -a_ullr -250000 300000 -245500 297000 \
        "$work/grey.pgm" "$work/source_$epsg.jp2"
    HC_REGISTRY_FILE= "$build/host/hchost" export "$work/source_$epsg.jp2" "$here/exported_$epsg.jp2" \
        --cartridge "$build/jp2/libj2kcartridge.so" > /dev/null
done
