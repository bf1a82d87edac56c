#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the terminal against the local scoring server
# with the demo roster on 127.0.0.1:9000. The server's console stays in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target benchpad benchpad-server

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built build/default/src/ui/benchpad, but there is no display to open it on (DISPLAY is unset): run this on a desktop, or as 'xvfb-run -a bash scripts/run.sh'." >&2
  exit 1
fi

build/default/src/ui/benchpad &
terminal=$!
trap 'kill "$terminal" 2>/dev/null || true' EXIT
# Closing the window ends the demo: the server is told to stop cleanly.
( while kill -0 "$terminal" 2>/dev/null; do sleep 1; done
  pkill -TERM -P $$ -x benchpad-server || true ) &

echo "Terminal started: key 5 and press 连接. Server console below; type 'help' for its commands, 'quit' to end."
build/default/server/benchpad-server --listen 127.0.0.1:9000 \
  --roster examples/demo-roster.txt --db build/demo-scores.db
