#!/usr/bin/env bash
# Start-up benchmark, run by hand (`make bench`): Quillmar against surf, Debian's minimal
# WebKitGTK browser, on one private Xvfb. The two programs start alternately, RUNS times each, and
# the medians of what bench/startup_probe.cpp measures are compared:
#   exec -> window mapped, exec -> page shown (the demo page's beacon counted by lan-server), the
#   UI process's PSS once the page is shown, and its CPU time in the IDLE_MS after that.
# Quillmar starts as a user starts it, with its own lan-server; surf is pointed at a lan-server
# that this script started beforehand in a copy of the stage's _up_ folder.
#
#   bench/startup_bench.sh BUILD_DIR
#
# Environment: RUNS (7) measured runs of each program, WARMUP (1) discarded pairs first, IDLE_MS
# (5000), TRACE_RUNS (3) extra runs of each under strace that show where the start-up time goes
# (not in the medians; 0 skips them, and so does a machine without strace), FRAME_RUNS (3) extra
# runs of each whose window is read every 10 ms from the exec (bench/startup_probe.cpp --frames:
# when it maps, what it shows until the web view's first paint, and that paint; not in the
# medians either, since the readings take CPU time of their own; 0 skips them), KEEP=1 keeps the work
# folder with every log, OWN_NETNS=1 says that the script runs in a network namespace of its own
# (`unshare -n`), where port 8787 is ours alone: it then does not wait for other end-to-end tests.
set -euo pipefail

die() { echo "startup_bench: $*" >&2; exit 1; }

build=$(realpath "${1:?usage: startup_bench.sh BUILD_DIR}")
stage=$build/stage
probe=${STARTUP_PROBE:-$build/bench/quillmar_startup_probe}
closer=$build/x11-close-window
runs=${RUNS:-7}
warmup=${WARMUP:-1}
idle_ms=${IDLE_MS:-5000}
trace_runs=${TRACE_RUNS:-3}
frame_runs=${FRAME_RUNS:-3}
for value in "$runs" "$warmup" "$idle_ms" "$trace_runs" "$frame_runs"; do
  [[ "$value" =~ ^[0-9]+$ ]] || die "RUNS, WARMUP, IDLE_MS, TRACE_RUNS and FRAME_RUNS take whole numbers"
done
((runs > 0)) || die "RUNS must be at least 1"

for file in "$stage/quillmar" "$stage/lan-server" "$probe" "$closer"; do
  [[ -x "$file" ]] || die "$file is missing: build first (make build)"
done
[[ -d "$stage/_up_" ]] || die "$stage/_up_ is missing: build first (make build)"
for tool in surf Xvfb dbus-daemon dbus-send curl; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh --bench)"
done
if ((trace_runs > 0)) && ! command -v strace >/dev/null; then
  echo "startup_bench: strace is not installed: skipping the traced runs (apt-get install strace)"
  trace_runs=0
fi

