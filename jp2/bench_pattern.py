"""Writes the 4096 x 4096 RGB PPM of the JPEG 2000 benchmarks (argument: path)."""
import sys

W = H = 4096
with open(sys.argv[1], 'wb') as f:
    f.write(b'P6\n%d %d\n255\n' % (W, H))
    for y in range(H):
        row = bytearray(3 * W)
        for x in range(W):
            t = (x * 3 + y * 5 + ((x * y) >> 9)) & 255
            row[3 * x] = t
            row[3 * x + 1] = (t + (x >> 4) + ((x ^ y) & 15)) & 255
            row[3 * x + 2] = (255 - t + (y >> 3)) & 255
        f.write(row)
