#!/bin/bash
# Makes the JPEG 2000 files that hchost's pixelchain tests decode: a
# five-band 8-bit image and an RGB 16-bit one, 48 x 32, lossless, with three
# resolution levels, written by gdal_translate (GDAL 3.6) from synthetic
# samples this script writes itself. Run from any folder; rewrites the files
# beside this script. The tests never call the tools.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import struct, sys
out = sys.argv[1]
w, h = 48, 32
def val(b, x, y, span):
    return (x * 37 + y * 101 + b * 53 + (x * y) % 17 * 7) % span
def envi(name, bands, dtype, span, pack):
    with open(out + '/' + name + '.raw', 'wb') as f:
        for b in range(bands):
            for y in range(h):
                for x in range(w):
                    f.write(pack(val(b, x, y, span) * (13 if span > 256 else 1) % span))
    with open(out + '/' + name + '.hdr', 'w') as f:
        f.write('ENVI\nsamples = %d\nlines = %d\nbands = %d\nheader offset = 0\n'
                'file type = ENVI Standard\ndata type = %d\ninterleave = bsq\nbyte order = 0\n'
                % (w, h, bands, dtype))
envi('five8', 5, 1, 256, lambda v: bytes([v]))
envi('rgb16', 3, 12, 65536, lambda v: struct.pack('<H', v))
PY
# The RGB image's bands are marked red, green and blue, so that the file
# carries an sRGB colour box.
rm -f five8.jp2 rgb16.jp2
gdal_translate -q -of JP2OpenJPEG -co QUALITY=100 -co REVERSIBLE=YES -co RESOLUTIONS=3 \
    "$tmp/five8.raw" five8.jp2
gdal_translate -q -of JP2OpenJPEG -co QUALITY=100 -co REVERSIBLE=YES -co RESOLUTIONS=3 \
    -colorinterp red,green,blue "$tmp/rgb16.raw" rgb16.jp2
