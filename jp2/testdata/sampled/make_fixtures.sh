#!/usr/bin/env bash
# Makes codestreams whose image origin is not zero and whose components are
# sampled at a step, and what opj_decompress decodes of them: the whole
# image at reductions 0 and 1 (expected_NAME_rR.pgm). The script checks that
# opj_decompress's region decodes (-d) are windows of those images, so a
# test may compare any scene with a window of them. Run from anywhere;
# outputs go beside this script. Needs python3 and libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 64 x 64 ramp whose every sample depends on its position.
python3 - "$work/ramp64.pgm" <<'PY'
import sys
W = H = 64
data = bytes(((x * 3 + y * 7 + ((x * y) >> 3)) & 255) for y in range(H) for x in range(W))
open(sys.argv[1], 'wb').write(b'P5\n%d %d\n255\n' % (W, H) + data)
PY

rm -f ./*.j2k ./expected_*.pgm
for origin in 0,0 5,3 3,5 1,1; do
    for step in 1,1 2,1 1,2 2,2; do
        name="o${origin/,/_}_s${step/,/_}"
        opj_compress -i "$work/ramp64.pgm" -o "$name.j2k" -d "$origin" -s "$step" -n 3 > /dev/null
        for r in 0 1; do
            opj_decompress -quiet -i "$name.j2k" -o "expected_${name}_r$r.pgm" -r "$r" > /dev/null
        done
        # A region on the reference grid decodes to a window of the whole.
        python3 - "$name.j2k" "$origin" "$step" "$work" <<'PY'
import subprocess, sys
path, origin, step, work = sys.argv[1:]
ox, oy = map(int, origin.split(','))
dx, dy = map(int, step.split(','))
def pgm(p):
    # opj_decompress writes a comment line after the magic.
    lines = open(p, 'rb').read().split(b'\n', 4)
    assert lines[0] == b'P5' and lines[1].startswith(b'#') and lines[3] == b'255', p
    w, h = map(int, lines[2].split())
    return w, h, lines[4][:w * h]
def ceil(a, b):
    return -(-a // b)
for r in (0, 1):
    name = path[:-4]
    w, h, whole = pgm(f'expected_{name}_r{r}.pgm')
    s = 1 << r
    # Canvas region of the component columns [cx0, cx1) and rows [cy0, cy1)
    # relative to the component's reduced origin.
    cox, coy = ceil(ceil(ox, dx), s), ceil(ceil(oy, dy), s)
    for (cx0, cy0, cx1, cy1) in ((3, 2, 17, 11), (0, 0, 5, 7), (w - 6, h - 4, w, h)):
        area = (max((cox + cx0) * dx * s, ox), max((coy + cy0) * dy * s, oy),
                (cox + cx1) * dx * s, (coy + cy1) * dy * s)
        out = f'{work}/region.pgm'
        subprocess.run(['opj_decompress', '-quiet', '-i', path, '-o', out, '-r', str(r),
                        '-d', ','.join(map(str, area))], check=True, stdout=subprocess.DEVNULL)
        rw, rh, region = pgm(out)
        assert (rw, rh) == (cx1 - cx0, cy1 - cy0), (path, r, rw, rh)
        for y in range(rh):
            assert region[y * rw:(y + 1) * rw] == whole[(cy0 + y) * w + cx0:(cy0 + y) * w + cx1], (path, r, y)
# Kept without the tool's comment line, which names its version.
for r in (0, 1):
    name = f'expected_{path[:-4]}_r{r}.pgm'
    w, h, whole = pgm(name)
    open(name, 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + whole)
PY
    done
done
