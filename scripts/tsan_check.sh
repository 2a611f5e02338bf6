#!/usr/bin/env bash
# Builds the thread tests with ThreadSanitizer in a tree of their own
# (build-tsan, beside build-test) and runs them; any report fails the run.
# Usage: bash scripts/tsan_check.sh [-j JOBS] [PROGRAM...]
#   PROGRAM: a folder/program of the list below; all of them by default.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4
if [[ ${1:-} == -j ]]; then
  jobs=$2
  shift 2
fi

# Programs whose tests run one object, or many, on several threads.
programs=(
  # the pixel cache, and a chain driven from several threads
  xformcartridge/hcv_persistantPixelCache_concurrency_test
  xformcartridge/hcv_persistantPixelCache_test
  host/hchost_chainthreads_test
  # the decoder
  jp2/hc_dtJP2_test
  jp2/hc_dtImageStage_test
  jp2/JPCReader_test
  jp2/hc_j2kContentProxy_test
  jp2/GMLJP2ReaderManager_test
  # the log writers
  host/hchost_services_test
  support/hc_log_test
  qrvsource/qrv_trace_test
  # the raster data-source plug-in
  qrvsource/qrv_threads_test
  qrvsource/qrv_dataset_test
)
if (($#)); then
  programs=("$@")
fi
# A program whose source is not in this tree (yet) is left out.
present=()
for p in "${programs[@]}"; do
  if [[ -f $p.cpp ]]; then
    present+=("$p")
  else
    echo "tsan_check: no $p.cpp here; skipped" >&2
  fi
done
((${#present[@]})) || { echo "tsan_check: nothing to run" >&2; exit 2; }

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DHC_TSAN=ON -DHC_SANITIZE=OFF -DHC_BUILD_TESTS=ON \
  "${launcher[@]}" >/dev/null
targets=()
for p in "${present[@]}"; do
  targets+=("$(basename "$p")")
done
cmake --build build-tsan -j "$jobs" --target "${targets[@]}"

# halt_on_error: the first report ends the program with status 66.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
failed=()
for p in "${present[@]}"; do
  echo "== $p"
  # As ctest runs them: from their folder, with no registry file.
  if ! (cd "build-tsan/$(dirname "$p")" && HC_REGISTRY_FILE= "./$(basename "$p")" --gtest_brief=1); then
    failed+=("$p")
  fi
done
if ((${#failed[@]})); then
  echo "tsan_check: failed: ${failed[*]}" >&2
  exit 1
fi
echo "tsan_check: ran clean: ${present[*]}"
