#!/usr/bin/env bash
# Makes the sources of the exporter tests: small 8-bit grey and RGB images
# written by GDAL as JP2 with their georeference in a GeoTIFF box only (the
# form the decoder reads), in five CRSs; an OpenJPEG-made file without any
# georeference, and copies of it with a north-up and a south-up world file
# beside them; a 12-bit and a 16-bit grey image. expected.txt
# holds what GDAL reads from each georeferenced source: name, the six
# numbers of its geotransform (upper-left corner), then its WKT on one line.
# Run from anywhere; outputs go beside this script. Needs python3, gdal-bin
# and libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Samples that differ from pixel to pixel and band to band, so that a
# shifted, swapped or dropped sample shows.
pattern() { # file width height bands
    python3 - "$@" <<'PY'
import sys
path, w, h, b = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
head = b'P5' if b == 1 else b'P6'
data = bytes((x * 37 + y * 11 + k * 89 + x * y) % 256 for y in range(h) for x in range(w) for k in range(b))
open(path, 'wb').write(head + b'\n%d %d\n255\n' % (w, h) + data)
PY
}

mk() { # name bands width height srs ulx uly lrx lry
    local ext=pgm
    [ "$2" = 3 ] && ext=ppm
    pattern "$work/$1.$ext" "$3" "$4" "$2"
    gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=YES -co REVERSIBLE=YES -co QUALITY=100 \
        -a_srs "$5" -a_ullr "$6" "$7" "$8" "$9" "$work/$1.$ext" "$1.jp2"
}
mk grey_32610 1 13 9 EPSG:32610 500000 4200000 500390 4199730
mk rgb_4326 3 11 7 EPSG:4326 10 50 10.55 49.65
mk grey_tm 1 9 6 "+proj=tmerc +lat_0=10 +lon_0=-3.5 +k=0.9996 +x_0=200000 +y_0=100000 +ellps=GRS80 +units=m +no_defs" \
    200000 100600 200450 100300
mk rgb_2154 3 10 8 EPSG:2154 650000 6860000 650100 6859920
mk grey_3031 1 7 5 EPSG:3031 -250000 300000 -246500 297500
rm -f ./*.aux.xml

pattern "$work/plain.pgm" 12 8 1
opj_compress -n 2 -i "$work/plain.pgm" -o plain.jp2 > /dev/null
cp plain.jp2 plain_wld.jp2
printf '2.5\n0\n0\n-2.5\n1001.25\n2998.75\n' > plain_wld.j2w
# South-up: rows go north.
cp plain.jp2 plain_south.jp2
printf '2.5\n0\n0\n2.5\n1001.25\n2001.25\n' > plain_south.j2w

: > expected.txt
for n in grey_32610 rgb_4326 grey_tm rgb_2154 grey_3031; do
    gdalinfo -json --config GDAL_PAM_ENABLED NO "$n.jp2" |
        python3 -c 'import json, sys; d = json.load(sys.stdin); print(sys.argv[1], *d["geoTransform"], d["coordinateSystem"]["wkt"].replace("\n", " "))' "$n" >> expected.txt
done

# A 12-bit image whose samples span 0 to 4095, georeferenced.
python3 - "$work/g12.pgm" <<'PY'
import sys
w, h = 9, 4
data = b''.join(((x + 9 * y) * 4095 // 35).to_bytes(2, 'big') for y in range(h) for x in range(w))
open(sys.argv[1], 'wb').write(b'P5\n%d %d\n4095\n' % (w, h) + data)
PY
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=YES -co REVERSIBLE=YES -co QUALITY=100 -co NBITS=12 \
    -ot UInt16 -a_srs EPSG:32633 -a_ullr 500000 5300000 500090 5299960 "$work/g12.pgm" grey12_32633.jp2
rm -f ./*.aux.xml

# A 16-bit grey image whose samples spread over 0 to 65535, so that a step
# of the low bits shows through every buffer type, georeferenced.
python3 - "$work/g16.pgm" <<'PY'
import sys
w, h = 10, 6
data = b''.join(((x * 37 + y * 11 + x * y) * 2579 % 65536).to_bytes(2, 'big') for y in range(h) for x in range(w))
open(sys.argv[1], 'wb').write(b'P5\n%d %d\n65535\n' % (w, h) + data)
PY
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=YES -co REVERSIBLE=YES -co QUALITY=100 \
    -ot UInt16 -a_srs EPSG:32632 -a_ullr 300000 5000000 300100 4999940 "$work/g16.pgm" grey16_32632.jp2
rm -f ./*.aux.xml
