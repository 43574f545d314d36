#!/usr/bin/env bash
# Installs the Debian packages the build, the client, the stand-in backend and the tests need,
# on Debian bookworm (Qt 6.4) or trixie (Qt 6.8). Only missing packages are installed, so a
# second run costs a few dpkg queries.
# ZELKOR_WITH_FUZZ=1 adds clang for the fuzz targets; ZELKOR_WITH_QT68_ROOT=1 adds debootstrap,
# which scripts/test-qt68.sh makes its trixie root with.
set -euo pipefail

# qt6-translations-l10n: Qt's own texts (dialog buttons, the file dialog's messages) in the
# window's Chinese.
packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-multimedia-dev libgl-dev libxkbcommon-dev qt6-translations-l10n
  ffmpeg pocketsphinx pocketsphinx-en-us espeak-ng
  fonts-noto-cjk xvfb xauth
  libbenchmark-dev libsimdjson-dev openssl python3
  g++-mingw-w64-x86-64-posix
)

# What differs between releases. The media row is what Qt Multimedia plays through on Linux:
# Qt 6.4 through GStreamer, with libsoup 3 because GStreamer's HTTP source (the player's
# proxies) otherwise takes libsoup 2, which loads and parses the whole system certificate store
# (about 7 MB) even for plain http:// on loopback; Qt 6.8 through its FFmpeg backend, which
# libqt6multimedia6 brings along. The sanitizer runtime follows Debian's clang.
declare -A media=(
  [bookworm]="gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav libsoup-3.0-0"
  [trixie]=""
)
declare -A clang_rt=(
  [bookworm]=libclang-rt-14-dev
  [trixie]=libclang-rt-19-dev
)

release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ -z "${clang_rt[$release]+set}" ]; then
  echo "deps: no package table for Debian '${release:-unknown}'; using trixie's" >&2
  release=trixie
fi
read -r -a release_media <<<"${media[$release]}"
packages+=("${release_media[@]}")
if [ "${ZELKOR_WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang "${clang_rt[$release]}")
fi
if [ "${ZELKOR_WITH_QT68_ROOT:-0}" = 1 ]; then
  packages+=(debootstrap)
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
