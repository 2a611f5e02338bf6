#!/usr/bin/env bash
# Makes the small images of hchost's background tests (host/
# hchost_background_test.cpp): scenes reaching outside the image, exports
# of such scenes and replacement values, in every buffer type. Samples are
# computed here; GDAL 3.6 (gdal_translate, JP2OpenJPEG driver) and
# OpenJPEG 2.5 (opj_compress) write them losslessly with two resolution
# levels:
#
#   name          bands                 bits  signed  size  writer        world file
#   greya8        grey + alpha          8     no      4x3   GDAL ALPHA    yes
#   rgba16        RGB + alpha           16    no      5x3   GDAL ALPHA    no
#   rgba12        RGB + alpha           12    no      7x5   GDAL NBITS    no
#   five8a        4 + alpha             8     no      7x3   GDAL ALPHA    no
#   grey8         grey                  8     no      5x3   GDAL          yes
#   rgb8          RGB                   8     no      9x7   GDAL          yes
#   two16         2 (multiband)         16    no      5x3   GDAL          no
#   grey12        grey                  12    no      7x5   opj_compress  yes
#   s12           grey                  12    yes     5x3   opj_compress  yes
#   s16           grey                  16    yes     3x5   GDAL          yes
#   s8            grey                  8     yes     5x3   opj_compress  no
#
# greya8 is the image of the issue: its first row is grey 10, 60, 110, 160
# with alpha 0, 1, 127, 128.
#
# Beside each NAME.jp2 the script writes ref_NAME.raw: the reference
# readers' samples, planar, band after band, each a little-endian 32-bit
# signed integer. Each image is read by both GDAL (gdal_translate -ot
# Int32) and OpenJPEG (opj_decompress into PGX, which keeps the sign), and
# the script stops when the two differ, except for s8: GDAL 3.6 has no
# signed 8-bit type and reads it as Byte with the negative samples as 0, so
# its reference is OpenJPEG's alone. A world file names the centre of the
# upper-left pixel (A D B E C F), in metres of EPSG:32633 (no CRS is
# written: an export needs only the grid).
#
# Run from anywhere; the outputs go beside this script, and the tests never
# call the tools. Needs python3, gdal-bin and libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Planar samples of one image as ENVI (for GDAL) and as OpenJPEG's raw
# input (interleaved by component, little-endian): python writes both.
python3 - "$work" <<'PY'
import struct, sys
out = sys.argv[1]

def pattern(b, x, y, span, low=0):
    return low + (x * 37 + y * 101 + b * 53 + (x * y) % 17 * 7) % span

