#!/usr/bin/env bash
# Makes the opacity fixtures: 16 x 12 images coded losslessly by
# opj_compress, their JP2 header then rewritten in Python with the colour
# space, channel definitions, palette and component mapping of each case
# (no tool writes these):
#   cmyka8          CMYK (12): C, M, Y, K, an opacity (type 1) last
#   premul_acmyk8   CMYK (12): a premultiplied opacity (type 2) first, C, M, Y, K
#   cmya8           CMY (11): C, M, Y, an opacity (type 1) last
#   cmy8            CMY (11): C, M, Y, no channel definitions
#   premul_aymc8    CMY (11): a premultiplied opacity first, then Y, M, C
#   palette_rgba8   one index component through a palette of 4 columns:
#                   columns 0 to 2 red, green, blue, column 3 the opacity
#   palette_rgb8    the same file without channel definitions
#   palette_index_a8  the index through columns 0 to 2 as red, green, blue,
#                   and the index itself, unmapped, as the opacity
# Beside each file: opj_decompress's decode (ref_NAME.raw, planar bytes, and
# opj_NAME.txt, its band count and samples), GDAL's decode (gdal_NAME.raw,
# planar bytes, the bands as GDAL gives them) and GDAL's band labels and
# samples (gdal_NAME.txt). Run from any folder; rewrites the files beside
# this script. Needs python3, gdal-bin, libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
W=16
H=12

# Sources: planar bytes in the order the components are stored. The
# premultiplied colours are scaled by their opacity.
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
def plain(b):
    return lambda x, y: colour(x, y, b)
def premultiplied(b):
    return lambda x, y: colour(x, y, b) * alpha(x, y) // 255
write('cmyka8', [plain(0), plain(1), plain(2), plain(3), alpha])
write('premul_acmyk8', [alpha, premultiplied(0), premultiplied(1), premultiplied(2), premultiplied(3)])
write('cmya8', [plain(0), plain(1), plain(2), alpha])
write('cmy8', [plain(0), plain(1), plain(2)])
write('premul_aymc8', [alpha, premultiplied(2), premultiplied(1), premultiplied(0)])
write('palette8', [lambda x, y: (x + 3 * y) % 6])
PY

code() { # source name, jp2 name, components
    opj_compress -i "$work/$1.raw" -o "$2.jp2" -F "$W,$H,$3,8,u" -n 2 -mct 0 > /dev/null
}
code cmyka8 cmyka8 5
code premul_acmyk8 premul_acmyk8 5
code cmya8 cmya8 4
code cmy8 cmy8 3
code premul_aymc8 premul_aymc8 4
code palette8 palette_rgba8 1
code palette8 palette_rgb8 1
code palette8 palette_index_a8 1

# The JP2 header of each: its image header kept, then an enumerated colour
# space and the boxes of the case. Channel definition entries are
# (channel, type, association): type 0 colour, 1 opacity, 2 premultiplied
# opacity; association c + 1 colour c, 0 the whole image.
python3 - <<'PY'
import struct
def box(kind, body):
    return struct.pack('>I4s', 8 + len(body), kind) + body
def colr(space):
    return box(b'colr', struct.pack('>BBBI', 1, 0, 0, space))
def cdef(entries):
    return box(b'cdef', struct.pack('>H', len(entries)) + b''.join(struct.pack('>HHH', *e) for e in entries))
# Six entries of red, green, blue and opacity; every column 8 bits.
PALETTE = [(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0), (10, 20, 30, 1), (200, 150, 100, 254), (7, 77, 177, 77)]
def pclr():
    body = struct.pack('>HB', len(PALETTE), 4) + bytes([7] * 4)
    for entry in PALETTE:
        body += bytes(entry)
    return box(b'pclr', body)
def cmap(columns, direct=0):
    # Component 0 through each column, then component 0 itself direct times.
    return box(b'cmap', b''.join(struct.pack('>HBB', 0, 1, c) for c in range(columns)) +
               struct.pack('>HBB', 0, 0, 0) * direct)
def rewrite(name, boxes):
    data = open(name, 'rb').read()
    at = 0
    out = b''
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        assert length >= 8, name
        whole = data[at:at + length]
        if kind == b'jp2h':
            ihdr = whole[8:8 + 22]
            assert ihdr[4:8] == b'ihdr', name
            whole = box(b'jp2h', ihdr + b''.join(boxes))
        out += whole
        at += length
    open(name, 'wb').write(out)
rewrite('cmyka8.jp2', [colr(12), cdef([(0, 0, 1), (1, 0, 2), (2, 0, 3), (3, 0, 4), (4, 1, 0)])])
rewrite('premul_acmyk8.jp2', [colr(12), cdef([(0, 2, 0), (1, 0, 1), (2, 0, 2), (3, 0, 3), (4, 0, 4)])])
rewrite('cmya8.jp2', [colr(11), cdef([(0, 0, 1), (1, 0, 2), (2, 0, 3), (3, 1, 0)])])
rewrite('cmy8.jp2', [colr(11)])
rewrite('premul_aymc8.jp2', [colr(11), cdef([(0, 2, 0), (1, 0, 3), (2, 0, 2), (3, 0, 1)])])
rewrite('palette_rgba8.jp2', [colr(16), pclr(), cmap(4), cdef([(0, 0, 1), (1, 0, 2), (2, 0, 3), (3, 1, 0)])])
rewrite('palette_rgb8.jp2', [colr(16), pclr(), cmap(4)])
rewrite('palette_index_a8.jp2', [colr(16), pclr(), cmap(3, 1), cdef([(0, 0, 1), (1, 0, 2), (2, 0, 3), (3, 1, 0)])])
PY

# The reference tools' readings.
samples() { # planar 8-bit file: its band count and a few pixels
    python3 - "$1" "$W" "$H" <<'PY'
import sys
data, w, h = open(sys.argv[1], 'rb').read(), int(sys.argv[2]), int(sys.argv[3])
n = len(data) // (w * h)
print('bands', n)
for x, y in ((3, 2), (5, 0), (0, 0), (15, 11)):
    print(f'pixel {x},{y}', *(data[b * w * h + y * w + x] for b in range(n)))
PY
}
for f in cmyka8 premul_acmyk8 cmya8 cmy8 premul_aymc8 palette_rgba8 palette_rgb8 palette_index_a8; do
    opj_decompress -i "$f.jp2" -o "$work/out.raw" > /dev/null
    mv "$work/out.raw" "ref_$f.raw"
    samples "ref_$f.raw" > "opj_$f.txt"
    gdal_translate -q -of ENVI -co INTERLEAVE=BSQ "$f.jp2" "$work/g.raw"
    mv "$work/g.raw" "gdal_$f.raw"
    {
        gdalinfo -json "$f.jp2" | python3 -c '
import json, sys
d = json.load(sys.stdin)
print("labels", " ".join(b.get("colorInterpretation", "?") for b in d["bands"]))
table = d["bands"][0].get("colorTable")
if table:
    print("colour table", *(",".join(map(str, e)) for e in table["entries"]))'
        samples "gdal_$f.raw"
    } > "gdal_$f.txt"
done
rm -f ./*.aux.xml
ls -l
