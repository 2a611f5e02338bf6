#!/bin/bash
# The plug-in's thread test under ThreadSanitizer (see scripts/tsan_check.sh).
# Usage: bash qrvsource/tsan_check.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/tsan_check.sh -j "${1:-4}" qrvsource/qrv_threads_test
