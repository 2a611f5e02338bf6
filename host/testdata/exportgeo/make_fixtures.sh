#!/usr/bin/env bash
# Makes the sources of the host's georeferenced export tests, written by
# GDAL (JP2OpenJPEG, lossless, three resolution levels) from samples this
# script computes:
# - turned_37x23.jp2, turned_40x24.jp2, turned_38x21.jp2: 8-bit grey,
#   odd, even and mixed sizes, north-up, georeference in a GeoTIFF box;
# - rotated_gml.jp2: 8-bit grey 37 x 23 whose grid is rotated, georeference
#   in GMLJP2 offset vectors only (GDAL 3.6 writes the two rotation terms
#   there swapped; read either way the grid is rotated);
# - rotated_wld.jp2 with rotated_wld.j2w: the same samples without
#   georeference of its own, and a world file with rotation terms.
# (A rotated GeoTIFF box is ../../../jp2/testdata/geojp2_rotated.jp2.)
# Run from anywhere; outputs go beside this script. Needs /usr/bin/python3
# and gdal-bin.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pattern() { # file width height
    /usr/bin/python3 - "$@" <<'PY'
import sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = bytes((x * 37 + y * 11 + x * y) % 256 for y in range(h) for x in range(w))
open(path, 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + data)
PY
}

jp2() { # source target gml geojp2
    gdal_translate -q -of JP2OpenJPEG -co GMLJP2="$3" -co GeoJP2="$4" -co REVERSIBLE=YES -co QUALITY=100 \
        -co RESOLUTIONS=3 "$1" "$2"
}

for size in 37x23 40x24 38x21; do
    w=${size%x*}
    h=${size#*x}
    pattern "$work/$size.pgm" "$w" "$h"
    gdal_translate -q -of VRT -a_srs EPSG:32633 -a_ullr 500000 5300000 $((500000 + 2 * w)) $((5300000 - 2 * h)) \
        "$work/$size.pgm" "$work/$size.vrt"
    jp2 "$work/$size.vrt" "turned_$size.jp2" NO YES
done

# A grid turned by a few degrees: x = 500000 + 2 col + 0.5 row,
# y = 5300000 + 0.25 col - 2 row (corner of the upper-left pixel).
pattern "$work/r.pgm" 37 23
gdal_translate -q -of VRT "$work/r.pgm" "$work/r.vrt"
sed -i 's|<VRTDataset \([^>]*\)>|<VRTDataset \1><SRS>EPSG:32633</SRS><GeoTransform>500000, 2, 0.5, 5300000, 0.25, -2</GeoTransform>|' \
    "$work/r.vrt"
jp2 "$work/r.vrt" rotated_gml.jp2 YES NO
jp2 "$work/r.pgm" rotated_wld.jp2 NO NO
# A world file names the centre of the upper-left pixel: A D B E C F.
printf '2\n0.25\n0.5\n-2\n500001.25\n5299999.125\n' > rotated_wld.j2w
rm -f ./*.aux.xml
