#!/usr/bin/env bash
# Makes the world-file fixture with GDAL (package gdal-bin): a 4 x 3 PNG
# with a rotated and sheared geotransform, written with its world file.
# Keeps only the world file and what GDAL reads from it:
#   gdal_rotated.wld           the world file GDAL wrote
#   gdal_rotated.expected.txt  "geotransform" and GDAL's six coefficients as
#                              gdalinfo reads them back from the PNG and its
#                              world file, then one "pixel" line per pixel
#                              centre: column, row, map x, map y
#                              (gdaltransform of column + 0.5, row + 0.5).
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/rotated.vrt" <<'VRT'
<VRTDataset rasterXSize="4" rasterYSize="3">
  <GeoTransform>440720.25, 30.5, 2.75, 3751320.5, -1.25, -30.25</GeoTransform>
  <VRTRasterBand dataType="Byte" band="1"/>
</VRTDataset>
VRT

gdal_translate -q -of PNG -co WORLDFILE=YES "$work/rotated.vrt" "$work/gdal_rotated.png"
cp "$work/gdal_rotated.wld" gdal_rotated.wld

{
    printf 'geotransform'
    gdalinfo -json "$work/gdal_rotated.png" |
        tr -d '\n ' | sed 's/.*"geoTransform":\[\([^]]*\)\].*/ \1/' | tr ',' ' '
    printf '\n'
    for r in 0 1 2; do
        for c in 0 1 2 3; do
            printf 'pixel %s %s ' "$c" "$r"
            echo "$c.5 $r.5" | gdaltransform "$work/gdal_rotated.png" | awk '{print $1, $2}'
        done
    done
} > gdal_rotated.expected.txt
