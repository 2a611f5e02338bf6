#!/usr/bin/env python3
"""Builds the starting corpus of one fuzz target from the project's test data.

usage: seeds.py TARGET OUT_DIR DATA_DIR...

Every file under the data folders is looked at: JP2-family files and raw
codestreams seed the box, codestream and GMLJP2 targets; the payloads of
their classical-metadata and GeoTIFF UUID boxes seed those two targets; XML
files seed the catalogue target. Files over 1 MiB are skipped.
"""
import hashlib
import os
import struct
import sys

CLASSICAL_ID = bytes([0xA3, 0x59, 0x96, 0x99, 0x18, 0x15, 0xEC, 0x4F,
                      0x82, 0x7E, 0x94, 0x56, 0x00, 0xE7, 0x19, 0xB7])
GEOTIFF_ID = bytes([0xB1, 0x4B, 0xF8, 0xBD, 0x08, 0x3D, 0x4B, 0x43,
                    0xA5, 0xAE, 0x8C, 0xD7, 0xD5, 0xA6, 0xCE, 0x03])
JP2_SIGNATURE = b"\x00\x00\x00\x0cjP  \r\n\x87\n"
SOC_SIZ = b"\xff\x4f\xff\x51"
MAX_SIZE = 1 << 20


def boxes(data, start, end, depth=0):
    """(type, content) of every box, sub-boxes of association and header boxes included."""
    at = start
    while at + 8 <= end and depth < 8:
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if length == 1:
            if at + 16 > end:
                return
            length = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif length == 0:
            length = end - at
        if length < header or at + length > end:
            return
        yield kind, data[at + header:at + length]
        if kind in (b"asoc", b"jp2h", b"res ", b"uinf", b"jpch", b"jplh"):
            yield from boxes(data, at + header, at + length, depth + 1)
        at += length


def codestreams(data):
    if data.startswith(SOC_SIZ):
        yield data
    elif data.startswith(JP2_SIGNATURE):
        for kind, content in boxes(data, 0, len(data)):
            if kind == b"jp2c":
                yield content


def classical_record(key, code, dims, values):
    count = 1
    for d in dims:
        count *= d
    head = key.encode() + b"\0" + struct.pack(">III", code, count, len(dims)) + b"".join(struct.pack(">I", d) for d in dims)
    return struct.pack(">I", len(head)) + head + values


def built_seeds(target):
    """Seeds the test data cannot give: classical blocks and catalogue answers."""
    if target == "classical":
        mark = struct.pack(">H", 1)
        start = classical_record("IMAGE::SOM", 2, [1], mark)
        end = classical_record("IMAGE::EOM", 2, [1], mark) + b"\xff\xff\xff\xff"
        records = [
            classical_record("IMAGE::WIDTH", 3, [1], struct.pack(">I", 640)),
            classical_record("IMAGE::GEO", 7, [2, 3], struct.pack(">6d", 30, 0, 500000, 0, -30, 4100000)),
            classical_record("IMAGE::WKT", 5, [1], b"LOCAL_CS[\"x\"]\0"),
            classical_record("IMAGE::NAMES", 5, [2], b"red\0green\0"),
            classical_record("IMAGE::LUT", 1, [4], bytes([0, 64, 128, 255])),
            classical_record("IMAGE::RANGE", 9, [2], struct.pack(">hh", -5, 5)),
            classical_record("IMAGE::SCALE", 6, [1], struct.pack(">f", 0.5)),
            classical_record("IMAGE::OFFSETS", 10, [1, 2], struct.pack(">ii", -1, 1)),
            classical_record("IMAGE::FLAGS", 8, [1], b"\x7f"),
        ]
        yield b"\0\1\0\0" + start + end
        yield b"\0\1\0\0" + start + b"".join(records) + end
    elif target == "catalogue":
        yield (b'<?xml version="1.0"?>\n<ContentList type="catalog">\n<Item name="c1" title="One"/>\n'
               b'<Item name="c2"/>\n</ContentList>\n')
        yield (b'<?xml version="1.0"?>\n<ContentList type="image"><Item name="a.jp2" size="12"/></ContentList>')
        yield (b'<Image width="640" height="480" bitspersample="8" colorspace="RGB" numlevels="5" type="jp2" '
               b'size="1234" georgn="500000,4100000,519200,4114400" srs="EPSG:32633"/>')


def seeds(target, data):
    is_jp2 = data.startswith(JP2_SIGNATURE)
    if target in ("box", "gmljp2"):
        if is_jp2:
            yield data
    elif target == "codestream":
        for cs in codestreams(data):
            # The main header is what the parser reads; keep a little of the tiles.
            yield cs[:4096]
    elif target in ("classical", "geotiff"):
        wanted = CLASSICAL_ID if target == "classical" else GEOTIFF_ID
        if is_jp2:
            for kind, content in boxes(data, 0, len(data)):
                if kind == b"uuid" and content[:16] == wanted:
                    yield content[16:]
        elif target == "geotiff" and data[:4] in (b"II*\x00", b"MM\x00*") and len(data) <= 65536:
            yield data
    elif target == "catalogue":
        head = data[:256].lstrip()
        if head.startswith(b"<?xml") or head.startswith(b"<"):
            yield data


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    target, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    count = 0
    for seed in built_seeds(target):
        with open(os.path.join(out, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)
        count += 1
    for root in sys.argv[3:]:
        for folder, _, names in os.walk(root):
            for name in sorted(names):
                path = os.path.join(folder, name)
                try:
                    if os.path.getsize(path) > MAX_SIZE:
                        continue
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                for seed in seeds(target, data):
                    digest = hashlib.sha1(seed).hexdigest()
                    with open(os.path.join(out, digest), "wb") as f:
                        f.write(seed)
                    count += 1
    print(f"{target}: {count} seeds from test data")


if __name__ == "__main__":
    main()
