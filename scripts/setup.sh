#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then configures and builds.
# Idempotent: packages already present are not fetched again.
# Usage: scripts/setup.sh [preset]   (default preset: "default"; see CMakePresets.json)
set -euo pipefail

cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev libtoml11-dev libfmt-dev libstb-dev
  libwebp-dev  # WebP replacement textures (tests encode their WebP fixtures with it)
  libxxhash-dev  # XXH3-64 content hashes of replacement textures
  libdeflate-dev  # the CRC-32 of digests and snapshots (carry-less multiply folding)
  libxbyak-dev  # the x86-64 assembler of the block translator
  liblzma-dev libzstd-dev libflac-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  libsdl2-dev libgl1-mesa-dev libegl-dev libgl1-mesa-dri xvfb xauth mesa-utils
  xorriso
  xdelta3  # the derived-disc decoder of mods (tests point VELMORA_XDELTA3 at it)
  python3  # scripts/run_whole_binaries.py
  libimgui-dev  # the in-game menu's ImGui renderer
  fonts-dejavu-core  # the launcher's Latin and symbol faces (copied under the launcher's font names)
  xdg-utils  # links and folders the launcher opens
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-noto-color-emoji  # the launcher's colour emoji
  nlohmann-json3-dev  # the lobby protocol's reader; tests parse reports, dumps and heartbeats
  mame-tools  # chdman: regenerates the checked-in CHD fixtures (tests/disc/fixtures)
  libnice-dev libglib2.0-dev coturn  # ICE agents; turnserver for the network tests (never run as a service)
  iproute2  # ip: the network tests set up their own namespace (tests/net/netns_run)
  libarchive-tools curl  # bsdtar unpacks and curl fetches the setup host's portable toolchain
  clang lld  # the toolchain tests wrap the system clang and ld.lld as a portable pack
  ccache  # compiler cache for rebuilds in several checkouts (CMAKE_CXX_COMPILER_LAUNCHER=ccache)
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  # coturn's package enables a system service; the network tests start their own turnserver.
  if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled coturn >/dev/null 2>&1; then
    $SUDO systemctl disable --now coturn >/dev/null 2>&1 || true
  fi
fi

preset="${1:-default}"
cmake --preset "$preset"
cmake --build --preset "$preset"
