#!/usr/bin/env bash
# Makes the sources of the exporter's unit table: one small 8-bit grey image
# per CRS, north-up with its georeference in a GeoTIFF box, in feet and in
# metres, with and without an EPSG code of their own (a transverse Mercator
# on WGS 84 in feet has none, though it looks like UTM zone 33N).
# expected.txt holds what GDAL reads from each: file name, the six numbers
# of its geotransform (upper-left corner), then its WKT on one line. Run
# from anywhere; outputs go beside this script. Needs python3 and gdal-bin.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/p.pgm" <<'PY'
import sys
w, h = 7, 5
data = bytes((x * 37 + y * 11 + x * y) % 256 for y in range(h) for x in range(w))
open(sys.argv[1], 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + data)
PY

# name srs ulx uly lrx lry (corners of the image)
mk() {
    gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=YES -co REVERSIBLE=YES -co QUALITY=100 \
        -a_srs "$2" -a_ullr "$3" "$4" "$5" "$6" "$work/p.pgm" "$1.jp2"
}
tm33="+proj=tmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +no_defs"
mk usft_tm33 "$tm33 +units=us-ft" 1640420 17388000 1640455 17387975
mk ft_tm33 "$tm33 +units=ft" 1640420 17388000 1640455 17387975
mk m_tm15 "+proj=tmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=400000 +y_0=0 +datum=WGS84 +units=m +no_defs" 400020 5300040 400055 5300015
mk epsg_32633 EPSG:32633 500020 5300040 500055 5300015
mk epsg_2236 EPSG:2236 750000 1000000 750035 999975
mk epsg_2222 EPSG:2222 700000 1200000 700035 1199975
rm -f ./*.aux.xml

: > expected.txt
for f in usft_tm33 ft_tm33 m_tm15 epsg_32633 epsg_2236 epsg_2222; do
    gdalinfo -json --config GDAL_PAM_ENABLED NO "$f.jp2" |
        python3 -c 'import json, sys; d = json.load(sys.stdin); print(sys.argv[1], *(repr(v) for v in d["geoTransform"]), d["coordinateSystem"]["wkt"].replace("\n", " "))' "$f" >> expected.txt
done
