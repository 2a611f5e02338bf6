#!/usr/bin/env bash
# Makes the JPEG 2000 fixtures of the jp2 tests with OpenJPEG's and GDAL's
# writers, and the expected samples with opj_decompress. Run from anywhere;
# outputs go beside this script (small files, committed). Needs python3,
# libopenjp2-tools and gdal-bin.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Source images: smooth gradients with some texture, so that the files
# stay small and every sample still depends on its position.
python3 - "$work" <<'PY'
import struct, sys
out = sys.argv[1]
W, H = 131, 93
def v(x, y, b, bits):
    t = (x * (3 + b) + y * (5 - b) + ((x * y) >> 4) + 37 * b + ((x ^ y) & 7)) % (1 << bits)
    return t
def pnm(name, bands, bits):
    maxval = (1 << bits) - 1
    magic = b'P5' if bands == 1 else b'P6'
    data = bytearray()
    for y in range(H):
        for x in range(W):
            for b in range(bands):
                s = v(x, y, b, bits)
                data += struct.pack('>H', s) if bits > 8 else bytes([s])
    open(f'{out}/{name}', 'wb').write(magic + b'\n%d %d\n%d\n' % (W, H, maxval) + data)
pnm('grey.pgm', 1, 8)
pnm('rgb.ppm', 3, 8)
pnm('grey12.pgm', 1, 12)
# Four bands, band-sequential bytes, for GDAL (RGBA).
data = bytearray()
for b in range(4):
    for y in range(H):
        for x in range(W):
            data.append(v(x, y, b, 8) if b < 3 else (255 if (x // 16 + y // 16) % 2 else (x + y) % 256))
open(f'{out}/rgba.raw', 'wb').write(data)
open(f'{out}/rgba.hdr', 'w').write(
    f'ENVI\nsamples = {W}\nlines = {H}\nbands = 4\nheader offset = 0\nfile type = ENVI Standard\n'
    'data type = 1\ninterleave = bsq\nbyte order = 0\n')
# Signed 16-bit samples spanning negative and positive values.
data = bytearray()
for y in range(H):
    for x in range(W):
        data += struct.pack('<h', (x * 211 - y * 173 + ((x * y) % 97) * 13) % 40000 - 20000)
open(f'{out}/s16.raw', 'wb').write(data)
open(f'{out}/s16.hdr', 'w').write(
    f'ENVI\nsamples = {W}\nlines = {H}\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n'
    'data type = 2\ninterleave = bsq\nbyte order = 0\n')
PY

opj() { opj_compress "$@" > /dev/null; }
opj -i "$work/grey.pgm" -o grey.jp2
opj -i "$work/rgb.ppm" -o rgb.jp2
opj -i "$work/rgb.ppm" -o raw.j2k
opj -i "$work/grey12.pgm" -o grey12.jp2
opj -i "$work/rgb.ppm" -o tiled.jp2 -t 64,48
opj -i "$work/rgb.ppm" -o layers.jp2 -r 40,10,1
opj -i "$work/rgb.ppm" -o rpcl.jp2 -p RPCL -c [64,64],[32,32]
opj -i "$work/rgb.ppm" -o cblk32x16.jp2 -b 32,16
opj -i "$work/rgb.ppm" -o irreversible.jp2 -I
opj -i "$work/grey.pgm" -o origin.j2k -d 3,5 -n 4
opj -i "$work/grey.pgm" -o grey.j2k -n 3
gdal_translate -q -of JP2OpenJPEG -co RESOLUTIONS=4 -colorinterp red,green,blue,alpha "$work/rgba.raw" rgba.jp2 > /dev/null
gdal_translate -q -of JP2OpenJPEG -co REVERSIBLE=YES -co QUALITY=100 -co RESOLUTIONS=4 "$work/s16.raw" s16.jp2 > /dev/null
rm -f ./*.aux.xml
# GeoTIFF-in-JP2 boxes written by GDAL, north-up and rotated; the
# geotransforms GDAL reports for them go to geo.expected.txt.
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=YES -co RESOLUTIONS=3 -a_srs EPSG:32633 \
    -a_ullr 440720 3751320 441506 3750762 "$work/grey.pgm" geojp2.jp2 > /dev/null
gdal_translate -q -of VRT "$work/grey.pgm" "$work/rotated.vrt"
sed -i 's|<VRTDataset \([^>]*\)>|<VRTDataset \1><SRS>EPSG:32633</SRS><GeoTransform>500000, 2, 0.5, 4000000, 0.25, -2</GeoTransform>|' "$work/rotated.vrt"
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=YES -co RESOLUTIONS=3 "$work/rotated.vrt" geojp2_rotated.jp2 > /dev/null
rm -f ./*.aux.xml
: > geo.expected.txt
for f in geojp2.jp2 geojp2_rotated.jp2; do
    gdalinfo -json "$f" | python3 -c 'import json, sys; d = json.load(sys.stdin); print(sys.argv[1], *d["geoTransform"])' "$f" >> geo.expected.txt
done
# An odd-sized image with five decomposition levels (1001 x 999).
python3 -c "import sys; sys.stdout.buffer.write(b'P5\\n1001 999\\n255\\n' + bytes((x // 7) % 256 for x in range(1001 * 999)))" > "$work/odd.pgm"
opj -i "$work/odd.pgm" -o odd5.j2k -n 6

# Expected samples: planar little-endian components as opj_decompress
# writes them (RAWL), whole images and (level, x, y, width, height) scenes
# given at the reduced resolution. Each line of expected.txt names one.
rm -rf expected && mkdir expected
: > expected.txt
expect() { # file level x y width height (width 0: the whole image)
    local file=$1 level=$2 x=$3 y=$4 w=$5 h=$6 args=()
    local name="expected/${file%.*}_r${level}_${x}_${y}_${w}_${h}.rawl"
    [ "$level" -gt 0 ] && args+=(-r "$level")
    if [ "$w" -gt 0 ]; then
        local s=$((1 << level))
        args+=(-d "$((x * s)),$((y * s)),$(((x + w) * s)),$(((y + h) * s))")
    fi
    opj_decompress -i "$file" -o "$work/out.rawl" "${args[@]}" > /dev/null
    mv "$work/out.rawl" "$name"
    echo "$file $level $x $y $w $h $name" >> expected.txt
}
for f in grey.jp2 rgb.jp2 raw.j2k grey12.jp2 tiled.jp2 layers.jp2 rpcl.jp2 cblk32x16.jp2 irreversible.jp2 rgba.jp2 s16.jp2 grey.j2k; do
    expect "$f" 0 0 0 0 0
    expect "$f" 1 0 0 0 0
    expect "$f" 2 0 0 0 0
    expect "$f" 0 17 9 100 70
    expect "$f" 1 30 21 30 20
    expect "$f" 2 1 3 30 20
done
# The origin file: its canvas starts at (3, 5), so regions are given on
# the canvas to opj_decompress; the test shifts them to the image.
for r in 0 1 2; do
    opj_decompress -i origin.j2k -o "$work/out.rawl" -r "$r" > /dev/null
    mv "$work/out.rawl" "expected/origin_r${r}.rawl"
done
