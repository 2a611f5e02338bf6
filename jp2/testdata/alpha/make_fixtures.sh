#!/bin/bash
# Makes the images with an alpha band of the edge-scene decode tests: PNGs
# written here, turned into JPEG 2000 by gdal_translate (lossless, two
# resolution levels), and GDAL's own reading of each at full resolution
# (planar raw, 16-bit samples little-endian). Run from any folder; rewrites
# the files beside this script.
set -euo pipefail
cd "$(dirname "$0")"
W=13
H=11

python3 - "$W" "$H" <<'PY'
import struct, sys, zlib
w, h = int(sys.argv[1]), int(sys.argv[2])
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
def png(name, bands, depth, pixel):
    color = {2: 4, 4: 6}[bands]  # grey with alpha, RGBA
    fmt = '>' + ('B' if depth == 8 else 'H') * bands
    rows = b''.join(b'\0' + b''.join(struct.pack(fmt, *pixel(x, y)) for x in range(w)) for y in range(h))
    with open(name, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, color, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
# Alphas from transparent to opaque, the smallest ones above 0 included
# (where a premultiply and divide round trip loses the most).
def alpha(x, y, top):
    small = [0, 1, 2, 3, 10, 77, 128, top - 1, top]
    i = x + y * w
    return small[i % len(small)] if i % 3 else (i * 997) % (top + 1)
def colour(x, y, b, top):
    return (x * 37 + y * 101 + b * 53 + (x * y) % 17 * 7) * (top // 255) % (top + 1)
png('src_rgba8.png', 4, 8, lambda x, y: [colour(x, y, b, 255) for b in range(3)] + [alpha(x, y, 255)])
png('src_rgba16.png', 4, 16, lambda x, y: [(colour(x, y, b, 65535) + b * 7) % 65536 for b in range(3)] + [alpha(x, y, 65535)])
png('src_greya8.png', 2, 8, lambda x, y: [colour(x, y, 0, 255), alpha(x, y, 255)])
PY

for f in rgba8 rgba16 greya8; do
  gdal_translate -q -of JP2OpenJPEG -co REVERSIBLE=YES -co RESOLUTIONS=2 src_$f.png $f.jp2
  gdal_translate -q -of ENVI -co INTERLEAVE=BSQ $f.jp2 gdal_$f.raw
  rm -f gdal_$f.hdr gdal_$f.raw.aux.xml $f.jp2.aux.xml
done
rm -f src_*
ls -l
