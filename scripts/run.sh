#!/usr/bin/env bash
# Sets everything up and runs the client against the stand-in backend on a demo workspace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage=${ZELKOR_STAGE_DIR:-$root/stage}

"$root/scripts/deps.sh"
# Only what runs: tests and benchmarks are built by scripts/test.sh.
"$root/scripts/build.sh" ZelkorGuiQt zelkor

server="$stage/server/bin/zelkor"
client="$stage/client/bin/ZelkorGuiQt"
workspace="$stage/workspace"

if [ -x "$server" ] && [ ! -e "$workspace/.zelkor" ]; then
  echo "Creating the demo workspace in $workspace"
  "$server" -demo "$workspace"
fi

if [ ! -x "$client" ]; then
  echo "run: the client $client was not built; nothing to start." >&2
  exit 1
fi

# The client finds stage/server/bin/zelkor and stage/workspace relative to itself.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "No display: running the client under a virtual X server (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$client" "$@"
fi
exec "$client" "$@"
