#!/usr/bin/env bash
# Makes the fixtures of the tests that replace an image while it is read:
# two 24 x 16 grey JP2 files with GMLJP2 georeferencing written by GDAL
# (lossless), at two places in one CRS and with other pixels, whose boxes
# lie at the same offsets and whose files are the same size (the shorter
# codestream's comment padded in Python), so that a reader that mixed them
# would not notice. Beside them: what GDAL reads from each (gdal.txt:
# name, geotransform, then the samples) and opj_decompress's samples
# (ref_NAME.raw). Run from anywhere; rewrites the files beside this script.
# Needs python3, gdal-bin and libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import sys
out = sys.argv[1]
W, H = 24, 16
def pgm(name, f):
    data = bytes(f(x, y) % 256 for y in range(H) for x in range(W))
    open(f'{out}/{name}.pgm', 'wb').write(b'P5\n%d %d\n255\n' % (W, H) + data)
pgm('a', lambda x, y: x * 9 + y * 5)
pgm('b', lambda x, y: 250 - x * 7 - y * 11 + (x * y) % 13)
PY
# Same-length coordinates: the GML boxes are the same size.
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES -co GeoJP2=NO -co REVERSIBLE=YES -a_srs EPSG:32610 \
    -a_ullr 500000 4200000 500240 4199840 "$work/a.pgm" a.jp2
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES -co GeoJP2=NO -co REVERSIBLE=YES -a_srs EPSG:32610 \
    -a_ullr 600000 4300000 600240 4299840 "$work/b.pgm" b.jp2
rm -f ./*.aux.xml

python3 - <<'PY'
import struct

def boxes(data):
    at, out = 0, []
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        out.append((at, length, kind))
        at += length
    return out

def pad(data, extra):
    # Lengthens the codestream's comment marker by extra bytes.
    for at, length, kind in boxes(data):
        if kind == b'jp2c':
            cs = data[at + 8:at + length]
            com = cs.index(b'\xff\x64')
            lcom = struct.unpack('>H', cs[com + 2:com + 4])[0]
            cs = cs[:com + 2] + struct.pack('>H', lcom + extra) + cs[com + 4:com + 2 + lcom] + b' ' * extra + cs[com + 2 + lcom:]
            return data[:at] + struct.pack('>I', 8 + len(cs)) + b'jp2c' + cs + data[at + length:]
    raise SystemExit('no codestream')

a, b = open('a.jp2', 'rb').read(), open('b.jp2', 'rb').read()
if len(a) < len(b):
    a = pad(a, len(b) - len(a))
elif len(b) < len(a):
    b = pad(b, len(a) - len(b))
layout = lambda d: [(at, kind) for at, _, kind in boxes(d)]
assert len(a) == len(b) and layout(a) == layout(b), 'the two files must share their layout'
open('a.jp2', 'wb').write(a)
open('b.jp2', 'wb').write(b)
PY

: > gdal.txt
for n in a b; do
    opj_decompress -i "$n.jp2" -o "$work/$n.pgm" > /dev/null
    tail -c 384 "$work/$n.pgm" > "ref_$n.raw"
    gdal_translate -q -of ENVI "$n.jp2" "$work/$n.envi"
    gdalinfo -json --config GDAL_PAM_ENABLED NO "$n.jp2" |
        python3 -c 'import json, sys; d = json.load(sys.stdin); print(sys.argv[1], *d["geoTransform"])' "$n" >> gdal.txt
    cmp "$work/$n.envi" "ref_$n.raw" && echo "$n: GDAL's samples equal opj_decompress's" >> gdal.txt
done
rm -f ./*.aux.xml
