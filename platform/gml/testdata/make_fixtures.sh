#!/usr/bin/env bash
# Makes the GML fixtures: the GML boxes of two JPEG 2000 files that GDAL
# wrote with GMLJP2 georeferencing (EPSG 32610, and a custom transverse
# Mercator that GDAL describes in a CRS dictionary), and GDAL's GML form of
# EPSG 32610. Needs gdal-bin and python3. Run from this folder.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

gdal_create -q -of GTiff -outsize 8 8 -bands 1 -burn 7 -a_srs EPSG:32610 \
  -a_ullr 500000 4100080 500080 4100000 "$tmp/utm.tif"
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES "$tmp/utm.tif" "$tmp/utm.jp2"
python3 extract_jp2_xml.py "$tmp/utm.jp2" epsg32610_

gdal_create -q -of GTiff -outsize 8 8 -bands 1 -burn 7 \
  -a_srs "+proj=tmerc +lat_0=10 +lon_0=-100 +k=0.9995 +x_0=200000 +y_0=50000 +datum=WGS84 +units=m +no_defs" \
  -a_ullr 200000 50080 200080 50000 "$tmp/tm.tif"
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES "$tmp/tm.tif" "$tmp/tm.jp2"
python3 extract_jp2_xml.py "$tmp/tm.jp2" custom_tm_

gdalsrsinfo -o xml EPSG:32610 > epsg32610_exportToXML.xml
