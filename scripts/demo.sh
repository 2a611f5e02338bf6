#!/usr/bin/env bash
# Installs what is needed, builds the release tree, registers the JPEG 2000
# cartridge in a registry file inside the build folder and decodes the
# bundled georeferenced sample with the host program.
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
  # A 61 x 43 RGB image in EPSG:4326 with a GeoTIFF box, made by
  # gdal_translate (jp2/testdata/decode/make_fixtures.sh).
  sample=jp2/testdata/decode/geo_rgb8.jp2
  build/host/hchost info "$sample"
  build/host/hchost decode "$sample" --out build/demo-decoded.ppm
  build/host/hchost decode "$sample" --mag 0.5 --out build/demo-half.ppm
  # Stacks pixelchain's transposer over the decoder.
  build/host/hchost register build/xformcartridge/libpixelchain.so
  build/host/hchost decode "$sample" --transpose 90 --out build/demo-turned.ppm
  # Exports the image as JPEG 2000 with GMLJP2 georeference and reads it back.
  build/host/hchost export "$sample" build/demo-export.jp2
  build/host/hchost info build/demo-export.jp2
  echo "The registry is $HC_REGISTRY_FILE; the decoded image is build/demo-decoded.ppm"
  echo "(build/demo-half.ppm at half resolution, build/demo-turned.ppm turned by 90"
  echo "degrees); build/demo-export.jp2 is its JPEG 2000 export."
else
  echo "Build finished; the host program is not built yet."
fi
