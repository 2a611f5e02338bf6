#!/usr/bin/env bash
# Makes the two-box fixtures: small GeoTIFFs in CRSs without an EPSG code,
# written as JP2 by GDAL with its default options, so with a GMLJP2 box and
# a GeoTIFF box each. The GML names the CRS through a dictionary that does
# not give it, while the GeoTIFF box does:
# - batch_<name>.jp2 were translated one after the other in one process, as
#   a batch converter does. GDAL numbers dictionary ids per process and the
#   coverage always names the first, so after the first file of a process
#   the coverage names an id its dictionary does not hold (a throwaway file
#   goes first).
# - single_<name>.jp2 were written by gdal_translate alone: the id is found,
#   but the conversion there has no parameters (GDAL's GML writer knows
#   transverse Mercator only).
# both_32634.jp2 is a default-options file in EPSG:32633 whose GML is
# rewritten to name EPSG:32634 at another origin: each box gives a CRS,
# and they differ.
# expected.txt holds what GDAL reads from the batch_ and single_ files (its
# default sources, the GeoTIFF box first); gml.expected.txt what it reads
# from the GMLJP2 boxes alone of every file. Each line: file name, the six
# numbers of the geotransform, then the WKT on one line (NONE for no CRS).
# Run from anywhere; outputs go beside this script. Needs gdal-bin and
# python3-gdal (for /usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lcc="+proj=lcc +lat_0=45.5 +lon_0=-100 +lat_1=30 +lat_2=60 +x_0=100000 +y_0=200000 +ellps=GRS80 +units=m +no_defs"
tm_usft="+proj=tmerc +lat_0=31 +lon_0=-106.25 +k=0.9999 +x_0=500000.00001016 +y_0=0 +ellps=GRS80 +units=us-ft +no_defs"
stere="+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=0 +y_0=0 +a=6378273 +b=6356889.449 +units=m +no_defs"
utm_intl="+proj=utm +zone=31 +ellps=intl +units=m +no_defs"
ferro="+proj=longlat +ellps=bessel +pm=ferro +no_defs"
# Hotine oblique Mercator, variant B (false origin at the projection centre).
omerc_b="+proj=omerc +lat_0=4 +lonc=115 +alpha=53.31582047222222 +gamma=53.13010236111111 +k=0.99984 \
+x_0=590476.87 +y_0=442857.65 +ellps=evrst69 +units=m +no_defs"

# name|proj|geotransform (upper-left corner; steps that need all seventeen
# digits), one per line.
cases="lcc|$lcc|1000000.3,0.3333333333333333,0,2000000.7,0,-0.1428571428571428
tm_usft|$tm_usft|1640000.1,2.5,0,3280000.9,0,-2.5
stere|$stere|-250000.5,500,0,300000.5,0,-333.3333333333333
utm_intl|$utm_intl|500020.3,0.6666666666666666,0,5300040.7,0,-0.6666666666666666
ferro|$ferro|30.123,0.00098360655737705,0,48.987,0,-0.00071428571428571
omerc_b|$omerc_b|590000.1,12.5,0,442000.7,0,-12.5"

/usr/bin/python3 - "$work" "$cases" <<'PY'
import sys
from osgeo import gdal, osr
gdal.UseExceptions()
gdal.PushErrorHandler("CPLQuietErrorHandler")  # "Unhandled projection method"
work, cases = sys.argv[1], sys.argv[2]

def tiff(path, proj, gt):
    srs = osr.SpatialReference()
    srs.ImportFromProj4(proj)
    ds = gdal.GetDriverByName('GTiff').Create(path, 7, 5, 1, gdal.GDT_Byte)
    ds.SetProjection(srs.ExportToWkt())
    ds.SetGeoTransform(gt)
    ds.GetRasterBand(1).WriteRaster(0, 0, 7, 5, bytes((x * 37 + y * 11 + x * y) % 256 for y in range(5) for x in range(7)))
    ds = None

rows = [line.split('|') for line in cases.splitlines()]
for name, proj, gt in rows:
    tiff(f'{work}/{name}.tif', proj, [float(v) for v in gt.split(',')])
gdal.Translate(f'{work}/throwaway.jp2', f'{work}/{rows[0][0]}.tif', format='JP2OpenJPEG')
for name, _, _ in rows:
    gdal.Translate(f'batch_{name}.jp2', f'{work}/{name}.tif', format='JP2OpenJPEG')
PY

for name in lcc stere omerc_b; do
    gdal_translate -q -of JP2OpenJPEG "$work/$name.tif" "single_$name.jp2" 2> /dev/null
done

# rewrite SOURCE TARGET OLD=>NEW...: a copy whose XML boxes have each OLD
# text replaced by NEW, box lengths made anew.
rewrite() {
    /usr/bin/python3 - "$@" <<'PY'
import struct, sys
source, target, edits = sys.argv[1], sys.argv[2], [e.split('=>') for e in sys.argv[3:]]
def boxes(data):
    at = 0
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        length = length or len(data) - at
        yield kind, data[at + 8:at + length]
        at += length
def rebuild(data):
    out = b''
    for kind, payload in boxes(data):
        if kind == b'asoc':
            payload = rebuild(payload)
        elif kind == b'xml ':
            text = payload.decode()
            for old, new in edits:
                if old not in text and 'gml:FeatureCollection' in text:
                    sys.exit(f'{source}: no {old!r}')
                text = text.replace(old, new)
            payload = text.encode()
        out += struct.pack('>I4s', 8 + len(payload), kind) + payload
    return out
open(target, 'wb').write(rebuild(open(source, 'rb').read()))
PY
}
gdal_create -q -of GTiff -outsize 7 5 -bands 1 -ot Byte -burn 7 -a_srs EPSG:32633 \
    -a_ullr 500000 5300000 500070 5299950 "$work/32633.tif"
gdal_translate -q -of JP2OpenJPEG "$work/32633.tif" "$work/32633.jp2"
rewrite "$work/32633.jp2" both_32634.jp2 "EPSG::32633=>EPSG::32634" "500005 5299995=>400005 5199995"
rm -f ./*.aux.xml

# reading SOURCES FILE...: one line per file.
reading() {
    local sources=$1
    shift
    for f in "$@"; do
        gdalinfo -json --config GDAL_GEOREF_SOURCES "$sources" --config GDAL_PAM_ENABLED NO "$f" 2> /dev/null |
            /usr/bin/python3 -c '
import json, sys
d = json.load(sys.stdin)
wkt = d.get("coordinateSystem", {}).get("wkt", "")
print(sys.argv[1], *(repr(v) for v in d["geoTransform"]), wkt.replace("\n", " ") if wkt else "NONE")' "$f"
    done
}
reading PAM,INTERNAL,WORLDFILE batch_*.jp2 single_*.jp2 > expected.txt
reading GMLJP2 batch_*.jp2 single_*.jp2 both_*.jp2 > gml.expected.txt
