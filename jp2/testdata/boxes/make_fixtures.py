#!/usr/bin/env python3
"""Makes the box and XML cost fixtures of the jp2 tests from the 8 x 6 GMLJP2
image ../gmljp2/epsg4326.jp2. Run from anywhere; outputs go beside this
script. The large variants (millions of boxes, boxes of hundreds of MiB or
above 4 GiB) are not committed: the tests write them into a temporary
folder as they run.

  assoc_600k_empty.jp2  the image plus a top-level association holding
                        600 KB of empty association boxes (76,800)
  gml_quadratic.jp2     the image whose root instance (300 KB) declares a
                        10,000-character entity and refers to it 96,000
                        times: almost 1 GB of text once expanded
  gml_small_refs.jp2    the image whose root instance (300 KB) refers
                        100,000 times to a one-character entity
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
BASE = os.path.join(HERE, '..', 'gmljp2', 'epsg4326.jp2')


def box(kind, payload):
    return struct.pack('>I', 8 + len(payload)) + kind + payload


def top_level_boxes(data):
    boxes, at = [], 0
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        boxes.append((kind, data[at:at + length]))
        at += length
    return boxes


def gml_data(root_instance):
    member = box(b'asoc', box(b'lbl ', b'gml.root-instance') + box(b'xml ', root_instance))
    return box(b'asoc', box(b'lbl ', b'gml.data') + member)


def with_root_instance(boxes, xml):
    out = b''
    for kind, raw in boxes:
        out += gml_data(xml) if kind == b'asoc' else raw
    return out


def root_instance(declarations, text):
    return (('<?xml version="1.0" encoding="UTF-8"?>\n'
             '<!DOCTYPE gml:FeatureCollection [\n' + declarations + ']>\n'
             '<gml:FeatureCollection xmlns:gml="http://www.opengis.net/gml">'
             '<gml:description>' + text + '</gml:description>'
             '</gml:FeatureCollection>\n').encode())


def main():
    boxes = top_level_boxes(open(BASE, 'rb').read())
    image = b''.join(raw for _, raw in boxes)

    empty = box(b'asoc', box(b'asoc', b'') * 76800)
    open(os.path.join(HERE, 'assoc_600k_empty.jp2'), 'wb').write(image + empty)

    quadratic = root_instance('<!ENTITY e "' + 'x' * 10000 + '">\n', '&e;' * 96000)
    open(os.path.join(HERE, 'gml_quadratic.jp2'), 'wb').write(with_root_instance(boxes, quadratic))

    small = root_instance('<!ENTITY e "x">\n', '&e;' * 100000)
    open(os.path.join(HERE, 'gml_small_refs.jp2'), 'wb').write(with_root_instance(boxes, small))


if __name__ == '__main__':
    main()
