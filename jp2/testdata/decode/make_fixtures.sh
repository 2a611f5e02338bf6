#!/bin/bash
# Makes the JPEG 2000 files of the decode tests and their expected samples.
# The images are written by opj_compress and gdal_translate; the expected
# samples are opj_decompress's own output (whole image and a region, at
# full, half and quarter resolution) and gdalinfo's report. Run from any
# folder; rewrites the files beside this script.
set -euo pipefail
cd "$(dirname "$0")"
W=61
H=43
# A region in full-resolution pixels (x0,y0,x1,y1), on multiples of 4 so that
# its reduced forms are exact.
REGION=8,4,48,40

python3 - "$W" "$H" <<'PY'
import struct, sys
w, h = int(sys.argv[1]), int(sys.argv[2])
def val(b, x, y, span):
    # Smooth enough to compress, varied enough that a misplaced sample shows.
    return (x * 37 + y * 101 + b * 53 + (x * y) % 17 * 7) % span
def pnm(name, magic, bands, maxval):
    with open(name, 'wb') as f:
        f.write(b'%s\n%d %d\n%d\n' % (magic, w, h, maxval))
        for y in range(h):
            for x in range(w):
                for b in range(bands):
                    v = val(b, x, y, maxval + 1)
                    f.write(struct.pack('>H', v) if maxval > 255 else bytes([v]))
pnm('src_grey8.pgm', b'P5', 1, 255)
pnm('src_rgb8.ppm', b'P6', 3, 255)
pnm('src_grey12.pgm', b'P5', 1, 4095)
pnm('src_rgb16.ppm', b'P6', 3, 65535)
# RGBA as PNG: opj_compress marks a PNG's fourth band as opacity.
import zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
rows = b''.join(b'\0' + bytes(val(b, x, y, 256) for x in range(w) for b in range(4)) for y in range(h))
with open('src_rgba8.png', 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
# Signed samples, planar little-endian (opj_compress's rawl input).
with open('src_s16.rawl', 'wb') as f:
    for y in range(h):
        for x in range(w):
            f.write(struct.pack('<h', val(0, x, y, 60000) - 30000))
with open('src_s8rgb.raw', 'wb') as f:
    for b in range(3):
        for y in range(h):
            for x in range(w):
                f.write(struct.pack('b', val(b, x, y, 256) - 128))
PY

opj_compress -i src_grey8.pgm -o grey8.jp2 -n 4 >/dev/null
opj_compress -i src_rgb8.ppm -o rgb8.jp2 -n 4 >/dev/null
opj_compress -i src_rgba8.png -o rgba8.jp2 -n 4 >/dev/null
opj_compress -i src_grey12.pgm -o grey12.jp2 -n 4 >/dev/null
opj_compress -i src_rgb16.ppm -o rgb16.jp2 -n 4 >/dev/null
opj_compress -i src_s16.rawl -F $W,$H,1,16,s@1x1 -o s16.jp2 -n 4 >/dev/null
opj_compress -i src_s8rgb.raw -F $W,$H,3,8,s@1x1:1x1:1x1 -o s8rgb.jp2 -n 4 >/dev/null
# Tiled, several layers, irreversible: decoded values come from the codec.
opj_compress -i src_rgb8.ppm -o rgb8_tiled97.jp2 -n 3 -t 16,16 -r 20,10,1 -I >/dev/null

# Expected samples: PGM/PPM for unsigned grey and RGB (16-bit ones
# big-endian), planar little-endian raw for the others.
for r in 0 1 2; do
  for f in grey8 grey12; do
    opj_decompress -i $f.jp2 -o expected_${f}_r$r.pgm -r $r >/dev/null
    opj_decompress -i $f.jp2 -o expected_${f}_r${r}_region.pgm -r $r -d $REGION >/dev/null
  done
  for f in rgb8 rgb16 rgb8_tiled97; do
    opj_decompress -i $f.jp2 -o expected_${f}_r$r.ppm -r $r >/dev/null
    opj_decompress -i $f.jp2 -o expected_${f}_r${r}_region.ppm -r $r -d $REGION >/dev/null
  done
  for f in rgba8 s16 s8rgb; do
    opj_decompress -i $f.jp2 -o expected_${f}_r$r.rawl -r $r >/dev/null
    opj_decompress -i $f.jp2 -o expected_${f}_r${r}_region.rawl -r $r -d $REGION >/dev/null
  done
done

# A georeferenced image with a GeoTIFF box (no GMLJP2), as GDAL writes it,
# and what gdalinfo reports of it.
gdal_translate -q -of GTiff -a_srs EPSG:32611 -a_ullr 500000 4100000 500610 4099570 src_grey8.pgm geo_src.tif
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=YES -co REVERSIBLE=YES -co RESOLUTIONS=4 \
  geo_src.tif geo_grey8.jp2
rm -f geo_grey8.jp2.aux.xml
# The demo's sample: RGB in EPSG:4326, the same way.
gdal_translate -q -of GTiff -a_srs EPSG:4326 -a_ullr -1.61 48.12 -1.55 48.077 src_rgb8.ppm geo_src.tif
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=YES -co REVERSIBLE=YES -co RESOLUTIONS=4 \
  geo_src.tif geo_rgb8.jp2
rm -f geo_rgb8.jp2.aux.xml
gdalinfo geo_grey8.jp2 | grep -E '^(Origin|Pixel Size) |ID\["EPSG",[0-9]+\]\]$' > expected_geo_grey8.gdalinfo.txt

rm -f src_* geo_src.tif
ls -l
