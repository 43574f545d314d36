#!/usr/bin/env bash
# Sets everything up and runs the client against the stand-in backend on a demo workspace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage=${ZELKOR_STAGE_DIR:-$root/stage}

# --no-agent leaves the demo agent out; every other argument goes to the client.
agent=1
args=()
for a in "$@"; do
  if [ "$a" = --no-agent ]; then agent=0; else args+=("$a"); fi
done
set -- ${args[@]+"${args[@]}"}

"$root/scripts/deps.sh"
# Only what runs: tests and benchmarks are built by scripts/test.sh.
"$root/scripts/build.sh" ZelkorGuiQt zelkor

server="$stage/server/bin/zelkor"
client="$stage/client/bin/ZelkorGuiQt"
workspace="$stage/workspace"

mkdir -p "$workspace/logs"
if [ -x "$server" ] && [ ! -e "$workspace/.zelkor" ]; then
  echo "Creating the demo workspace in $workspace"
  "$server" -demo "$workspace"
fi

if [ ! -x "$client" ]; then
  echo "run: the client $client was not built; nothing to start." >&2
  exit 1
fi

# The demo agent answers a few intents typed in the window; it waits for the backend the
# client starts, finds it through the workspace's address file, and ends with the client.
if [ "$agent" = 1 ] && command -v python3 >/dev/null; then
  python3 "$root/examples/agent/demo_agent.py" --workspace "$workspace" \
    >>"$workspace/logs/demo-agent.log" 2>&1 &
  agent_pid=$!
  trap 'kill "$agent_pid" 2>/dev/null || true' EXIT
  echo "Demo agent started (log: $workspace/logs/demo-agent.log; --no-agent leaves it out)."
fi

# The client finds stage/server/bin/zelkor and stage/workspace relative to itself.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "No display: running the client under a virtual X server (xvfb-run)."
  xvfb-run -a -s "-screen 0 1920x1080x24" "$client" "$@"
  exit
fi
"$client" "$@"
