#!/usr/bin/env bash
# Starts the staged launcher. With a display it simply runs until you close the window. Without
# one it starts a private Xvfb, waits for the hand-over to lan-server's page, saves a screenshot,
# asks the window to close, and checks that the server was stopped.
set -euo pipefail
stage=$(realpath "${1:?usage: run.sh STAGE_DIR}")
build=$(dirname "$stage")
launcher="$stage/quillmar"

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$launcher"
fi

work=$(mktemp -d /tmp/quillmar-run-XXXXXX)
xvfb_pid="" launcher_pid=""
cleanup() {
  [[ -n "$launcher_pid" ]] && kill "$launcher_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
echo "No display found: started a private Xvfb on $DISPLAY"

# A headless machine has no session bus either: give the launcher a private one that ends with it,
# so nothing the toolkit starts on the bus's behalf is left behind.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  dbus-run-session -- "$launcher" &
else
  "$launcher" &
fi
launcher_pid=$!

status_json=""
for _ in $(seq 600); do
  status_json=$(curl -s --max-time 1 http://127.0.0.1:8787/api/status || true)
  if [[ "$status_json" =~ \"page_loads\":([0-9]+) ]] && (( BASH_REMATCH[1] > 0 )); then break; fi
  status_json=""
  kill -0 "$launcher_pid" 2>/dev/null || { wait "$launcher_pid" || true; echo "Quillmar ended before the hand-over"; exit 1; }
  sleep 0.1
done
[[ -n "$status_json" ]] || { echo "lan-server's page was never shown"; exit 1; }
server_pid=""
[[ "$status_json" =~ \"pid\":([0-9]+) ]] && server_pid=${BASH_REMATCH[1]}
echo "Quillmar handed the window over to lan-server (pid $server_pid) at http://localhost:8787/"

sleep 1  # let the page paint its status panel
shot="$build/quillmar-window.png"
import -window root "$shot"
echo "Screenshot of the window: $shot"

"$build/x11-close-window" Quillmar >/dev/null
set +e
wait "$launcher_pid"
code=$?
set -e
launcher_pid=""
state=$(awk '{print $3}' "/proc/$server_pid/stat" 2>/dev/null || echo gone)
if [[ "$state" == "gone" || "$state" == "Z" ]]; then
  echo "Closed the window: Quillmar exited with status $code and lan-server (pid $server_pid) was stopped"
else
  echo "Closed the window: Quillmar exited with status $code but lan-server (pid $server_pid) is still running"
  kill "$server_pid"
  exit 1
fi
exit "$code"
