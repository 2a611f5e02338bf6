#!/bin/bash
# Makes the JPEG 2000 images that the plug-in's tests serve through the test
# rendering engine: synthetic pictures written by this script, turned into
# reversible JPEG 2000 files with four resolution levels by gdal_translate,
# with a GeoTIFF box where a georeference is given. Run from any folder;
# rewrites the files beside this script.
set -euo pipefail
cd "$(dirname "$0")"
W=120
H=90

python3 - "$W" "$H" <<'PY'
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
def val(b, x, y):
    # Smooth enough to compress, varied enough that a misplaced sample shows.
    return (x * 37 + y * 101 + b * 53 + (x * y) % 17 * 7) % 256
def pnm(name, magic, bands):
    with open(name, 'wb') as f:
        f.write(b'%s\n%d %d\n255\n' % (magic, w, h))
        f.write(bytes(val(b, x, y) for y in range(h) for x in range(w) for b in range(bands)))
pnm('src_grey.pgm', b'P5', 1)
pnm('src_rgb.ppm', b'P6', 3)
PY

jp2() {
  gdal_translate -q -of JP2OpenJPEG -co GMLJP2=NO -co GeoJP2=YES -co REVERSIBLE=YES -co RESOLUTIONS=4 "$@"
}
# RGB in UTM 11N: 5 m pixels from (500000, 4100000).
gdal_translate -q -of GTiff -a_srs EPSG:32611 -a_ullr 500000 4100000 500600 4099550 src_rgb.ppm src.tif
jp2 src.tif rgb.jp2
# Grey in EPSG:4326: 0.01 degree pixels from (10, 50).
gdal_translate -q -of GTiff -a_srs EPSG:4326 -a_ullr 10 50 11.2 49.1 src_grey.pgm src.tif
jp2 src.tif grey.jp2
# Two bands (the RGB picture's red and green), same georeference as rgb.jp2.
gdal_translate -q -of GTiff -b 1 -b 2 -a_srs EPSG:32611 -a_ullr 500000 4100000 500600 4099550 src_rgb.ppm src.tif
jp2 src.tif two.jp2
# RGB without any georeference.
jp2 src_rgb.ppm nogeo.jp2
# The grey picture facing each way, its corners from the catalogue the
# end-to-end test serves: x 100 to 357, y 200 to 329. Lossless, with the
# georeference in a GMLJP2 box (a GeoJP2 box would turn a south-up image
# north-up). orient_r1.pgm: the picture one resolution level down, as
# opj_decompress -r 1 decodes it (the same for all four files).
orient() {
  gdal_translate -q -of GTiff -a_srs EPSG:32611 -a_ullr $2 src_grey.pgm src.tif
  gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES -co GeoJP2=NO -co REVERSIBLE=YES -co QUALITY=100 \
    -co RESOLUTIONS=4 src.tif "$1"
  opj_decompress -quiet -i "$1" -o "src_$1.pgm" -r 1 >/dev/null
  cmp "src_$1.pgm" "src_north_up.jp2.pgm"
}
rm -f src_north_up.jp2.pgm
orient north_up.jp2 "100 329 357 200"
cp src_north_up.jp2.pgm orient_r1.pgm
orient south_up.jp2 "100 200 357 329"
orient east_left.jp2 "357 329 100 200"
orient south_up_east_left.jp2 "357 200 100 329"
rm -f src_* src.tif *.aux.xml
ls -l
