#!/usr/bin/env bash
# Installs what is needed, builds the release tree and runs the host program
# on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHC_BUILD_TESTS=OFF
cmake --build build -j "$jobs"

if [ -x build/host/hchost ]; then
  export HC_REGISTRY_FILE="$PWD/build/demo-registry.reg"
  rm -f "$HC_REGISTRY_FILE"
  build/host/hchost register build/jp2/libj2kcartridge.so
  build/host/hchost registry
  build/host/hchost unregister build/jp2/libj2kcartridge.so
else
  echo "Build finished; the host program is not built yet."
fi
