#!/usr/bin/env bash
# Configures and builds into build/, then installs into stage/ in the install layout
# (stage/client/bin, stage/server/bin). Re-running rebuilds only what changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELKOR_BUILD_DIR:-$root/build}
stage=${ZELKOR_STAGE_DIR:-$root/stage}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --parallel "$(nproc)"
cmake --install "$build" --prefix "$stage" >/dev/null