def alpha(x, y, top, w):
    # Transparent to opaque, the smallest ones and both sides of half-way.
    small = [0, 1, 2, top // 2 - 1, top // 2, top // 2 + 1, top - 1, top]
    return small[(x + y * w) % len(small)]

images = {}

def image(name, w, h, bands, bits, signed, pixel):
    images[name] = (w, h, bands, bits, signed,
                    [[pixel(b, x, y) for y in range(h) for x in range(w)] for b in range(bands)])

# The issue's grey + alpha image.
grey = [10, 60, 110, 160, 200, 250, 0, 255, 30, 31, 32, 33]
alphas = [0, 1, 127, 128, 255, 254, 64, 200, 2, 3, 129, 255]
image('greya8', 4, 3, 2, 8, False, lambda b, x, y: (grey if b == 0 else alphas)[y * 4 + x])
image('rgba16', 5, 3, 4, 16, False,
      lambda b, x, y: alpha(x, y, 65535, 5) if b == 3 else (pattern(b, x, y, 256) * 257 + b) % 65536)
image('rgba12', 7, 5, 4, 12, False,
      lambda b, x, y: alpha(x, y, 4095, 7) if b == 3 else pattern(b, x, y, 4096))
image('five8a', 7, 3, 5, 8, False, lambda b, x, y: alpha(x, y, 255, 7) if b == 4 else pattern(b, x, y, 256))
image('grey8', 5, 3, 1, 8, False, lambda b, x, y: pattern(b, x, y, 256))
image('rgb8', 9, 7, 3, 8, False, lambda b, x, y: pattern(b, x, y, 256))
image('two16', 5, 3, 2, 16, False, lambda b, x, y: pattern(b, x, y, 65536) * 13 % 65536)
image('grey12', 7, 5, 1, 12, False, lambda b, x, y: [0, 4095][x % 2] if y == 0 else pattern(b, x, y, 4096))
image('s12', 5, 3, 1, 12, True, lambda b, x, y: [-2048, -1000, -1, 0, 2047][x] if y == 0 else pattern(b, x, y, 4096, -2048))
image('s16', 3, 5, 1, 16, True, lambda b, x, y: [-32768, 0, 32767][x] if y == 0 else pattern(b, x, y, 65536, -32768))
image('s8', 5, 3, 1, 8, True, lambda b, x, y: [-128, -100, -1, 0, 127][x] if y == 0 else pattern(b, x, y, 256, -128))

envi_type = {(8, False): 1, (16, False): 12, (12, False): 12, (16, True): 2, (12, True): 2, (8, True): 2}
for name, (w, h, bands, bits, signed, planes) in images.items():
    wide = bits > 8 or signed
    fmt = ('<h' if signed else '<H') if wide else 'B'
    with open(f'{out}/{name}.raw', 'wb') as f:
        for plane in planes:
            f.write(b''.join(struct.pack(fmt, v) for v in plane))
    with open(f'{out}/{name}.hdr', 'w') as f:
        f.write(f'ENVI\nsamples = {w}\nlines = {h}\nbands = {bands}\nheader offset = 0\n'
                f'file type = ENVI Standard\ndata type = {envi_type[(bits, signed)]}\n'
                'interleave = bsq\nbyte order = 0\n')
    # opj_compress's raw input: components one after another, 8-bit
    # samples in a byte, wider ones in two little-endian bytes.
    with open(f'{out}/{name}.rawl', 'wb') as f:
        pfmt = ('<h' if signed else '<H') if bits > 8 else ('b' if signed else 'B')
        for plane in planes:
            f.write(b''.join(struct.pack(pfmt, v) for v in plane))
    with open(f'{out}/{name}.shape', 'w') as f:
        f.write(f'{w} {h} {bands} {bits} {"s" if signed else "u"}\n')
    with open(f'{out}/{name}.expected', 'wb') as f:
        f.write(b''.join(struct.pack('<i', v) for plane in planes for v in plane))
PY

gdal() { # name [options]
    local name=$1
    shift
    gdal_translate -q -of JP2OpenJPEG -co REVERSIBLE=YES -co QUALITY=100 -co RESOLUTIONS=2 "$@" \
        "$work/$name.raw" "$name.jp2"
}
opj() { # name
    read -r w h bands bits sign < "$work/$1.shape"
    opj_compress -i "$work/$1.rawl" -o "$1.jp2" -F "$w,$h,$bands,$bits,$sign" -n 2 > /dev/null
}

rm -f ./*.jp2 ./*.j2w ./ref_*.raw
gdal greya8 -co ALPHA=YES
gdal rgba16 -co ALPHA=YES -colorinterp red,green,blue,alpha
gdal rgba12 -co ALPHA=YES -co NBITS=12 -colorinterp red,green,blue,alpha
gdal five8a -co ALPHA=YES
gdal grey8
gdal rgb8 -colorinterp red,green,blue
gdal two16
opj grey12
opj s12
gdal s16
opj s8

for name in greya8 grey8 rgb8 grey12 s12 s16; do
    printf '2\n0\n0\n-2\n500001\n5299999\n' > "$name.j2w"
done

# The reference readers' samples, checked against each other and against
# the samples written.
for name in greya8 rgba16 rgba12 five8a grey8 rgb8 two16 grey12 s12 s16 s8; do
    gdal_translate -q -of ENVI -co INTERLEAVE=BSQ -ot Int32 "$name.jp2" "$work/gdal_$name.raw"
    opj_decompress -i "$name.jp2" -o "$work/opj_$name.pgx" > /dev/null
    python3 - "$work" "$name" <<'PY'
import glob, struct, sys
work, name = sys.argv[1], sys.argv[2]
w, h, bands, bits, sign = open(f'{work}/{name}.shape').read().split()
n = int(w) * int(h)
# PGX: "PG ML +|- depth width height", big-endian samples of 1, 2 or 4 bytes.
opj = b''
for b in range(int(bands)):
    data = open(f'{work}/opj_{name}_{b}.pgx', 'rb').read()
    head, body = data.split(b'\n', 1)
    fields = head.replace(b'-', b' - ').replace(b'+', b' + ').split()
    signed, depth = fields[2] == b'-', int(fields[3])
    size = 1 if depth <= 8 else 2 if depth <= 16 else 4
    fmt = '>' + {1: 'b' if signed else 'B', 2: 'h' if signed else 'H', 4: 'i' if signed else 'I'}[size]
    opj += b''.join(struct.pack('<i', struct.unpack(fmt, body[i * size:(i + 1) * size])[0]) for i in range(n))
gdal = open(f'{work}/gdal_{name}.raw', 'rb').read()
written = open(f'{work}/{name}.expected', 'rb').read()
if opj != written:
    sys.exit(f'{name}: OpenJPEG does not read the samples written')
if name != 's8' and gdal != opj:
    sys.exit(f'{name}: GDAL and OpenJPEG differ')
open(f'ref_{name}.raw', 'wb').write(opj)
PY
done
rm -f ./*.aux.xml
ls -l
