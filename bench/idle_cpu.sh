#!/usr/bin/env bash
# What an idle window costs, run by hand: the CPU the launcher and its web process spend, in
# CPU seconds per second, from FROM_S to TO_S seconds after a page that does nothing has loaded,
# on a private Xvfb. Each process's CPU is read twice: from /proc/<pid>/stat (user + system, in
# clock ticks: the whole process) and from the schedstat of each of its threads (nanoseconds, the
# threads alive at both reads), the finer figure for costs of a few ticks.
#
# The page is the fixture server's PAGE (a file, served at /), with the fixture standing in for
# lan-server; PAGE=demo keeps the stage's own lan-server and its demo page, which asks its server
# for news every five seconds. Given more than one build, their launchers take turns, so that each
# meets the same load of the machine; SURF=1 adds surf, Debian's minimal WebKitGTK browser, on the
# same page from the same fixture, as the floor of what WebKit itself costs. TRACE_S=N follows
# each measurement with N seconds of `strace -f -c` of the launcher, then of its web process:
# which system calls the idle processes still make (the traced seconds are not measured).
#
#   bench/idle_cpu.sh BUILD_DIR [BUILD_DIR ...]
#
# Environment: PAGE (tests/e2e/pages/target.html, a page without scripts), FROM_S (5), TO_S (30),
# RUNS (3) starts of each program, SURF (0), TRACE_S (0), KEEP=1 keeps the work folder with the logs. It serves on port 8787: run it in a
# network namespace of its own, `unshare -n bash -c 'ip link set lo up; bench/idle_cpu.sh build/release'`.
set -euo pipefail

die() { echo "idle_cpu: $*" >&2; exit 1; }

(($# > 0)) || die "usage: idle_cpu.sh BUILD_DIR [BUILD_DIR ...]"
builds=()
for dir in "$@"; do builds+=("$(realpath "$dir")"); done
source_dir=$(realpath "$(dirname "$0")/..")
page=${PAGE:-$source_dir/tests/e2e/pages/target.html}
from_s=${FROM_S:-5}
to_s=${TO_S:-30}
runs=${RUNS:-3}
surf=${SURF:-0}
trace_s=${TRACE_S:-0}
for value in "$from_s" "$to_s" "$runs" "$surf" "$trace_s"; do
  [[ "$value" =~ ^[0-9]+$ ]] || die "FROM_S, TO_S, RUNS, SURF and TRACE_S take whole numbers"
done
((to_s > from_s)) || die "TO_S must be later than FROM_S"
for build in "${builds[@]}"; do
  [[ -x "$build/stage/quillmar" ]] || die "$build/stage/quillmar is missing: build first (make build)"
  if [[ "$page" != demo ]]; then
    [[ -x "$build/tests/fixtures/quillmar_fixture_server" ]] || die "$build has no fixture server: build the tests too"
  fi
done
if [[ "$page" != demo ]]; then
  [[ -f "$page" ]] || die "no page $page"
  page=$(realpath "$page")
elif ((surf)); then
  die "SURF=1 needs a fixture page, not PAGE=demo"
fi
tools=(Xvfb dbus-daemon)
((surf)) && tools+=(surf)
((trace_s)) && tools+=(strace)
for tool in "${tools[@]}"; do command -v "$tool" >/dev/null || die "$tool is not installed"; done
port_open() { (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null; }
port_open && die "something already listens on 127.0.0.1:8787"

work=$(mktemp -d /tmp/quillmar-idle-XXXXXX)
xvfb_pid="" bus_pid="" program_pid="" server_pid=""
stop() {
  [[ -n "$1" ]] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  for pid in "$program_pid" "$server_pid" "$bus_pid" "$xvfb_pid"; do stop "$pid"; done
  if [[ "${KEEP:-0}" == 1 ]]; then echo "Work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# -noreset: Xvfb resets when its last client leaves, and the next program's connection was seen to
# wait for an answer for good after that.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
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
program_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work" DISPLAY="$display"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus" NO_AT_BRIDGE=1 FIXTURE_PAGE="$page"
  FIXTURE_EVENTS="$work/events.jsonl")

ticks=$(getconf CLK_TCK)
# One reading of a process's CPU into the file $2: utime + stime in clock ticks on the first line,
# then "<thread id> <ns on a CPU>" for each of its threads.
read_cpu() {
  local task value
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" >"$2"
  for task in /proc/"$1"/task/*; do
    read -r value _ <"$task/schedstat" 2>/dev/null && echo "${task##*/} $value" >>"$2"
  done
}
# The WebKit helper processes below $1 of the kind $2 (WebKitWebProcess, WebKitNetworkProcess).
helpers() { pgrep -P "$1" -f "$2" || true; }
# CPU seconds per second over $3 seconds between the readings $1 and $2: "<by ticks> <by schedstat
# of the threads in both>".
rate() {
  awk -v s="$3" -v hz="$ticks" '
    FNR == 1 { file++; ticks[file] = $1; next }
    file == 1 { before[$1] = $2; next }
    $1 in before { ns += $2 - before[$1] }
    END { printf "%.4f %.4f", (ticks[2] - ticks[1]) / hz / s, ns / 1e9 / s }' "$1" "$2"
}
results=$work/results.txt
: >"$results"

# Waits until the page has loaded. The launcher's: the hand-over's load has finished, by the rule
# of scripts/run.sh (the second load at the server's address; the start-up page's own load, in
# place of a first load that found no server, does not count). surf's: its page has been served.
handed_over() {
  awk '
    /\[quillmar::webview\]\[DEBUG\] showing the start-up page / { startup = 1; next }
    /\[quillmar::webview\]\[DEBUG\] load started: / { if (startup) startup = 0; else started++; finished = 0 }
    /\[quillmar::webview\]\[DEBUG\] load finished: http:\/\/localhost:8787\/$/ { finished = 1 }
    END { exit !(started >= 2 && finished) }' "$1"
}
wait_for_load() {
  local _
  for _ in $(seq 1800); do
    case $1 in
      quillmar) handed_over "$work/program.log" && return 0 ;;
      surf) grep -q '"kind":"response".*"target":"/"' "$work/events.jsonl" 2>/dev/null && return 0 ;;
    esac
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  tail -20 "$work/program.log" >&2
  die "the page did not load in $1"
}

