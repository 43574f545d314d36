#!/usr/bin/env bash
# Installs the Debian packages the build, the client, the stand-in backend and the tests need.
# Only missing packages are installed, so a second run costs a few dpkg queries.
set -euo pipefail

# libsoup 3: GStreamer's HTTP source (the player's proxies) prefers it to libsoup 2, which loads
# and parses the whole system certificate store (about 7 MB) even for plain http:// on loopback.
packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-multimedia-dev qt6-httpserver-dev qt6-websockets-dev libgl-dev libxkbcommon-dev
  ffmpeg gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav libsoup-3.0-0
  pocketsphinx pocketsphinx-en-us espeak-ng
  fonts-noto-cjk xvfb xauth
  libbenchmark-dev libsimdjson-dev openssl python3
)
if [ "${ZELKOR_WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing Debian packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps: run as root or install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
