#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the sample need.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg-dev libjpeg-turbo-progs libopenjp2-7-dev libopenjp2-tools
  libxerces-c-dev libgdal-dev gdal-bin libgeotiff-dev libtiff-dev proj-data libproj-dev
  libcurl4-openssl-dev libexpat1-dev libicu-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${CI:-}" = "true" ] || [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${packages[@]}"
fi