# One start of one program, measured from FROM_S to TO_S after the load: $1 quillmar or surf, $2
# its label in the report, $3 the run, then its command.
measure() {
  local kind=$1 label=$2 run=$3
  shift 3
  : >"$work/events.jsonl"
  "${program_env[@]}" "$@" >"$work/program.log" 2>&1 &
  program_pid=$!
  wait_for_load "$kind"
  sleep "$from_s"
  local web net
  web=$(helpers "$program_pid" WebKitWebProcess | head -n1)
  net=$(helpers "$program_pid" WebKitNetworkProcess | head -n1)
  [[ -n "$web" ]] || die "no web process below $label"
  local pids=("$program_pid" "$web" "${net:-}") names=(ui web net) k
  for k in 0 1 2; do [[ -z "${pids[$k]}" ]] || read_cpu "${pids[$k]}" "$work/${names[$k]}.0"; done
  sleep $((to_s - from_s))
  for k in 0 1 2; do [[ -z "${pids[$k]}" ]] || read_cpu "${pids[$k]}" "$work/${names[$k]}.1"; done
  local span=$((to_s - from_s)) ui_rate web_rate net_rate
  ui_rate=$(rate "$work/ui.0" "$work/ui.1" "$span")
  web_rate=$(rate "$work/web.0" "$work/web.1" "$span")
  net_rate=$(if [[ -n "$net" ]]; then rate "$work/net.0" "$work/net.1" "$span"; else echo "- -"; fi)
  echo "$label ui $ui_rate web $web_rate net $net_rate" >>"$results"
  local name rates stat ns ui_shown web_shown net_shown
  for name in ui web net; do
    rates=${name}_rate
    read -r stat ns <<<"${!rates}"
    printf -v "${name}_shown" "%s (%s by ticks)" "$ns" "$stat"
  done
  echo "run $run, $label, CPU-s/s: UI process $ui_shown, web process $web_shown, network process $net_shown"
  if ((trace_s)); then
    for pid in "$program_pid" "$web"; do
      echo "  ${trace_s} s of system calls of $(basename "$(readlink "/proc/$pid/exe")") ($pid):"
      timeout -s INT "$trace_s" strace -f -c -q -p "$pid" -o "$work/trace.txt" 2>/dev/null || true
      head -n 14 "$work/trace.txt" | sed 's/^/    /'
    done
  fi
  kill -TERM "$program_pid"
  wait "$program_pid" || true
  program_pid=""
}

# surf's page comes from a fixture that this script started and holds the input of, as a
# launcher holds its server's (it ends at the end of its standard input).
start_fixture() {
  : >"$work/events.jsonl"
  coproc FIXTURE { exec env FIXTURE_PAGE="$page" FIXTURE_EVENTS="$work/events.jsonl" \
    "${builds[0]}/tests/fixtures/quillmar_fixture_server" >"$work/fixture.log" 2>&1; }
  server_pid=$FIXTURE_PID
  for _ in $(seq 100); do port_open && return 0; sleep 0.1; done
  die "the fixture did not come up"
}

echo "Idle CPU on Xvfb $display, ${from_s} s to ${to_s} s after the load of" \
  "$([[ "$page" == demo ]] && echo "the demo page" || basename "$page"), $runs run(s) of each program"
for ((run = 1; run <= runs; run++)); do
  for i in "${!builds[@]}"; do
    measure quillmar "${builds[$i]}" "$run" "$work/inst$i/quillmar"
    # The next one's server needs the port: this one's has been stopped, and lets go of it.
    for _ in $(seq 100); do port_open || break; sleep 0.1; done
  done
  if ((surf)); then
    start_fixture
    measure surf surf "$run" surf http://localhost:8787/
    stop "$server_pid"
    server_pid=""
    for _ in $(seq 100); do port_open || break; sleep 0.1; done
  fi
done

# The median of each figure over the runs of each program.
echo "Medians, CPU-s/s by schedstat (by ticks):"
awk '
  { label = $1; programs[label] = 1; n[label]++
    for (f = 2; f <= NF; f += 3) { key = $f; stat[label, key, n[label]] = $(f + 1); ns[label, key, n[label]] = $(f + 2) } }
  function median(arr, label, key, count,   i, j, t, v) {
    for (i = 1; i <= count; i++) v[i] = arr[label, key, i]
    if (v[1] == "-") return "-"
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return count % 2 ? v[(count + 1) / 2] : sprintf("%.4f", (v[count / 2] + v[count / 2 + 1]) / 2)
  }
  END {
    for (label in programs) {
      line = label ":"
      split("ui web net", keys, " ")
      for (k = 1; k <= 3; k++) line = line " " keys[k] " " median(ns, label, keys[k], n[label]) " (" median(stat, label, keys[k], n[label]) ")"
      print "  " line
    }
  }' "$results"
