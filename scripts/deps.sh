#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need (run as root).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libmojoshader-dev libstb-dev libsdl2-dev
  zlib1g-dev cabextract gcab libgcab-tests fp-utils
  gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686 mingw-w64-common
  libiso9660-dev libudf-dev libssl-dev openssl xorriso genisoimage
  python3 python3-websockets nlohmann-json3-dev libboost-dev libcurl4-openssl-dev
  libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri xvfb libx11-dev x11-apps
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
