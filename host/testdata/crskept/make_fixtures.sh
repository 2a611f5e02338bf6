#!/usr/bin/env bash
# Makes the sources of the host's coordinate-system export tests: one small
# 8-bit grey image (7 x 5, lossless JPEG 2000 written by gdal_translate) per
# coordinate system, north-up:
# - utm33_ft.jp2: a GeoTIFF box written by geotifcp whose ProjLinearUnitsGeoKey
#   (foot) overrides the unit of its ProjectedCSTypeGeoKey (32633, metres);
# - epsg_3167.jp2, epsg_3140.jp2: EPSG 3167 (British chain, Sears 1922
#   truncated) and 3140 (link), GeoTIFF box by GDAL;
# - grad_wgs84.jp2: GMLJP2 by GDAL for a geographic CRS named "WGS 84" in
#   grads, its CRS dictionary edited here to say grads (GDAL writes degrees);
# - epsg_3571.jp2 ... epsg_3576.jp2, epsg_9311.jp2: GeoTIFF box by GDAL.
# expected.txt holds GDAL's reading of each: file name, the six numbers of
# its geotransform (upper-left corner), then its WKT on one line. Run from
# anywhere; outputs go beside this script. Needs /usr/bin/python3,
# gdal-bin and geotiff-bin.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3

$py - "$work/p.pgm" <<'PY'
import sys
w, h = 7, 5
data = bytes((x * 37 + y * 11 + x * y) % 256 for y in range(h) for x in range(w))
open(sys.argv[1], 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + data)
PY

jp2() { # source target gml geojp2 [more options]
    local source=$1 target=$2 gml=$3 geojp2=$4
    shift 4
    gdal_translate -q -of JP2OpenJPEG -co GMLJP2="$gml" -co GeoJP2="$geojp2" -co REVERSIBLE=YES -co QUALITY=100 \
        "$@" "$source" "$target"
}

# utm33_ft: the GeoTIFF box holds a one-pixel GeoTIFF whose keys geotifcp
# writes as given; the box goes before the codestream, where GDAL puts it.
gdal_translate -q -of GTiff -srcwin 0 0 1 1 "$work/p.pgm" "$work/one.tif"
cat > "$work/ft.geo" <<'GEO'
Geotiff_Information:
   Version: 1
   Key_Revision: 1.0
   Tagged_Information:
      ModelTiepointTag (2,3):
         0                 0                 0
         1690000           17388000          0
      ModelPixelScaleTag (1,3):
         16                16                0
      End_Of_Tags.
   Keyed_Information:
      GTModelTypeGeoKey (Short,1): ModelTypeProjected
      GTRasterTypeGeoKey (Short,1): RasterPixelIsArea
      GTCitationGeoKey (Ascii,22): "WGS 84 / UTM zone 33N"
      ProjectedCSTypeGeoKey (Short,1): PCS_WGS84_UTM_zone_33N
      ProjLinearUnitsGeoKey (Short,1): Linear_Foot
      End_Of_Keys.
   End_Of_Geotiff.
GEO
geotifcp -g "$work/ft.geo" "$work/one.tif" "$work/box_ft.tif" > /dev/null
jp2 "$work/p.pgm" "$work/plain.jp2" NO NO
$py - "$work/plain.jp2" "$work/box_ft.tif" utm33_ft.jp2 <<'PY'
import struct, sys
source, tiff, target = sys.argv[1:4]
data = open(source, 'rb').read()
body = bytes.fromhex('b14bf8bd083d4b43a5ae8cd7d5a6ce03') + open(tiff, 'rb').read()
box = struct.pack('>I4s', 8 + len(body), b'uuid') + body
at = 0
while data[at + 4:at + 8] != b'jp2c':
    at += struct.unpack('>I', data[at:at + 4])[0]
open(target, 'wb').write(data[:at] + box + data[at:])
PY

# name srs ulx uly lrx lry (corners of the image)
geotiff() {
    jp2 "$work/p.pgm" "$1.jp2" NO YES -a_srs "$2" -a_ullr "$3" "$4" "$5" "$6"
}
geotiff epsg_3167 EPSG:3167 40000 22000 40035 21975
geotiff epsg_3140 EPSG:3140 544000 704000 544035 703975
for epsg in 3571 3572 3573 3574 3575 3576; do
    geotiff epsg_$epsg EPSG:$epsg -250000 300000 -245450 296750
done
geotiff epsg_9311 EPSG:9311 500000 -300000 500350 -300250

# grad_wgs84: GDAL's dictionary says degrees for every geographic CRS; the
# axes' unit is set to grads in its XML box (box lengths rewritten).
grad='GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["grad",0.015707963267949,AUTHORITY["EPSG","9105"]]]'
jp2 "$work/p.pgm" "$work/grad.jp2" YES NO -a_srs "$grad" -a_ullr 16.7 53.3 16.77 53.25
$py - "$work/grad.jp2" grad_wgs84.jp2 <<'PY'
import struct, sys
source, target = sys.argv[1:3]
old = b'gml:uom="urn:ogc:def:uom:EPSG::9102"'
new = b'gml:uom="urn:ogc:def:uom:EPSG::9105"'
def boxes(data):
    at, out = 0, []
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        length = length or len(data) - at
        out.append((kind, data[at + 8:at + length]))
        at += length
    return out
def rebuild(data, edited):
    out = b''
    for kind, body in boxes(data):
        if kind == b'asoc':
            body = rebuild(body, edited)
        elif kind == b'xml ' and b'<gml:Dictionary' in body:
            assert body.count(old) == 2
            body = body.replace(old, new)
            edited.append(kind)
        out += struct.pack('>I4s', 8 + len(body), kind) + body
    return out
edited = []
result = rebuild(open(source, 'rb').read(), edited)
assert edited
open(target, 'wb').write(result)
PY
rm -f ./*.aux.xml

: > expected.txt
for f in utm33_ft epsg_3167 epsg_3140 grad_wgs84 epsg_3571 epsg_3572 epsg_3573 epsg_3574 epsg_3575 epsg_3576 \
    epsg_9311; do
    gdalinfo -json --config GDAL_PAM_ENABLED NO "$f.jp2" |
        $py -c 'import json, sys; d = json.load(sys.stdin); print(sys.argv[1], *(repr(v) for v in d["geoTransform"]), d["coordinateSystem"]["wkt"].replace("\n", " "))' "$f" >> expected.txt
done
