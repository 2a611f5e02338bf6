#!/usr/bin/env bash
# Makes the GeoTIFF fixtures with GDAL (package gdal-bin) and python3 (to
# read gdalinfo's JSON and cut a box out of a JP2 file):
#   geotiff_<name>.tif           small GeoTIFFs written by gdal_create or
#                                gdal_translate
#   geojp2_payload.tif           the one-pixel GeoTIFF that GDAL puts in the
#                                GeoTIFF-in-JP2 uuid box (box header and uuid
#                                removed), from a JP2 written with GeoJP2=YES
#   <fixture>.expected.txt       what gdalinfo reports for the file (for the
#                                payload: for its JP2 file): a line
#                                "geotransform" and the six coefficients, and a
#                                line "wkt" and the coordinate system's WKT
#   utm11.wkt                    gdalsrsinfo's WKT of EPSG:32611
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected() { # file-gdal-reads output
    gdalinfo -json "$1" | python3 -c '
import json, sys
info = json.load(sys.stdin)
print("geotransform " + " ".join(repr(float(v)) for v in info["geoTransform"]))
print("wkt " + info["coordinateSystem"]["wkt"].replace("\n", ""))
' > "$2"
}

make() { # name, then gdal_create options
    local name=$1
    shift
    gdal_create -q -of GTiff -outsize 3 2 -bands 1 "$@" "geotiff_$name.tif"
    expected "geotiff_$name.tif" "geotiff_$name.expected.txt"
}

make utm_le -a_srs EPSG:32611 -a_ullr 500000 4100060 500090 4100000 -co ENDIANNESS=LITTLE
make utm_be -a_srs EPSG:32611 -a_ullr 500000 4100060 500090 4100000 -co ENDIANNESS=BIG
make utm_bigtiff -a_srs EPSG:32611 -a_ullr 500000 4100060 500090 4100000 -co BIGTIFF=YES
make utm_bigtiff_be -a_srs EPSG:32611 -a_ullr 500000 4100060 500090 4100000 -co BIGTIFF=YES -co ENDIANNESS=BIG
make point -a_srs EPSG:32633 -a_ullr 399960.5 5000040.25 400050.5 5000000.25 -mo AREA_OR_POINT=Point
make geographic -a_srs EPSG:4326 -a_ullr -117.25 34.5 -117.1 34.4
make userproj -a_srs "+proj=tmerc +lat_0=12.5 +lon_0=-71.25 +k=0.9995 +x_0=250000 +y_0=-100 +ellps=intl +units=m +no_defs" \
    -a_ullr 1000 2000 1090 1940

# A rotated geotransform: GDAL writes ModelTransformationTag.
cat > "$work/rotated.vrt" <<'VRT'
<VRTDataset rasterXSize="3" rasterYSize="2">
  <SRS>EPSG:32611</SRS>
  <GeoTransform>440720.25, 30.5, 2.75, 3751320.5, -1.25, -30.25</GeoTransform>
  <VRTRasterBand dataType="Byte" band="1"/>
</VRTDataset>
VRT
gdal_translate -q -of GTiff "$work/rotated.vrt" geotiff_rotated.tif
expected geotiff_rotated.tif geotiff_rotated.expected.txt

# GeoJP2: the uuid box's payload.
gdal_create -q -of GTiff -outsize 4 4 -bands 1 -a_srs EPSG:32611 -a_ullr 500000 4100120 500120 4100000 "$work/src.tif"
gdal_translate -q -of JP2OpenJPEG -co GeoJP2=YES -co GMLJP2=NO "$work/src.tif" "$work/geojp2.jp2"
expected "$work/geojp2.jp2" geojp2_payload.expected.txt
python3 - "$work/geojp2.jp2" geojp2_payload.tif <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
uuid = bytes.fromhex("b14bf8bd083d4b43a5ae8cd7d5a6ce03")
at = 0
while at + 8 <= len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    header = 8
    if length == 1:
        length = struct.unpack(">Q", data[at + 8:at + 16])[0]
        header = 16
    elif length == 0:
        length = len(data) - at
    if kind == b"uuid" and data[at + header:at + header + 16] == uuid:
        open(sys.argv[2], "wb").write(data[at + header + 16:at + length])
        break
    at += length
else:
    sys.exit("no GeoTIFF uuid box")
PY

gdalsrsinfo -o wkt1 EPSG:32611 | sed '/^$/d' > utm11.wkt
