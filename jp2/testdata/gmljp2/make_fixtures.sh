#!/usr/bin/env bash
# Makes the GMLJP2 fixtures of the jp2 tests: small images written by GDAL
# with GMLJP2 georeferencing, the georeference GDAL reads back from each
# (expected.txt), and a JPX file with two codestreams and two coverages
# assembled from opj_compress codestreams (variants in the coverages).
# Run from anywhere; outputs go beside this script. Needs python3,
# gdal-bin and libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# GeoTIFFs 8 x 6 pixels, one band, in four CRSs; rotated grids are not
# written by GDAL's GMLJP2 writer, so the transforms are north-up.
mk() { # name srs ulx uly lrx lry
    gdal_create -q -of GTiff -outsize 8 6 -bands 1 -ot Byte -burn 7 -a_srs "$2" -a_ullr "$3" "$4" "$5" "$6" "$work/$1.tif"
}
mk epsg32610 EPSG:32610 500000 4200000 500240 4199820
mk epsg4326 EPSG:4326 10 50 10.8 49.4
mk epsg2154 EPSG:2154 650000 6860000 650080 6859940
mk custom_tm "+proj=tmerc +lat_0=10 +lon_0=-3.5 +k=0.9996 +x_0=200000 +y_0=100000 +ellps=GRS80 +units=m +no_defs" \
    200000 100600 200400 100300
for n in epsg32610 epsg4326 epsg2154 custom_tm; do
    gdal_translate -q -of JP2OpenJPEG -co GMLJP2=YES -co GeoJP2=NO -co REVERSIBLE=YES "$work/$n.tif" "$n.jp2"
done
gdal_translate -q -of JP2OpenJPEG -co GMLJP2V2_DEF=YES -co GeoJP2=NO -co REVERSIBLE=YES "$work/epsg32610.tif" v2.jp2
rm -f ./*.aux.xml

# What GDAL reads from the GMLJP2 boxes alone: name, the six numbers of its
# geotransform (upper-left corner), then its WKT on one line.
: > expected.txt
for n in epsg32610 epsg4326 epsg2154 custom_tm; do
    gdalinfo -json --config GDAL_GEOREF_SOURCES GMLJP2 --config GDAL_PAM_ENABLED NO "$n.jp2" |
        python3 -c 'import json, sys; d = json.load(sys.stdin); print(sys.argv[1], *d["geoTransform"], d["coordinateSystem"]["wkt"].replace("\n", " "))' "$n" >> expected.txt
done

# Two codestreams of different sizes in one JPX file, with a root instance
# written by hand: variants with both coverages, only codestream 1 covered,
# and the coverages in reverse order.
python3 - "$work" <<'PY'
import sys
out = sys.argv[1]
open(f'{out}/a.pgm', 'wb').write(b'P5\n8 6\n255\n' + bytes((x * 17) % 256 for x in range(48)))
open(f'{out}/b.pgm', 'wb').write(b'P5\n5 4\n255\n' + bytes((x * 29) % 256 for x in range(20)))
PY
opj_compress -n 2 -i "$work/a.pgm" -o "$work/a.j2k" > /dev/null
opj_compress -n 2 -i "$work/b.pgm" -o "$work/b.j2k" > /dev/null
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
def box(t, payload):
    return struct.pack('>I', 8 + len(payload)) + t + payload
def coverage(index, x, y, res, width, height):
    return f'''  <gml:featureMember>
    <gml:FeatureCollection>
      <gml:featureMember>
        <gml:RectifiedGridCoverage dimension="2">
          <gml:rectifiedGridDomain>
            <gml:RectifiedGrid dimension="2">
              <gml:limits><gml:GridEnvelope><gml:low>0 0</gml:low><gml:high>{width - 1} {height - 1}</gml:high></gml:GridEnvelope></gml:limits>
              <gml:axisName>x</gml:axisName>
              <gml:axisName>y</gml:axisName>
              <gml:origin><gml:Point srsName="urn:ogc:def:crs:EPSG::32633"><gml:pos>{x} {y}</gml:pos></gml:Point></gml:origin>
              <gml:offsetVector>{res} 0</gml:offsetVector>
              <gml:offsetVector>0 -{res}</gml:offsetVector>
            </gml:RectifiedGrid>
          </gml:rectifiedGridDomain>
          <gml:rangeSet><gml:File><gml:rangeParameters/><gml:fileName>gmljp2://codestream/{index}</gml:fileName><gml:fileStructure>Record Interleaved</gml:fileStructure></gml:File></gml:rangeSet>
        </gml:RectifiedGridCoverage>
      </gml:featureMember>
    </gml:FeatureCollection>
  </gml:featureMember>
'''
def root(members):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<gml:FeatureCollection xmlns:gml="http://www.opengis.net/gml">\n'
            + ''.join(members) + '</gml:FeatureCollection>\n').encode()
c0 = coverage(0, 440000.5, 3750000.5, 1, 8, 6)
c1 = coverage(1, 500002, 4000002, 4, 5, 4)
a = open(f'{work}/a.j2k', 'rb').read()
b = open(f'{work}/b.j2k', 'rb').read()
def jpx(name, members):
    gml = box(b'asoc', box(b'lbl ', b'gml.data') +
              box(b'asoc', box(b'lbl ', b'gml.root-instance') + box(b'xml ', root(members))))
    head = (box(b'jP  ', b'\r\n\x87\n') + box(b'ftyp', b'jpx \0\0\0\0jpx jp2 ') +
            box(b'jp2h', box(b'ihdr', struct.pack('>IIHBBBB', 6, 8, 1, 7, 7, 0, 0)) +
                box(b'colr', b'\1\0\0' + struct.pack('>I', 17))))
    open(name, 'wb').write(head + gml + box(b'jp2c', a) + box(b'jp2c', b))
jpx('two_codestreams.jpx', [c0, c1])
jpx('two_codestreams_only1.jpx', [c1])
jpx('two_codestreams_reversed.jpx', [c1, c0])
PY
