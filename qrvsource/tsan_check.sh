#!/bin/bash
# Builds the plug-in's thread test with ThreadSanitizer in its own tree
# (build-tsan, beside build-test) and runs it; any report fails the run.
# Usage: bash qrvsource/tsan_check.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-4}
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DHC_SANITIZE=OFF -DHC_BUILD_TESTS=ON -DHC_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target qrv_threads_test
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/qrvsource/tsan.supp"
cd build-tsan/qrvsource
HC_REGISTRY_FILE= ./qrv_threads_test
