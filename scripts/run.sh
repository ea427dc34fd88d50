#!/usr/bin/env bash
# Starts the staged launcher. With a display it simply runs until you close the window. Without
# one it starts a private Xvfb, waits until the hand-over to lan-server's page has settled, saves a
# screenshot of the window and checks that it is not blank, asks the window to close, and checks
# that the server was stopped.
set -euo pipefail
stage=$(realpath "${1:?usage: run.sh STAGE_DIR}")
build=$(dirname "$stage")
launcher="$stage/quillmar"

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$launcher"
fi

work=$(mktemp -d /tmp/quillmar-run-XXXXXX)
xvfb_pid="" launcher_pid="" tail_pid=""
cleanup() {
  [[ -n "$launcher_pid" ]] && kill "$launcher_pid" 2>/dev/null || true
  [[ -n "$tail_pid" ]] && kill "$tail_pid" 2>/dev/null || true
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
# so nothing the toolkit starts on the bus's behalf is left behind. Its output is shown as it
# comes and kept, to follow its page loads.
out="$work/quillmar.out"
: >"$out"
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  dbus-run-session -- "$launcher" >"$out" 2>&1 &
else
  "$launcher" >"$out" 2>&1 &
fi
launcher_pid=$!
tail -n +1 -f --pid="$launcher_pid" "$out" &
tail_pid=$!

# The hand-over has settled once the page the window shows is lan-server's, loaded after the
# hand-over's navigation: the web view's second load has finished at the server's address (the
# first is the start address itself; the start-up page's own load, in place of a first load that
# found no server, does not count), and the page has told the server it loaded.
handed_over() {
  awk '
    /\[quillmar::webview\]\[DEBUG\] showing the start-up page / { startup = 1; next }
    /\[quillmar::webview\]\[DEBUG\] load started: / { if (startup) startup = 0; else started++; finished = 0 }
    /\[quillmar::webview\]\[DEBUG\] load finished: http:\/\/localhost:8787\/$/ { finished = 1 }
    END { exit !(started >= 2 && finished) }' "$out"
}
status_json=""
for _ in $(seq 600); do
  if handed_over; then
    status_json=$(curl -s --max-time 1 http://127.0.0.1:8787/api/status || true)
    if [[ "$status_json" =~ \"page_loads\":([0-9]+) ]] && (( BASH_REMATCH[1] > 0 )); then break; fi
  fi
  status_json=""
  kill -0 "$launcher_pid" 2>/dev/null || { wait "$launcher_pid" || true; echo "Quillmar ended before the hand-over"; exit 1; }
  sleep 0.1
done
[[ -n "$status_json" ]] || { echo "lan-server's page was never shown"; exit 1; }
server_pid=""
[[ "$status_json" =~ \"pid\":([0-9]+) ]] && server_pid=${BASH_REMATCH[1]}
echo "Quillmar handed the window over to lan-server (pid $server_pid) at http://localhost:8787/"

# The window alone, once its picture is more than a flat background: the colours' standard
# deviation is 0 for a window that has not drawn yet, about 0.02 for the start-up page (the
# product name on the background) and about 0.09 for lan-server's page. The web view may show the
# old page for a while after the new one loaded, on a busy machine for seconds.
shot="$build/quillmar-window.png"
window_id=$(xwininfo -name Quillmar | awk '/Window id:/ { print $4 }')
drawn() { awk -v d="$1" 'BEGIN { exit !(d > 0.05) }'; }
deviation=0
for _ in $(seq 60); do
  sleep 0.5
  import -window "$window_id" "$shot"
  deviation=$(convert "$shot" -format '%[fx:standard_deviation]' info:)
  drawn "$deviation" && break
done
if ! drawn "$deviation"; then
  echo "The window still shows no page (colour deviation $deviation): $shot"
  exit 1
fi
echo "Screenshot of the window: $shot"

"$build/x11-close-window" Quillmar >/dev/null
set +e
wait "$launcher_pid"
code=$?
set -e
launcher_pid=""
wait "$tail_pid" 2>/dev/null || true  # the launcher's last lines first
tail_pid=""
state=$(awk '{print $3}' "/proc/$server_pid/stat" 2>/dev/null || echo gone)
if [[ "$state" == "gone" || "$state" == "Z" ]]; then
  echo "Closed the window: Quillmar exited with status $code and lan-server (pid $server_pid) was stopped"
else
  echo "Closed the window: Quillmar exited with status $code but lan-server (pid $server_pid) is still running"
  kill "$server_pid"
  exit 1
fi
exit "$code"
