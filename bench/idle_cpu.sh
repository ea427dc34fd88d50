#!/usr/bin/env bash
# What an idle window costs, run by hand: the CPU seconds (user + system, from /proc/<pid>/stat)
# that the launcher and its web processes spend over MEASURE_S seconds while the window shows a
# page that does nothing, on a private Xvfb. The page is the fixture server's PAGE (a file, served
# at /), with the fixture standing in for lan-server; PAGE=demo keeps the stage's own lan-server
# and its demo page, which asks its server for news every five seconds. Given more than one build,
# their launchers take turns, so that each meets the same load of the machine.
#
#   bench/idle_cpu.sh BUILD_DIR [BUILD_DIR ...]
#
# Environment: PAGE (tests/e2e/pages/target.html, a page without scripts), SETTLE_S (10) seconds
# after the page has loaded before the measurement starts, MEASURE_S (30), RUNS (3) launchers of
# each build, each measured once. It serves on port 8787: run it in a network namespace of its
# own, `unshare -n bash -c 'ip link set lo up; bench/idle_cpu.sh build/release'`.
set -euo pipefail

die() { echo "idle_cpu: $*" >&2; exit 1; }

(($# > 0)) || die "usage: idle_cpu.sh BUILD_DIR [BUILD_DIR ...]"
builds=()
for dir in "$@"; do builds+=("$(realpath "$dir")"); done
source_dir=$(realpath "$(dirname "$0")/..")
page=${PAGE:-$source_dir/tests/e2e/pages/target.html}
settle_s=${SETTLE_S:-10}
measure_s=${MEASURE_S:-30}
runs=${RUNS:-3}
for value in "$settle_s" "$measure_s" "$runs"; do
  [[ "$value" =~ ^[0-9]+$ ]] || die "SETTLE_S, MEASURE_S and RUNS take whole numbers"
done
for build in "${builds[@]}"; do
  [[ -x "$build/stage/quillmar" ]] || die "$build/stage/quillmar is missing: build first (make build)"
  if [[ "$page" != demo ]]; then
    [[ -x "$build/tests/fixtures/quillmar_fixture_server" ]] || die "$build has no fixture server: build the tests too"
  fi
done
if [[ "$page" != demo ]]; then
  [[ -f "$page" ]] || die "no page $page"
  page=$(realpath "$page")
fi
for tool in Xvfb dbus-daemon; do command -v "$tool" >/dev/null || die "$tool is not installed"; done
port_open() { (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null; }
port_open && die "something already listens on 127.0.0.1:8787"

work=$(mktemp -d /tmp/quillmar-idle-XXXXXX)
xvfb_pid="" bus_pid="" launcher_pid=""
cleanup() {
  for pid in "$launcher_pid" "$bus_pid" "$xvfb_pid"; do
    [[ -n "$pid" ]] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { cat "$work/xvfb.log" >&2; die "Xvfb did not start"; }
display=":$(head -n1 "$work/display")"
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" >"$work/bus.log" 2>&1 &
bus_pid=$!

# Each build's run-time folder, with the fixture as its server unless the demo is measured.
for i in "${!builds[@]}"; do
  cp -r "${builds[$i]}/stage" "$work/inst$i"
  [[ "$page" == demo ]] || cp "${builds[$i]}/tests/fixtures/quillmar_fixture_server" "$work/inst$i/lan-server"
done
# One home for every run: what the launcher and the web view keep there is made once.
mkdir -p "$work/home"

ticks=$(getconf CLK_TCK)
# utime + stime of one process, in clock ticks.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
web_processes() { pgrep -P "$1" -f WebKitWebProcess || true; }
seconds() { awk -v t="$1" -v hz="$ticks" 'BEGIN { printf "%.3f", t / hz }'; }

echo "Idle CPU on Xvfb $display: ${measure_s} s of $([[ "$page" == demo ]] && echo "the demo page" || basename "$page"), $runs run(s) of each build"
for ((run = 1; run <= runs; run++)); do
  for i in "${!builds[@]}"; do
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work" DISPLAY="$display" \
      DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus" NO_AT_BRIDGE=1 FIXTURE_PAGE="$page" \
      "$work/inst$i/quillmar" >"$work/launcher.log" 2>&1 &
    launcher_pid=$!
    loaded=0
    for _ in $(seq 1800); do
      grep -q "load finished: http://localhost:8787/" "$work/launcher.log" && { loaded=1; break; }
      sleep 0.1
    done
    ((loaded)) || { tail -20 "$work/launcher.log" >&2; die "the page did not load"; }
    sleep "$settle_s"
    mapfile -t pages < <(web_processes "$launcher_pid")
    ((${#pages[@]} > 0)) || die "no web process below the launcher"
    launcher_before=$(cpu_ticks "$launcher_pid")
    pages_before=0
    for pid in "${pages[@]}"; do pages_before=$((pages_before + $(cpu_ticks "$pid"))); done
    sleep "$measure_s"
    launcher_after=$(cpu_ticks "$launcher_pid")
    pages_after=0
    for pid in "${pages[@]}"; do pages_after=$((pages_after + $(cpu_ticks "$pid"))); done
    echo "run $run, ${builds[$i]}: launcher $(seconds $((launcher_after - launcher_before))) s," \
      "web process(es) $(seconds $((pages_after - pages_before))) s"
    kill -TERM "$launcher_pid"
    wait "$launcher_pid" || true
    launcher_pid=""
    # The next launcher's server needs the port: this one's has been stopped, and lets go of it.
    for _ in $(seq 100); do port_open || break; sleep 0.1; done
  done
done
