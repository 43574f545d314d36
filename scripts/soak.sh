#!/usr/bin/env bash
# A 20-minute run of the window while an agent edits a 2,000-clip workspace every 100 ms: memory
# and descriptors of the client and the backend every 30 s. Uses the installed build in stage/
# (scripts/build.sh ZelkorGuiQt zelkor). Arguments go to scripts/soak.py (--minutes, --port (0: any),
# --offscreen, --out, --stage, --wrap "heaptrack -o FILE" to profile the window).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$root/scripts/soak.py" "$@"
