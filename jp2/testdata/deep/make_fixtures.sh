#!/usr/bin/env bash
# Makes grey20.jp2: one band of 20-bit unsigned samples, 37 x 33, written by
# opj_compress with its default options from a PGX made here. Checks that
# opj_decompress gives the samples back and that GDAL reads 20-bit samples.
# Run from any folder; rewrites the file beside this script. Needs python3,
# libopenjp2-tools and gdal-bin.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/grey20.pgx" <<'PY'
import struct, sys
w, h = 37, 33
with open(sys.argv[1], 'wb') as f:
    f.write(b'PG ML + 20 %d %d\n' % (w, h))
    for y in range(h):
        for x in range(w):
            f.write(struct.pack('>I', (x * 40009 + y * 70001) % (1 << 20)))
PY

opj_compress -i "$work/grey20.pgx" -o grey20.jp2 > /dev/null
opj_decompress -i grey20.jp2 -o "$work/back.pgx" > /dev/null
cmp "$work/grey20.pgx" "$work/back_0.pgx"
gdalinfo grey20.jp2 | grep -q 'NBITS=20'
