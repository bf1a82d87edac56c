#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the terminal against the local scoring server
# with the demo roster on 127.0.0.1:9000, its results board on 127.0.0.1:9080 opened in the
# desktop's browser. The server's console stays in this terminal.
# "bash scripts/run.sh setup" starts an empty contest instead, to set up in the organiser's page.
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

board_host=127.0.0.1
board_port=9080
board="http://$board_host:$board_port/"
# Opens the board in the desktop's browser once the server answers there; without xdg-open (or
# a browser behind it) the address printed below is enough.
( command -v xdg-open >/dev/null 2>&1 || exit 0
  for _ in $(seq 50); do
    if (exec 3<>"/dev/tcp/$board_host/$board_port") 2>/dev/null; then
      xdg-open "$board" >/dev/null 2>&1 || true
      exit 0
    fi
    sleep 0.2
  done ) &

echo "Terminal started: key 5 and press 连接. Server console below; type 'help' for its commands, 'quit' to end."
echo "Results board: open $board (audience) in a browser; the organiser's page opens from the private link below ('organiser-link' prints it again)."
if [ "${1:-}" = setup ]; then
  echo "An empty contest: open the organiser's page from its private link below and set it up under 比赛设置."
  contest=(--db build/setup-scores.db)
else
  contest=(--roster examples/demo-roster.txt --db build/demo-scores.db)
fi
build/default/server/benchpad-server --listen 127.0.0.1:9000 --web "$board_host:$board_port" \
  "${contest[@]}"
