#!/usr/bin/env bash
# Makes the srsName fixtures: GMLJP2 files written by GDAL (EPSG 4326 and
# 3035, whose EPSG axis order is latitude/longitude and northing/easting,
# EPSG 32633, a custom geographic CRS and a custom Lambert conformal conic
# kept in a CRS dictionary) and copies whose root instance is rewritten to
# name the CRS in each srsName form, with positions in the order that form
# is read in. Copies with rotated and turned offset vectors and with a grid
# envelope that does not fit the codestream are made the same way.
# expected.txt holds what gdalinfo reads from each file's GMLJP2 boxes:
# name, the six numbers of its geotransform (upper-left corner), then its
# WKT on one line, or NONE when it reads no CRS (- for no geotransform).
# Run from anywhere; outputs go beside this script. Needs python3 and
# gdal-bin.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mk() { # name srs ulx uly lrx lry
    gdal_create -q -of GTiff -outsize 8 6 -bands 1 -ot Byte -burn 7 -a_srs "$2" -a_ullr "$3" "$4" "$5" "$6" "$work/$1.tif"
    gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES -co GeoJP2=NO -co REVERSIBLE=YES "$work/$1.tif" "$work/$1.jp2"
}
mk 4326 EPSG:4326 2 49 2.8 48.4
mk 3035 EPSG:3035 4000000 3000000 4000800 2999400
mk 32633 EPSG:32633 500000 4200000 500240 4199820
mk lonlat "+proj=longlat +ellps=WGS84 +no_defs" 2 49 2.8 48.4
mk lcc "+proj=lcc +lat_1=45 +lat_2=50 +lat_0=40 +lon_0=5 +x_0=600000 +y_0=200000 +ellps=GRS80 +units=m +no_defs" \
    600000 200600 600800 200000

# rewrite SOURCE TARGET OLD=>NEW...: a copy whose XML boxes have each OLD
# text replaced by NEW, box lengths made anew.
rewrite() {
    python3 - "$@" <<'PY'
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

u4326=urn:ogc:def:crs:EPSG::4326
cp "$work/4326.jp2" urn_4326.jp2
rewrite "$work/4326.jp2" urnv_4326.jp2 "$u4326=>urn:ogc:def:crs:EPSG:6.6:4326"
rewrite "$work/4326.jp2" url_4326.jp2 "$u4326=>http://www.opengis.net/def/crs/EPSG/0/4326"
rewrite "$work/4326.jp2" xurn_4326.jp2 "$u4326=>urn:x-ogc:def:crs:EPSG::4326"
lonlat=("48.95 2.05=>2.05 48.95" ">0 0.1<=>>0.1 0<" ">-0.1 0<=>>0 -0.1<")
rewrite "$work/4326.jp2" short_4326.jp2 "$u4326=>EPSG:4326" "${lonlat[@]}"
rewrite "$work/4326.jp2" lower_4326.jp2 "$u4326=>epsg:4326" "${lonlat[@]}"
# The short form with latitude/longitude positions: a turned grid.
rewrite "$work/4326.jp2" short_latlon_4326.jp2 "$u4326=>EPSG:4326"
# Axis names east then north keep the URN's positions in x/y order.
rewrite "$work/4326.jp2" axes_4326.jp2 "${lonlat[@]}" ">x</gml:axisName>=>>Long</gml:axisName>" \
    ">y</gml:axisName>=>>Lat</gml:axisName>"

u3035=urn:ogc:def:crs:EPSG::3035
cp "$work/3035.jp2" urn_3035.jp2
rewrite "$work/3035.jp2" urnv_3035.jp2 "$u3035=>urn:ogc:def:crs:EPSG:9.8.15:3035"
rewrite "$work/3035.jp2" url_3035.jp2 "$u3035=>http://www.opengis.net/def/crs/EPSG/0/3035"
rewrite "$work/3035.jp2" short_3035.jp2 "$u3035=>EPSG:3035" "2999950 4000050=>4000050 2999950" \
    ">0 100<=>>100 0<" ">-100 0<=>>0 -100<"

u32633=urn:ogc:def:crs:EPSG::32633
cp "$work/32633.jp2" urn_32633.jp2
rewrite "$work/32633.jp2" short_32633.jp2 "$u32633=>EPSG:32633"
rewrite "$work/32633.jp2" url_32633.jp2 "$u32633=>http://www.opengis.net/def/crs/EPSG/0/32633"
# Rotated: steps of 30 along a column and 6 across; turned by a quarter.
rewrite "$work/32633.jp2" rotated_32633.jp2 ">30 0<=>>30 6<" ">0 -30<=>>6 -30<"
rewrite "$work/32633.jp2" turned_32633.jp2 ">30 0<=>>first<" ">0 -30<=>>-30 0<" ">first<=>>0 -30<"

# Dictionary references (gmljp2://xml/CRSDictionary.gml#...): a custom
# geographic CRS, and a Lambert conformal conic whose conversion names its
# method and no parameters (GDAL reads no CRS from it).
cp "$work/lonlat.jp2" dict_lonlat.jp2
cp "$work/lcc.jp2" dict_lcc.jp2

# Grid envelopes that do not fit the 8 x 6 codestream; GDAL reads them
# anyway, they are refused here.
rewrite "$work/32633.jp2" envelope_large_32633.jp2 "<gml:high>7 5<=><gml:high>9223372036854775807 5<"
rewrite "$work/32633.jp2" envelope_low_32633.jp2 "<gml:low>0 0<=><gml:low>-9223372036854775808 0<"
rewrite "$work/32633.jp2" envelope_shifted_32633.jp2 "<gml:low>0 0<=><gml:low>1 0<"
rm -f ./*.aux.xml

: > expected.txt
for f in *.jp2; do
    n=${f%.jp2}
    gdalinfo -json --config GDAL_GEOREF_SOURCES GMLJP2 --config GDAL_PAM_ENABLED NO "$f" 2>/dev/null |
        python3 -c '
import json, sys
d = json.load(sys.stdin)
gt = d.get("geoTransform")
wkt = d.get("coordinateSystem", {}).get("wkt", "")
print(sys.argv[1], *(gt if gt else ["-"] * 6), wkt.replace("\n", " ") if wkt else "NONE")' "$n" >> expected.txt
done
