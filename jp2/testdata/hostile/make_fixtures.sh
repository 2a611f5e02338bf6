#!/usr/bin/env bash
# Makes hostile codestreams for the decoder's bounds: OpenJPEG's own output
# with its SIZ rewritten (decompression bombs) or a few bits flipped in the
# first tile's packet data (damaged code-block data). Run from anywhere;
# outputs go beside this script (small files, committed). Needs python3
# and libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import sys
out = sys.argv[1]
def v(x, y, b):
    return (x * (3 + b) + y * (5 - b) + ((x * y) >> 4) + 37 * b + ((x ^ y) & 7)) & 255
def ppm(name, w, h):
    data = bytes(v(x, y, b) for y in range(h) for x in range(w) for b in range(3))
    open(f'{out}/{name}', 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + data)
ppm('rgb64.ppm', 64, 64)
ppm('rgb256.ppm', 256, 256)
# Three planes of 64 x 64, 32 x 32 and 32 x 32 samples (4:2:0).
open(f'{out}/yuv420.raw', 'wb').write(bytes(v(x, y, 0) for y in range(64) for x in range(64)) +
                                      bytes(v(x, y, b) for b in (1, 2) for y in range(32) for x in range(32)))
W = H = 1000
open(f'{out}/grey1000.pgm', 'wb').write(b'P5\n%d %d\n255\n' % (W, H) +
                                       bytes(v(x, y, 0) for y in range(H) for x in range(W)))
PY

opj() { opj_compress "$@" > /dev/null; }
opj -i "$work/rgb64.ppm" -o "$work/rgb64.j2k"
opj -i "$work/grey1000.pgm" -o "$work/grey1000.j2k"
opj -i "$work/yuv420.raw" -o sampled_420.j2k -F 64,64,3,8,u@1x1:2x2:2x2
opj -i "$work/rgb256.ppm" -o "$work/rgb256.j2k" -t 128,128 -n 7 -r 40,20,1
opj -i "$work/rgb256.ppm" -o "$work/rgb256.jp2" -t 128,128 -n 7 -r 40,20,1
# Four tiles in nine tile-parts each (one per resolution and layer): a cut
# right after a later tile-part's SOT marker code.
opj -i "$work/rgb64.ppm" -o tileparts.j2k -t 32,32 -TP R -n 3 -r 20,5,1

# siz SRC DST WIDTH HEIGHT TILEWIDTH TILEHEIGHT [KEEP]: the codestream with
# the SIZ's image and tile sizes replaced (origins 0), cut to KEEP bytes.
siz() {
    python3 - "$@" <<'PY'
import struct, sys
src, dst, w, h, tw, th = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7])
d = bytearray(open(src, 'rb').read())
at = d.find(b'\xff\x51')
struct.pack_into('>IIIIII', d, at + 6, w, h, 0, 0, tw, th)
if len(sys.argv) > 7:
    d = d[:int(sys.argv[7])]
open(dst, 'wb').write(d)
PY
}
# flip SRC DST OFFSET:BIT...: the file with the bits flipped, offsets
# counted from the first tile's packet data (after its SOD).
flip() {
    python3 - "$@" <<'PY'
import sys
src, dst = sys.argv[1], sys.argv[2]
d = bytearray(open(src, 'rb').read())
sod = d.find(b'\xff\x93', d.find(b'\xff\x90'))
for spec in sys.argv[3:]:
    offset, bit = map(int, spec.split(':'))
    d[sod + 2 + offset] ^= 1 << bit
open(dst, 'wb').write(d)
PY
}

# sampled_420.j2k (above): components sampled at different steps.

# Decompression bombs: one tile claiming 200000 x 200000 and 2^31-1 square
# RGB samples, and 1109 x 2098808 samples in tiles of 1000 x 1000 whose
# data ends within the first tile.
siz "$work/rgb64.j2k" bomb_tile200000.j2k 200000 200000 200000 200000
siz "$work/rgb64.j2k" bomb_tile2147483647.j2k 2147483647 2147483647 2147483647 2147483647
siz "$work/grey1000.j2k" bomb_tall_cut.j2k 1109 2098808 1000 1000 23000

# Damaged code-block data: a three-layer 256 x 256 RGB image in four tiles
# and seven resolutions whose first tile has a code-block segment longer
# than the data left (OpenJPEG's non-strict mode reads beyond it).
flip "$work/rgb256.j2k" damaged_segment.j2k 72:3
flip "$work/rgb256.jp2" damaged_segment.jp2 148:1