# Port 8787 is fixed: no end-to-end test may run meanwhile. They are looked for before every run,
# since one may start while the benchmark goes on.
wait_for_e2e() {
  [[ "${OWN_NETNS:-0}" == 1 ]] && return 0
  local waited
  for ((waited = 0; ; waited += 10)); do
    pgrep '^quillmar_e2e' >/dev/null || return 0  # the test programs by name, not their compiler runs
    ((waited < 3600)) || die "the end-to-end tests are still running after an hour"
    ((waited % 60 == 0)) && echo "startup_bench: waiting for the end-to-end tests to finish"
    sleep 10
  done
}
port_open() { (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null; }
wait_for_e2e
port_open && die "something already listens on 127.0.0.1:8787"

work=$(mktemp -d /tmp/quillmar-bench-XXXXXX)
xvfb_pid="" server_pid=""

stop_server() {
  [[ -n "$server_pid" ]] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  for _ in $(seq 100); do port_open || return 0; sleep 0.05; done
  die "port 8787 is still open after the benchmark's server was stopped"
}
cleanup() {
  stop_server
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [[ "${KEEP:-0}" == 1 ]]; then echo "Work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { cat "$work/xvfb.log" >&2; die "Xvfb did not start"; }
display=":$(head -n1 "$work/display")"

cp -r "$stage/_up_" "$work/www"
results=$work/results.txt
: >"$results"

# surf's page comes from a server that is already up and settled when surf starts. lan-server ends
# at the end of its standard input, so it runs as a coprocess: its input is a pipe whose write end
# this script holds (close-on-exec, never written), as the launcher holds it.
start_server() {
  coproc SERVER { cd "$work/www" && exec "$stage/lan-server" >"$work/server.log" 2>&1; }
  server_pid=$SERVER_PID
  local status
  for _ in $(seq 200); do
    status=$(curl -s --max-time 1 http://127.0.0.1:8787/api/status || true)
    if [[ "$status" == *"\"pid\":$server_pid"* ]]; then sleep 1; return 0; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/server.log" >&2
  die "the benchmark's lan-server did not come up"
}

# One start of one program, with fresh HOME and XDG folders and a private session bus.
run_count=0
run_one() {
  local program=$1 label=$2
  shift 2
  run_count=$((run_count + 1))
  local dir="$work/run-$run_count-$program"
  mkdir -p "$dir"/{home,config,cache,data,state,runtime}
  chmod 700 "$dir/runtime"
  local line attempt
  for attempt in 1 2 3; do
    line=$(env -i PATH="/usr/local/bin:/usr/bin:/bin" LANG="${LANG:-C.UTF-8}" DISPLAY="$display" \
      HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
      XDG_DATA_HOME="$dir/data" XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime" \
      "$probe" --idle-ms "$idle_ms" --session-bus "$dir/runtime" --output "$dir/program.log" "$@" \
      2>"$dir/probe.err") && break
    line=""
    # On a crowded machine the private bus can be slow to come up before the program has even
    # started: that run is made again. Any other failure is the program's and ends the benchmark.
    grep -q "cannot start the accessibility" "$dir/probe.err" || break
    echo "run $run_count ($program): the session bus did not come up in time (attempt $attempt)" >&2
    rm -rf "$dir/runtime" && mkdir -p "$dir/runtime" && chmod 700 "$dir/runtime"
  done
  if [[ -z "$line" ]]; then
    echo "run $run_count ($program) failed:" >&2
    cat "$dir/probe.err" >&2
    tail -n 20 "$dir/program.log" >&2 || true
    die "giving up"
  fi
  echo "program=$program run=$label $line" >>"$results"
  echo "$program $label: $(fields_of "$line" map_ms shown_ms ui_pss_kb ui_idle_cpu_ms first_frame first_paint_ms)"
}
fields_of() {
  local line=$1 out="" key
  shift
  for key in "$@"; do
    [[ " $line " =~ \ $key=([^ ]*) ]] && out+="$key=${BASH_REMATCH[1]} "
  done
  echo "${out% }"
}

run_quillmar() {
  wait_for_e2e
  run_one quillmar "$1" --own-server --title Quillmar --close-command "$closer" -- "$stage/quillmar"
}
run_surf() {
  wait_for_e2e
  start_server
  run_one surf "$1" -- surf http://localhost:8787/
  stop_server
}
run_traced() {
  mkdir -p "$work/trace-q$1" "$work/trace-s$1"
  wait_for_e2e
  run_one quillmar-traced "$1" --trace "$work/trace-q$1" --own-server --title Quillmar --close-command "$closer" \
    -- "$stage/quillmar"
  wait_for_e2e
  start_server
  run_one surf-traced "$1" --trace "$work/trace-s$1" -- surf http://localhost:8787/
  stop_server
}

run_frames() {
  wait_for_e2e
  run_one quillmar-frames "$1" --frames "$work/frames-q$1" --own-server --title Quillmar --close-command "$closer" \
    -- "$stage/quillmar"
  wait_for_e2e
  start_server
  run_one surf-frames "$1" --frames "$work/frames-s$1" -- surf http://localhost:8787/
  stop_server
}

echo "Start-up benchmark on Xvfb $display: $runs runs each of Quillmar and surf, alternating, after $warmup discarded pair(s)"
for ((i = 1; i <= warmup; i++)); do run_quillmar "w$i"; run_surf "w$i"; done
for ((i = 1; i <= runs; i++)); do run_quillmar "$i"; run_surf "$i"; done
for ((i = 1; i <= trace_runs; i++)); do run_traced "t$i"; done
for ((i = 1; i <= frame_runs; i++)); do run_frames "f$i"; done

# ---- Report -------------------------------------------------------------------------------------

# Median (and max) of KEY over the measured runs of PROGRAM; "-" when absent.
stat_of() {
  awk -v program="$1" -v key="$2" -v what="${3:-median}" '
    $1 == "program=" program && $2 !~ /^run=w/ {
      for (i = 3; i <= NF; i++) {
        split($i, kv, "=")
        if (kv[1] == key && kv[2] != "nan") values[n++] = kv[2] + 0
      }
    }
    END {
      if (n == 0) { print "-"; exit }
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (values[j] < values[i]) { t = values[i]; values[i] = values[j]; values[j] = t }
      if (what == "max") { print values[n - 1]; exit }
      if (what == "min") { print values[0]; exit }
      print (n % 2 ? values[(n - 1) / 2] : (values[n / 2 - 1] + values[n / 2]) / 2)
    }' "$results"
}
calc() { awk "BEGIN { $1 }"; }
ratio() {
  if [[ "$1" == "-" || "$2" == "-" ]]; then echo "-"; return; fi
  calc "if ($2 == 0) print \"-\"; else printf \"%.2f\", $1 / $2"
}
row() {  # LABEL KEY SCALE DECIMALS [TARGET]
  local q s
  q=$(stat_of quillmar "$2")
  s=$(stat_of surf "$2")
  local qf sf
  qf=$( [[ "$q" == "-" ]] && echo "-" || calc "printf \"%.${4}f\", $q / $3")
  sf=$( [[ "$s" == "-" ]] && echo "-" || calc "printf \"%.${4}f\", $s / $3")
  printf "  %-44s %12s %12s %8s   %s\n" "$1" "$qf" "$sf" "$(ratio "$q" "$s")" "${5:-}"
}
verdict() { if calc "exit !($1)"; then echo "holds"; else echo "MISSED"; fi; }

q_shown=$(stat_of quillmar shown_ms)
s_shown=$(stat_of surf shown_ms)
q_pss=$(stat_of quillmar ui_pss_kb)
s_pss=$(stat_of surf ui_pss_kb)
q_idle_max=$(stat_of quillmar ui_idle_cpu_ms max)

echo
echo "Medians of $runs runs each ($(dpkg-query -W -f='WebKitGTK ${Version}' libwebkit2gtk-4.1-0 2>/dev/null), $(dpkg-query -W -f='surf ${Version}' surf 2>/dev/null), $(nproc) CPUs)"
printf "  %-44s %12s %12s %8s   %s\n" "" "Quillmar" "surf" "Q/surf" "target"
row "exec -> window mapped (ms)" map_ms 1 1
row "exec -> page shown (ms)" shown_ms 1 1 "<= 0.95x surf: $(verdict "$q_shown <= 0.95 * $s_shown")"
row "UI process PSS at page shown (MiB)" ui_pss_kb 1024 1 "<= surf: $(verdict "$q_pss <= $s_pss")"
row "UI process CPU, ${idle_ms} ms after shown (ms)" ui_idle_cpu_ms 1 0 "0 ms in every run: $(verdict "$q_idle_max == 0") (max $q_idle_max ms)"
echo "  for information:"
row "UI process CPU, same window, schedstat (ms)" ui_idle_cpu_precise_ms 1 1
row "UI process CPU from exec to shown (ms)" ui_cpu_to_shown_ms 1 0
row "all descendants' CPU, same window (ms)" tree_idle_cpu_ms 1 0
row "  of which WebKitWebProcess (ms)" web_idle_cpu_ms 1 0
row "  of which WebKitNetworkProcess (ms)" network_idle_cpu_ms 1 0
row "lan-server's CPU, same window (ms)" server_idle_cpu_ms 1 0
row "WebKitWebProcess PSS at shown (MiB)" web_pss_kb 1024 1
row "WebKitNetworkProcess PSS at shown (MiB)" network_pss_kb 1024 1
row "lan-server PSS at shown (MiB)" server_pss_kb 1024 1
row "exec -> 127.0.0.1:8787 accepts (ms)" listen_ms 1 1
row "page loads counted by the end of the window" loads_at_end 1 0
double_loads=$(awk '$1 == "program=quillmar" && $2 !~ /^run=w/ && / loads_at_end=([2-9]|[1-9][0-9])/ { n++ } END { print n + 0 }' "$results")
echo "  Quillmar's page was loaded twice in $double_loads of $runs runs: the window's own first load reached the"
echo "  server, and the hand-over loaded the page again."
echo "  exec -> page shown, min..max: Quillmar $(stat_of quillmar shown_ms min)..$(stat_of quillmar shown_ms max)," \
  "surf $(stat_of surf shown_ms min)..$(stat_of surf shown_ms max)"
row "close request -> program ended (ms)" close_to_exit_ms 1 1
echo
echo "Notes:"
echo "  surf's page is served by a lan-server that was already running (started by this script in a copy"
echo "  of _up_); Quillmar's figures include starting its own lan-server and its readiness probe."
echo "  Each run had fresh HOME and XDG folders and a private session bus with the accessibility bus"
echo "  already up, the same for both programs. Window mapped: first MapNotify of the program's top-level"
echo "  window (by _NET_WM_PID). Page shown: the page's beacon counted by lan-server, polled every 5 ms."
echo "  PSS and CPU are the UI process's alone (CPU: utime+stime from /proc/PID/stat, 10 ms ticks); the"
echo "  WebKit helper processes are listed apart."

if ((trace_runs > 0)); then
  trow() {  # LABEL KEY: medians of the traced runs
    printf "  %-58s %9s %9s\n" "$1" "$(stat_of quillmar-traced "$2")" "$(stat_of surf-traced "$2")"
  }
  echo
  echo "Where the start-up time goes: medians of $trace_runs runs each under strace, ms after the program's exec"
  printf "  %-58s %9s %9s\n" "" "Quillmar" "surf"
  trow "window mapped" trace_map_ms
  trow "lan-server exec'd (the launcher's setup step)" trace_server_exec_ms
  trow "lan-server listening (listen() returned)" trace_server_listen_ms
  trow "WebKit's first connection to port 8787" trace_first_page_connect_ms
  trow "readiness probe's successful connect (hand-over)" trace_handover_ms
  trow "  hand-over after the server was listening" trace_listen_to_handover_ms
  trow "  hand-over -> next page shown" trace_handover_to_page_ms
  trow "first page shown" trace_shown_ms
  twice=$(awk '$1 == "program=quillmar-traced" && / trace_page_loads_ms=[0-9]+,/ { n++ } END { print n + 0 }' "$results")
  echo "  Quillmar's window loaded the page twice in $twice of $trace_runs traced runs: its own first load (started"
  echo "  when the window is created, before lan-server is) reached the server, and the hand-over reloaded it."
  echo "  The last traced Quillmar run, ms after exec (connections as ms:family-outcome):"
  last=$(grep '^program=quillmar-traced ' "$results" | tail -n1)
  echo "    page loads: $(fields_of "$last" trace_page_loads_ms | cut -d= -f2-)"
  echo "    launcher:   $(fields_of "$last" trace_launcher_connects | cut -d= -f2-)"
  echo "    others:     $(fields_of "$last" trace_other_connects | cut -d= -f2-)"
  echo "  (strace slows the traced runs a little; the untraced medians above are the figures.)"
fi

if ((frame_runs > 0)); then
  frow() {  # LABEL KEY: medians of the frame runs
    printf "  %-58s %9s %9s\n" "$1" "$(stat_of quillmar-frames "$2")" "$(stat_of surf-frames "$2")"
  }
  echo
  echo "What the window shows: medians of $frame_runs runs each, its pixels read every 10 ms, ms after the exec"
  printf "  %-58s %9s %9s\n" "" "Quillmar" "surf"
  frow "window mapped (first frame read)" first_frame_ms
  frow "web view's first paint (first frame not one colour all over)" first_paint_ms
  frow "page shown (the beacon)" shown_ms
  echo "  Each run's frames (ms:what the window showed from then on: one colour all over, or the most"
  echo "  common colour and its share; saved as PPM images with KEEP=1):"
  grep -E '^program=(quillmar|surf)-frames ' "$results" | while read -r line; do
    echo "    ${line%% *} $(fields_of "$line" frames)"
  done
fi

echo
echo "Every run (ms, KiB):"
awk '{ line = $1 " " $2; for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] ~ /^(map_ms|shown_ms|listen_ms|ui_pss_kb|ui_idle_cpu_ms|ui_idle_cpu_by_second_ms|web_idle_cpu_by_second_ms|server_idle_cpu_ms|loads_at_end|exit_status|killed_leftovers|server_stopped)$/) line = line " " $i } print "  " line }' "$results"
