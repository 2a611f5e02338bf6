#!/usr/bin/env bash
# Makes the sources of the host's tests of coordinate systems by layout:
# 8-bit grey 37 x 23, lossless, three resolution levels, written by GDAL
# (JP2OpenJPEG) from samples this script computes, each CRS once with its
# georeference in the GMLJP2 box alone (*_gml.jp2: GMLJP2=YES GeoJP2=NO)
# and once in the GeoTIFF box alone (*_geo.jp2: GMLJP2=NO GeoJP2=YES):
# - utm33_*.jp2 (EPSG 32633) and wgs84_gml.jp2 (EPSG 4326), each with a
#   world file beside it that places the grid elsewhere than the file does;
# - epsg3857_*, epsg5514_*: Web Mercator and Krovak East North by code;
# - epsg32632_5941_*: the compound CRS UTM 32N + NN2000 height (GDAL
#   writes its horizontal code into GMLJP2, the whole CRS into GeoTIFF keys);
# - webmerc_geo.jp2, krovak_geo.jp2: the same projections from PROJ strings,
#   without an EPSG code (user-defined GeoTIFF keys).
# Run from anywhere; outputs go beside this script. Needs /usr/bin/python3
# and gdal-bin.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/p.pgm" <<'PY'
import sys
w, h = 37, 23
data = bytes((x * 37 + y * 11 + x * y) % 256 for y in range(h) for x in range(w))
open(sys.argv[1], 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + data)
PY

# name srs ulx uly step layouts: the grid's upper-left corner and its step.
make() {
    local name=$1 srs=$2 ulx=$3 uly=$4 step=$5 layouts=$6
    local lrx lry
    lrx=$(/usr/bin/python3 -c "print(repr($ulx + 37 * $step))")
    lry=$(/usr/bin/python3 -c "print(repr($uly - 23 * $step))")
    gdal_translate -q -of VRT -a_srs "$srs" -a_ullr "$ulx" "$uly" "$lrx" "$lry" "$work/p.pgm" "$work/$name.vrt"
    for layout in $layouts; do
        local gml=NO geojp2=NO
        [ "$layout" = gml ] && gml=YES
        [ "$layout" = geo ] && geojp2=YES
        gdal_translate -q -of JP2OpenJPEG -co GMLJP2=$gml -co GeoJP2=$geojp2 -co REVERSIBLE=YES -co QUALITY=100 \
            -co RESOLUTIONS=3 "$work/$name.vrt" "${name}_$layout.jp2"
    done
}

make utm33 EPSG:32633 500000 5300000 2 "gml geo"
make wgs84 EPSG:4326 15 47 0.001 gml
make epsg3857 EPSG:3857 1000000 6000000 2 "gml geo"
make epsg5514 EPSG:5514 -700000 -1100000 2 "gml geo"
make epsg32632_5941 EPSG:32632+5941 500000 5300000 2 "gml geo"
make webmerc "+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null +wktext +no_defs" \
    1000000 6000000 2 geo
make krovak "+proj=krovak +lat_0=49.5 +lon_0=24.8333333333333 +alpha=30.2881397527778 +k=0.9999 +x_0=0 +y_0=0 +ellps=bessel +units=m +no_defs" \
    -700000 -1100000 2 geo

# World files name the centre of the upper-left pixel: A D B E C F. Steps
# of 4 m from (600000, 5200000), and of 0.002 degrees from (16, 48).
printf '4\n0\n0\n-4\n600002\n5199998\n' > utm33_gml.j2w
cp utm33_gml.j2w utm33_geo.j2w
printf '0.002\n0\n0\n-0.002\n16.001\n47.999\n' > wgs84_gml.j2w
rm -f ./*.aux.xml
