#!/bin/bash
# Makes the JPEG 2000 files that hchost's band-selection tests decode: small
# lossless images of odd sizes with 1 to 5 bands, 8, 12 and 16 bits, signed
# and unsigned, from synthetic samples this script writes itself (no outside
# data). The unsigned ones with colour meaning are written by gdal_translate
# (GDAL 3.6, JP2OpenJPEG driver), the multiband and signed ones by
# opj_compress (OpenJPEG 2.5) from raw samples. Run from any folder; rewrites
# the files beside this script. The tests never call the tools.
#
#   file          bands  bits  signed  size    written by / colour
#   grey8.jp2     1      8     no      7 x 5   gdal_translate, grey
#   two12.jp2     2      12    no      9 x 7   opj_compress
#   rgb12.jp2     3      12    no      9 x 7   gdal_translate, RGB
#   three8s.jp2   3      8     yes     3 x 11  opj_compress
#   rgba8.jp2     4      8     no      11 x 5  gdal_translate, RGB + alpha
#   four16s.jp2   4      16    yes     5 x 9   opj_compress
#   five12s.jp2   5      12    yes     7 x 3   opj_compress
#   five16.jp2    5      16    no      5 x 3   opj_compress
#
# Every band holds a different ramp over its type's whole range (its
# minimum and maximum included), so a band put in the wrong place, or a
# value mapped from the wrong range, shows. opj_compress marks raw images
# of three or more components sYCC; GDAL reads them as plain bands, and so
# does hchost (opj_decompress turns their first three into RGB). GDAL 3.6
# reads three8s.jp2's signed 8-bit samples as Byte, negatives as 0.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import struct, sys
out = sys.argv[1]

def sample(b, x, y, w, h, bits, signed):
    n = w * h
    i = (y * w + x + b * 3) % n
    # Spread over the whole range: the first pixel of the ramp is the
    # minimum, the last the maximum.
    top = (1 << bits) - 1
    v = (i * top) // (n - 1) if n > 1 else 0
    v = (v * (2 * b + 1)) % (top + 1) if b else v
    if b == 3 and i % 2:
        v = top - v
    return v - (1 << (bits - 1)) if signed else v

def write(name, bands, w, h, bits, signed, interleave):
    wide = bits > 8
    fmt = ('<h' if signed else '<H') if wide else ('b' if signed else 'B')
    big = ('>h' if signed else '>H') if wide else fmt
    with open(out + '/' + name + '.raw', 'wb') as f:
        if interleave == 'bsq':   # ENVI for gdal_translate, little-endian
            for b in range(bands):
                for y in range(h):
                    for x in range(w):
                        f.write(struct.pack(fmt, sample(b, x, y, w, h, bits, signed)))
        else:                     # opj_compress raw: planes, big-endian
            for b in range(bands):
                for y in range(h):
                    for x in range(w):
                        f.write(struct.pack(big, sample(b, x, y, w, h, bits, signed)))
    if interleave == 'bsq':
        dtype = 1 if not wide else (2 if signed else 12)
        with open(out + '/' + name + '.hdr', 'w') as f:
            f.write('ENVI\nsamples = %d\nlines = %d\nbands = %d\nheader offset = 0\n'
                    'file type = ENVI Standard\ndata type = %d\ninterleave = bsq\nbyte order = 0\n'
                    % (w, h, bands, dtype))

write('grey8', 1, 7, 5, 8, False, 'bsq')
write('rgb12', 3, 9, 7, 12, False, 'bsq')
write('rgba8', 4, 11, 5, 8, False, 'bsq')
write('two12', 2, 9, 7, 12, False, 'raw')
write('three8s', 3, 3, 11, 8, True, 'raw')
write('four16s', 4, 5, 9, 16, True, 'raw')
write('five12s', 5, 7, 3, 12, True, 'raw')
write('five16', 5, 5, 3, 16, False, 'raw')
PY
rm -f grey8.jp2 rgb12.jp2 rgba8.jp2 two12.jp2 three8s.jp2 four16s.jp2 five12s.jp2 five16.jp2
gdal() {
    gdal_translate -q -of JP2OpenJPEG -co QUALITY=100 -co REVERSIBLE=YES -co RESOLUTIONS=1 "$@"
}
gdal "$tmp/grey8.raw" grey8.jp2
gdal -co NBITS=12 -colorinterp red,green,blue "$tmp/rgb12.raw" rgb12.jp2
gdal -colorinterp red,green,blue,alpha "$tmp/rgba8.raw" rgba8.jp2
opj() { # name width height bands bits u|s
    opj_compress -i "$tmp/$1.raw" -o "$1.jp2" -F "$2,$3,$4,$5,$6" -n 1 -mct 0 >/dev/null
}
opj two12 9 7 2 12 u
opj three8s 3 11 3 8 s
opj four16s 5 9 4 16 s
opj five12s 7 3 5 12 s
opj five16 5 3 5 16 u
