#!/usr/bin/env bash
# Makes what opj_decompress decodes of the conformance codestreams here: the
# whole image at every reduction K it decodes (expected_NAME_rK.ppm). At
# reductions 5 and 6 of p1_05.j2k OpenJPEG 2.5.0 fails even on the whole
# image; the script checks that it still does, so the tests' expectation of
# a failure there follows the tool. Run from anywhere; outputs go beside this
# script (committed). Needs libopenjp2-tools.
set -euo pipefail
cd "$(dirname "$0")"

rm -f ./expected_*.ppm
for k in 0 1 2 3 4 5 6 7; do
    if opj_decompress -quiet -i p1_05.j2k -o "expected_p1_05_r$k.ppm" -r "$k" > /dev/null 2>&1; then
        case $k in
        5 | 6) echo "opj_decompress now decodes p1_05.j2k at reduction $k: update the tests" >&2; exit 1 ;;
        esac
    else
        rm -f "expected_p1_05_r$k.ppm"
        case $k in
        5 | 6) ;;
        *) echo "opj_decompress fails on p1_05.j2k at reduction $k" >&2; exit 1 ;;
        esac
    fi
done
