#!/usr/bin/env bash
# Makes bands257.j2k: one pixel in 257 components of 8 bits (component c
# holds 7c mod 256), one more than a decode buffer's band order holds. Run
# from anywhere; the output goes beside this script (committed). Needs
# python3 and libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 -c "import sys; open(sys.argv[1], 'wb').write(bytes(c * 7 % 256 for c in range(257)))" "$work/bands257.raw"
opj_compress -i "$work/bands257.raw" -F 1,1,257,8,u -o bands257.j2k -n 1 > /dev/null
