#!/usr/bin/env bash
# Makes the fixtures of the host's geographic-decode tests:
# - grey_101x77.jp2: 8-bit grey, 101 x 77 pixels (odd both ways), whose
#   upper-left corner GDAL reads at (10, 50) in EPSG:4326, 0.01 degrees per
#   pixel; reversible, three resolution levels, a GeoTIFF box only, written
#   by gdal_translate (JP2OpenJPEG) from samples this script computes;
# - grey_101x77_r0.pgm, _r1.pgm, _r2.pgm: that image as
#   `opj_decompress -r 0`, `-r 1` and `-r 2` decode it (101 x 77, 51 x 39,
#   26 x 20).
# Run from anywhere; outputs go beside this script. Needs /usr/bin/python3,
# gdal-bin and libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/src.pgm" 101 77 <<'PY'
import sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# Neighbours differ, so a pixel out of place shows.
data = bytes((x * 37 + y * 101 + (x * y) % 13 * 5) % 256 for y in range(h) for x in range(w))
open(path, 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + data)
PY

gdal_translate -q -of GTiff -a_srs EPSG:4326 -a_ullr 10 50 11.01 49.23 "$work/src.pgm" "$work/src.tif"
gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=YES -co REVERSIBLE=YES -co QUALITY=100 \
    -co RESOLUTIONS=3 "$work/src.tif" grey_101x77.jp2
for r in 0 1 2; do
    opj_decompress -quiet -i grey_101x77.jp2 -o "grey_101x77_r$r.pgm" -r "$r" >/dev/null
done
rm -f ./*.aux.xml
