#!/usr/bin/env bash
# Makes the sources of the exporter's CRS table: one small 8-bit grey image
# per CRS, north-up with its georeference in a GeoTIFF box (n_<name>.jp2)
# and south-up (positive y resolution) in a GMLJP2 box (s_<name>.jp2; GDAL's
# GeoTIFF box writer drops the sign). expected.txt holds what GDAL reads
# from each: file name, the six numbers of its geotransform, then its WKT on
# one line. Run from anywhere; outputs go beside this script. Needs python3
# and gdal-bin.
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

# name srs x0 y0 xres yres: origin is the upper-left corner; resolutions
# that need all seventeen digits.
mk() {
    local name=$1 srs=$2 x0=$3 y0=$4 xres=$5 yres=$6
    for up in n s; do
        local gt box
        if [ $up = n ]; then
            gt="$x0, $xres, 0, $y0, 0, -$yres"
            box=(-co GMLJP2=NO -co GeoJP2=YES)
        else
            gt="$x0, $xres, 0, $y0, 0, $yres"
            box=(-co GMLJP2=YES -co GeoJP2=NO)
        fi
        cat > "$work/$up.vrt" <<VRT
<VRTDataset rasterXSize="7" rasterYSize="5">
  <SRS>$(gdalsrsinfo -o wkt1 --single-line "$srs" | sed 's/&/\&amp;/g; s/</\&lt;/g; s/"/\&quot;/g')</SRS>
  <GeoTransform>$gt</GeoTransform>
  <VRTRasterBand dataType="Byte" band="1">
    <SimpleSource><SourceFilename>$work/p.pgm</SourceFilename><SourceBand>1</SourceBand></SimpleSource>
  </VRTRasterBand>
</VRTDataset>
VRT
        gdal_translate -q -of JP2OpenJPEG "${box[@]}" -co REVERSIBLE=YES -co QUALITY=100 \
            "$work/$up.vrt" "${up}_$name.jp2"
    done
}
mk 4326 EPSG:4326 10.123 50.987 0.00098360655737705 0.00071428571428571
mk 4258 EPSG:4258 -1.61 52.25 0.00098360655737705 0.00061728395061728
mk 32633 EPSG:32633 500020.3 5300040.7 0.3333333333333333 0.1428571428571428
mk 32733 EPSG:32733 600000.1 7000000.9 2.5 2.5
mk 27700 EPSG:27700 530000.25 180000.75 0.125 0.125
mk 2154 EPSG:2154 650000.1 6860000.3 0.6666666666666666 0.6666666666666666
mk 3035 EPSG:3035 4321000.1 3210000.7 12.5 2.5
mk 3031 EPSG:3031 -250000.5 300000.5 500 500
mk 3413 EPSG:3413 -1200000.3 800000.7 250 333.3333333333333
mk 5070 EPSG:5070 1000000.3 2000000.7 30 30
mk tm "+proj=tmerc +lat_0=10 +lon_0=-3.5 +k=0.9996 +x_0=200000 +y_0=100000 +ellps=GRS80 +units=m +no_defs" \
    200000.1 100600.3 1.1111111111111112 50
rm -f ./*.aux.xml

: > expected.txt
for f in n_*.jp2 s_*.jp2; do
    gdalinfo -json --config GDAL_PAM_ENABLED NO "$f" |
        python3 -c 'import json, sys; d = json.load(sys.stdin); print(sys.argv[1], *(repr(v) for v in d["geoTransform"]), d["coordinateSystem"]["wkt"].replace("\n", " "))' "$f" >> expected.txt
done
