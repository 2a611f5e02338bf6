#!/usr/bin/env python3
"""Writes the XML boxes of a JPEG 2000 file's "gml.data" association to
files named after their labels: extract_jp2_xml.py FILE.jp2 PREFIX"""
import struct
import sys


def boxes(data, start, end):
    pos = start
    while pos + 8 <= end:
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if length == 1:
            length = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        elif length == 0:
            length = end - pos
        yield kind, pos + header, pos + length
        pos += length


def label_of(data, box):
    # GDAL ends its labels with a NUL.
    return data[box[1]:box[2]].rstrip(b"\0")


def main():
    data = open(sys.argv[1], "rb").read()
    prefix = sys.argv[2]
    for kind, start, end in boxes(data, 0, len(data)):
        if kind != b"asoc":
            continue
        children = list(boxes(data, start, end))
        if not children or children[0][0] != b"lbl " or label_of(data, children[0]) != b"gml.data":
            continue
        for ckind, cstart, cend in children[1:]:
            if ckind != b"asoc":
                continue
            inner = list(boxes(data, cstart, cend))
            label = label_of(data, inner[0]).decode("ascii")
            for ikind, istart, iend in inner[1:]:
                if ikind == b"xml ":
                    with open(prefix + label + ".xml", "wb") as f:
                        f.write(data[istart:iend])


main()
