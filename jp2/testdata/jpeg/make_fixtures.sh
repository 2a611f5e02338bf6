#!/usr/bin/env bash
# Makes the JPEG reader's fixtures with libjpeg-turbo's own tools (cjpeg,
# djpeg; Debian package libjpeg-turbo-progs) and a small libjpeg program
# (jpegfixture.c) for what cjpeg cannot write. The decoded oracles are
# libjpeg's: djpeg's PNM output for grey and RGB, jpegfixture's raw dump for
# CMYK (djpeg would convert CMYK to RGB). Run from anywhere; writes beside
# this script.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O1 -o "$work/jpegfixture" jpegfixture.c -ljpeg

# Source images: patterns that make every row and column differ.
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
w, h = 37, 29
with open(f"{work}/grey.pgm", "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (w, h))
    f.write(bytes(((x * 7 + y * 11 + (x * y) % 13) & 255) for y in range(h) for x in range(w)))
w, h = 45, 33
with open(f"{work}/rgb.ppm", "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(bytes(v & 255 for y in range(h) for x in range(w)
                  for v in (x * 5 + y, y * 7 + 30, (x * y) % 256)))
PY

cjpeg -quality 90 -grayscale -outfile grey.jpg "$work/grey.pgm"
cjpeg -quality 90 -outfile rgb.jpg "$work/rgb.ppm"
"$work/jpegfixture" cmyk cmyk.jpg 23 17
"$work/jpegfixture" two two_components.jpg 8 8

djpeg -pnm -outfile grey.pgm grey.jpg
djpeg -pnm -outfile rgb.ppm rgb.jpg
"$work/jpegfixture" dump cmyk.jpg cmyk.raw

# Damaged files: the first 900 bytes of the RGB file (djpeg decodes what is
# there and pads; its output is the oracle), an empty file, a frame header
# that claims 12-bit samples, and a frame of zero rows.
head -c 900 rgb.jpg > truncated.jpg
djpeg -pnm -outfile truncated.ppm truncated.jpg 2>/dev/null || true
: > empty.jpg
python3 - <<'PY'
data = bytearray(open("grey.jpg", "rb").read())
sof = data.index(b"\xff\xc0")
twelve = bytearray(data)
twelve[sof + 4] = 12          # sample precision
open("twelve_bit.jpg", "wb").write(twelve)
no_rows = bytearray(data)
no_rows[sof + 5:sof + 7] = b"\x00\x00"   # image height
open("zero_height.jpg", "wb").write(no_rows)
bad_table = bytearray(data)
dht = bad_table.index(b"\xff\xc4")
bad_table[dht + 4:dht + 21] = b"\xff" * 17  # Huffman counts that overflow
open("bad_huffman.jpg", "wb").write(bad_table)
PY
ls -l
