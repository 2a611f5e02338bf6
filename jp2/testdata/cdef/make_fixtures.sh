#!/usr/bin/env bash
# Makes the channel-definition fixtures of the cdef tests: 13 x 11 images
# written by gdal_translate (lossless) with the channel definitions GDAL
# writes for its colour interpretations, two of them edited in Python where
# no tool writes the case (an opacity marked premultiplied). Beside each
# file: opj_decompress's decode (ref_NAME.raw: planar bytes, the colours in
# the order their channel definitions name, then the opacity) and GDAL's
# band labels and samples (gdal_NAME.txt). Run from any folder; rewrites
# the files beside this script. Needs python3, gdal-bin, libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
W=13
H=11

# Sources: planar bytes with an ENVI header. Bands are given in the order
# they are stored; the "premultiplied" ones hold colours scaled by their
# opacity (colour <= opacity), transparent pixels black.
python3 - "$work" "$W" "$H" <<'PY'
import sys
out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def colour(x, y, b):
    return (x * 37 + y * 101 + b * 53 + (x * y) % 17 * 7 + 11) % 256
def alpha(x, y):
    small = [0, 1, 2, 3, 10, 77, 128, 254, 255]
    i = x + y * w
    return small[i % len(small)] if i % 3 else (i * 97) % 256
def write(name, planes):
    data = bytearray()
    for p in planes:
        for y in range(h):
            for x in range(w):
                data.append(p(x, y))
    open(f'{out}/{name}.raw', 'wb').write(data)
    open(f'{out}/{name}.hdr', 'w').write(
        f'ENVI\nsamples = {w}\nlines = {h}\nbands = {len(planes)}\nheader offset = 0\n'
        'file type = ENVI Standard\ndata type = 1\ninterleave = bsq\nbyte order = 0\n')
def plain(b):
    return lambda x, y: colour(x, y, b)
def premultiplied(b):
    return lambda x, y: colour(x, y, b) * alpha(x, y) // 255
write('premul_rgba8', [premultiplied(0), premultiplied(1), premultiplied(2), alpha])
write('premul_greya8', [premultiplied(0), alpha])
write('bgr8', [plain(2), plain(1), plain(0)])            # stored blue, green, red
write('argb8', [alpha, plain(0), plain(1), plain(2)])    # the opacity first
write('five_alpha8', [plain(0), plain(1), plain(2), plain(3), alpha])
PY

j2k() { # name, gdal_translate options
    local name=$1
    shift
    gdal_translate -q -of JP2OpenJPEG -co REVERSIBLE=YES -co QUALITY=100 -co RESOLUTIONS=2 "$@" "$work/$name.raw" "$name.jp2"
}
j2k premul_rgba8 -co ALPHA=YES -colorinterp red,green,blue,alpha
j2k premul_greya8 -co ALPHA=YES -colorinterp gray,alpha
j2k bgr8 -colorinterp blue,green,red
j2k argb8 -colorinterp alpha,red,green,blue
j2k five_alpha8 -co ALPHA=YES

# GDAL writes the opacity as plain (type 1): mark it premultiplied (type 2)
# in the channel definition box, its only entry of type 1.
python3 - premul_rgba8.jp2 premul_greya8.jp2 <<'PY'
import struct, sys
for name in sys.argv[1:]:
    data = bytearray(open(name, 'rb').read())
    at = data.index(b'cdef') + 4
    count = struct.unpack('>H', data[at:at + 2])[0]
    edited = 0
    for i in range(count):
        e = at + 2 + 6 * i
        channel, kind, association = struct.unpack('>HHH', data[e:e + 6])
        if kind == 1:
            data[e + 2:e + 4] = struct.pack('>H', 2)
            edited += 1
    assert edited == 1, name
    open(name, 'wb').write(data)
PY

# The reference tools' readings.
for f in premul_rgba8 premul_greya8 bgr8 argb8 five_alpha8; do
    opj_decompress -i "$f.jp2" -o "$work/out.raw" > /dev/null
    mv "$work/out.raw" "ref_$f.raw"
    {
        gdalinfo -json "$f.jp2" | python3 -c '
import json, sys
d = json.load(sys.stdin)
print("bands", " ".join(b.get("colorInterpretation", "?") for b in d["bands"]))'
        gdal_translate -q -of ENVI -co INTERLEAVE=BSQ "$f.jp2" "$work/g.raw"
        python3 - "$work/g.raw" "$W" "$H" <<'PY'
import sys
data, w, h = open(sys.argv[1], 'rb').read(), int(sys.argv[2]), int(sys.argv[3])
n = len(data) // (w * h)
for x, y in ((3, 2), (5, 0), (0, 0), (12, 10)):
    print(f'pixel {x},{y}', *(data[b * w * h + y * w + x] for b in range(n)))
PY
    } > "gdal_$f.txt"
done
rm -f ./*.aux.xml
ls -l
