#!/usr/bin/env bash
# Configures and builds into build/, then installs into stage/ in the install layout
# (stage/client/bin, stage/server/bin). Re-running rebuilds only what changed.
# With target names (say ZelkorGuiQt zelkor) only those and what they need are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZELKOR_BUILD_DIR:-$root/build}
stage=${ZELKOR_STAGE_DIR:-$root/stage}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
if [ $# -gt 0 ]; then
  cmake --build "$build" --parallel "$(nproc)" --target "$@"
else
  cmake --build "$build" --parallel "$(nproc)"
fi
# Only the client and the backend have install rules, so a build of those two installs whole.
cmake --install "$build" --prefix "$stage" >/dev/null
