#!/usr/bin/env bash
# Bridge benchmark, run by hand: how many sequential page -> shell -> page round trips a second
# the launcher's bridge does, against the floor of bench/bridge_floor.cpp (a minimal WebKitGTK
# program whose web-process extension sends the page's text to the UI process as a
# WebKitUserMessage, which the UI process echoes straight back).
#
#   bench/bridge_bench.sh BUILD_DIR
#
# Both run the same page (bench/bridge_page.html): a warm-up, then BATCHES batches of N timed
# `await window.__quillmar.invoke('window.title')` (the floor: `await window.__quillmar_floor(text)`
# with the request text invoke would send), their rates posted to /report. The page is served at
# http://localhost:8787/ by the end-to-end tests' fixture server: the launcher gets it as its
# lan-server in a copy of the staged run-time folder; for the floor this script starts it. The two
# programs start alternately, one at a time, ROUNDS times each after WARMUP_ROUNDS discarded pairs,
# each on a private Xvfb of its own, with one private session bus, and fresh HOME and XDG folders. The
# medians of all measured batches are compared, and so are the two starts of each round, which
# are next to each other in time. Round trips are sequential, so every microsecond either process
# spends is in the figure, and so is a machine busy with other work: mind the load average printed
# with the table. The CPU time per round trip of the UI process, its web process and the X server,
# counted over the timed batches, says where the difference goes and depends far less on the load.
#
# Environment:
#   N (5000)          round trips per timed batch          WARMUP (500)       untimed ones first
#   BATCHES (3)       timed batches per start
#   ROUNDS (5)        measured starts of each program      WARMUP_ROUNDS (1)  discarded pairs first
#   OPERATION         the operation the launcher's page invokes (window.title); the floor sends
#                     the same request text
#   PROFILE (0)       1: afterwards, one more start of each with a profiler, and what costs most:
#                     perf (PROFILE_TOOL=perf, the default where perf can record) samples the UI
#                     process, its web process and the X server for PROFILE_SECONDS (3) of
#                     PROFILE_N (20000) round trips; callgrind (PROFILE_TOOL=callgrind) counts the
#                     UI process's instructions over a whole start of PROFILE_N round trips (a
#                     valgrind without pidfd_open, 3.19 on Debian 12, cannot run the launcher)
#   FLOOR             the floor program (BUILD_DIR/bench/quillmar_bridge_floor)
#   FLOOR_WAY (reply) how the floor carries its message (quillmar_bridge_floor --way): reply,
#                     native-promise or script-handler; reply was the cheapest of the three.
#                     FLOOR_WAY=all compares the three instead, without the launcher: ROUNDS floor
#                     starts, each timing every way in every batch, in turns
#   TARGET (0.85)     the least the median of the per-round ratios bridge / floor must be
#   FIXTURE_SERVER    the page's server (BUILD_DIR/tests/fixtures/quillmar_fixture_server)
#   BENCH_JSON        what reads the fixture's events, its record and the page's report
#                     (BUILD_DIR/bench/quillmar_bench_json)
#   KEEP=1            keep the work folder with every log
#
# Port 8787 is fixed: nothing else may use it meanwhile (the end-to-end tests, another benchmark).
# Before every start the script waits until the port is free and no end-to-end test runs.
set -euo pipefail

die() { echo "bridge_bench: $*" >&2; exit 1; }

here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:?usage: bridge_bench.sh BUILD_DIR}")
stage=$build/stage
floor=${FLOOR:-$build/bench/quillmar_bridge_floor}
fixture=${FIXTURE_SERVER:-$build/tests/fixtures/quillmar_fixture_server}
json=${BENCH_JSON:-$build/bench/quillmar_bench_json}
closer=$build/x11-close-window
page=$here/bridge_page.html
n=${N:-5000}
warmup=${WARMUP:-500}
batches=${BATCHES:-3}
rounds=${ROUNDS:-5}
warmup_rounds=${WARMUP_ROUNDS:-1}
operation=${OPERATION:-window.title}
floor_way=${FLOOR_WAY:-reply}
target=${TARGET:-0.85}
profile=${PROFILE:-0}
profile_n=${PROFILE_N:-20000}
profile_seconds=${PROFILE_SECONDS:-3}
for value in "$n" "$warmup" "$batches" "$rounds" "$warmup_rounds" "$profile" "$profile_n" "$profile_seconds"; do
  [[ "$value" =~ ^[0-9]+$ ]] ||
    die "N, WARMUP, BATCHES, ROUNDS, WARMUP_ROUNDS, PROFILE, PROFILE_N and PROFILE_SECONDS take whole numbers"
done
((n > 0 && batches > 0 && rounds > 0 && profile_n > 0 && profile_seconds > 0)) ||
  die "N, BATCHES, ROUNDS, PROFILE_N and PROFILE_SECONDS must be at least 1"
[[ "$operation" =~ ^[A-Za-z0-9_.:/-]+$ ]] || die "OPERATION takes an operation name such as window.title"
[[ "$floor_way" =~ ^(reply|native-promise|script-handler|all)$ ]] ||
  die "FLOOR_WAY is reply, native-promise, script-handler or all"
[[ "$target" =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "TARGET takes a number such as 0.85"

for file in "$stage/quillmar" "$fixture" "$floor" "$closer" "$json"; do
  [[ -x "$file" ]] || die "$file is missing: build first (make build)"
done
[[ -d "$stage/web-extensions" ]] || die "$stage/web-extensions is missing: build first (make build)"
[[ -d "$(dirname "$floor")/bridge-floor-extensions" ]] || die "the floor's extension folder is missing beside $floor"
[[ -f "$page" ]] || die "$page is missing"
for tool in Xvfb dbus-daemon setsid pgrep ss; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done
profile_tool=""
if ((profile)); then
  profile_tool=${PROFILE_TOOL:-}
  if [[ -z "$profile_tool" ]]; then
    if command -v perf >/dev/null && perf record -q -o /dev/null -- true >/dev/null 2>&1; then
      profile_tool=perf
    else
      profile_tool=callgrind
    fi
  fi
  case $profile_tool in
    perf) command -v perf >/dev/null || die "PROFILE_TOOL=perf needs perf (apt-get install linux-perf)" ;;
    callgrind)
      for tool in valgrind callgrind_annotate; do
        command -v "$tool" >/dev/null || die "PROFILE_TOOL=callgrind needs $tool (apt-get install valgrind)"
      done
      ;;
    *) die "PROFILE_TOOL is perf or callgrind" ;;
  esac
fi

# ---- Processes ----------------------------------------------------------------------------------
# Everything is started in a session of its own, so its process group is its PID: what it leaves
# behind (WebKit's helper processes, the launcher's server) is found by that group and stopped by
# PID. Nothing outside this script's own groups is touched.

work=$(mktemp -d /tmp/quillmar-bridge-bench-XXXXXX)
groups=()  # leaders not stopped yet
leftovers=0

alive() {  # PID: running (a zombie not reaped yet counts as ended)
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n "$state" && "$state" != Z ]]
}
wait_gone() {  # PID TENTHS_OF_A_SECOND
  local i
  for ((i = 0; i < $2; i++)); do alive "$1" || return 0; sleep 0.1; done
  ! alive "$1"
}

# start_group LOG_PREFIX ENV... -- PROGRAM ARGS...: PROGRAM in a session of its own with exactly
# ENV, its output in LOG_PREFIX.out/.err; its PID in started_pid. Its standard input is /dev/null,
# or with held_input=1 a pipe whose write end this script holds (close-on-exec, never written),
# as the launcher holds its server's: the fixture server ends at the end of its input.
started_pid=""
start_group() {
  local log=$1
  shift
  local -a environment=()
  while [[ "$1" != "--" ]]; do environment+=("$1"); shift; done
  shift
  if [[ "${held_input:-0}" == 1 ]]; then
    coproc HELD { exec env -i "${environment[@]}" setsid "$@" >"$log.out" 2>"$log.err"; }
    started_pid=$HELD_PID
  else
    env -i "${environment[@]}" setsid "$@" >"$log.out" 2>"$log.err" </dev/null &
    started_pid=$!
  fi
  groups+=("$started_pid")
  # setsid forks only when its caller leads a process group, which a background job of a script
  # never does: the program keeps the PID we know, and its group is that PID.
  local i pgid
  for ((i = 0; i < 50; i++)); do
    pgid=$(awk '{ print $5 }' "/proc/$started_pid/stat" 2>/dev/null || true)
    [[ -z "$pgid" || "$pgid" == "$started_pid" ]] && return 0
    sleep 0.01
  done
  die "$log: the program did not get a process group of its own"
}

forget_group() {
  local -a kept=()
  local g
  for g in "${groups[@]}"; do [[ "$g" == "$1" ]] || kept+=("$g"); done
  groups=("${kept[@]+"${kept[@]}"}")
}

# stop_group PID [WINDOW_TITLE]: asks the window to close if a title is given (as a window
# manager's close button would), else sends SIGTERM; SIGKILL if that is not heard. Whatever is
# left in the group then gets a moment to end by itself and is killed by PID after that. The
# leader's exit status is left in stopped_status.
stopped_status=0
stop_group() {
  local pid=$1 title=${2:-}
  if alive "$pid"; then
    if [[ -n "$title" ]]; then
      DISPLAY=$display "$closer" "$title" >/dev/null 2>&1 || true
      wait_gone "$pid" 100 || kill -TERM "$pid" 2>/dev/null || true
    else
      kill -TERM "$pid" 2>/dev/null || true
    fi
    wait_gone "$pid" 50 || kill -KILL "$pid" 2>/dev/null || true
  fi
  stopped_status=0
  wait "$pid" 2>/dev/null || stopped_status=$?
  local members="" i m
  for ((i = 0; i < 50; i++)); do
    members=$(pgrep -g "$pid" || true)
    [[ -n "$members" ]] || break
    sleep 0.1
  done
  for m in $members; do
    echo "bridge_bench: process $m ($(tr '\0' ' ' <"/proc/$m/cmdline" 2>/dev/null | cut -c1-80)) outlived its group leader $pid: killed" >&2
    kill -KILL "$m" 2>/dev/null || true
    leftovers=$((leftovers + 1))
  done
  forget_group "$pid"
}

display="" xvfb_pid="" bus_pid=""
cleanup() {
  local g
  for g in "${groups[@]+"${groups[@]}"}"; do
    [[ "$g" == "$bus_pid" || "$g" == "$xvfb_pid" ]] || stop_group "$g"
  done
  if [[ -n "$bus_pid" ]]; then stop_group "$bus_pid"; fi
  if [[ -n "$xvfb_pid" ]]; then stop_group "$xvfb_pid"; fi
  if [[ "${KEEP:-0}" == 1 ]]; then echo "Work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- Port 8787 ----------------------------------------------------------------------------------

port_taken() { ss -Hltn 'sport = :8787' 2>/dev/null | grep -q .; }
# In a network namespace of its own (unshare -n) the port is this script's alone; end-to-end
# tests and benchmarks elsewhere on the machine run in theirs and only share the CPUs.
private_network=0
[[ "$(readlink /proc/self/ns/net)" != "$(readlink /proc/1/ns/net 2>/dev/null)" ]] && private_network=1
others_use_port() {
  ((private_network == 0)) && { pgrep '^quillmar_e2e' >/dev/null || pgrep -f 'bench/startup_bench\.sh' >/dev/null; }
}
wait_for_port() {
  local waited
  for ((waited = 0; ; waited += 5)); do
    if ! port_taken && ! others_use_port; then
      return 0
    fi
    ((waited < 3600)) || die "port 8787 is still taken (or end-to-end tests still run) after an hour"
    ((waited % 60 == 0)) && echo "bridge_bench: waiting for port 8787 (end-to-end tests or another benchmark)"
    sleep 5
  done
}
wait_port_closed() {
  local i
  for ((i = 0; i < 100; i++)); do port_taken || return 0; sleep 0.05; done
  die "port 8787 is still open after the run's server was stopped"
}

# ---- The session --------------------------------------------------------------------------------

base_env=(PATH="/usr/local/bin:/usr/bin:/bin" LANG="${LANG:-C.UTF-8}")
# Every start gets an X server of its own: on a busy machine an Xvfb that has served a few
# starts was seen to accept a new client's connection and never read it.
start_xvfb() {
  if [[ -n "$xvfb_pid" ]]; then stop_group "$xvfb_pid"; fi
  : >"$work/display"
  start_group "$work/xvfb" "${base_env[@]}" -- Xvfb -displayfd 3 -nolisten tcp -s 0 -screen 0 1024x768x24 3>"$work/display"
  xvfb_pid=$started_pid
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  [[ -s "$work/display" ]] || { cat "$work/xvfb.err" >&2; die "Xvfb did not start"; }
  display=":$(head -n1 "$work/display")"
}
start_xvfb

bus="$work/bus"
start_group "$work/bus" "${base_env[@]}" -- dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus"
bus_pid=$started_pid
for _ in $(seq 100); do [[ -S "$bus" ]] && break; sleep 0.1; done
[[ -S "$bus" ]] || { cat "$work/bus.err" >&2; die "the session bus did not start"; }

# The launcher's installation: the staged program and its extension, the fixture as lan-server.
inst=$work/inst
mkdir -p "$inst/_up_" "$work/webroot"
cp "$stage/quillmar" "$inst/quillmar"
cp -r "$stage/web-extensions" "$inst/web-extensions"
cp "$fixture" "$inst/lan-server"

n_now=0 batches_now=0
write_settings() {  # N WARMUP BATCHES: what the page reads from /files/bench.json
  n_now=$1 batches_now=$3
  printf '{"operation": "%s", "n": %d, "warmup": %d, "batches": %d, "settleMs": 500, "pauseMs": 200}\n' \
    "$operation" "$1" "$2" "$3" >"$work/webroot/bench.json"
}

results=$work/results.txt cpu_results=$work/cpu.txt
: >"$results"
: >"$cpu_results"

# ---- One start of one program -------------------------------------------------------------------
# Fresh HOME and XDG folders, the page's report awaited, everything stopped again.

run_count=0
run_dir=""
run_env=()
new_run() {
  ((run_count == 0)) || start_xvfb
  run_count=$((run_count + 1))
  run_dir="$work/run-$run_count-$1"
  mkdir -p "$run_dir"/{home,config,cache,data,state,runtime}
  chmod 700 "$run_dir/runtime"
  : >"$run_dir/events.jsonl"
  run_env=("${base_env[@]}" DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="unix:path=$bus" NO_AT_BRIDGE=1
    HOME="$run_dir/home" XDG_CONFIG_HOME="$run_dir/config" XDG_CACHE_HOME="$run_dir/cache"
    XDG_DATA_HOME="$run_dir/data" XDG_STATE_HOME="$run_dir/state" XDG_RUNTIME_DIR="$run_dir/runtime"
    FIXTURE_RECORD="$run_dir/record.json" FIXTURE_EVENTS="$run_dir/events.jsonl"
    FIXTURE_PAGE="$page" FIXTURE_WEBROOT="$work/webroot")
}

# await_event PID LIMIT_S NAME=VALUE[|VALUE...]: waits while PID lives for the first event whose
# field NAME is one of the VALUEs; leaves its line in event_line.
event_line=""
await_event() {
  event_line=$("$json" wait "$run_dir/events.jsonl" "$1" "$2" "$3") && return 0
  event_line=""
  return 1
}
events_where() {  # NAME=VALUE[|VALUE...]: the run's events that match, one a line; status 1 if none
  "$json" find "$run_dir/events.jsonl" "$1"
}
cpu_ns() {  # PID...: nanoseconds on a CPU so far, all threads of them together
  local p
  for p in "$@"; do cat "/proc/$p/task/"*/schedstat 2>/dev/null || true; done | awk '{ s += $1 } END { printf "%.0f", s }'
}
web_processes() {  # LEADER: the WebKit web processes in its group
  local p
  for p in $(pgrep -g "$1" || true); do
    if [[ "$(cat "/proc/$p/comm" 2>/dev/null)" == WebKitWebProces ]]; then echo "$p"; fi
  done
}

# measure PID: the page's timing event, then its report, while PID lives. The CPU time that the UI
# process, its web processes and the X server spend in between goes to cpu_line (microseconds per
# round trip); with perf_out set, perf records the three meanwhile. The report goes to
# report_line. Returns 1 when the program ended or the time ran out first.
report_line="" cpu_line="" perf_out=""
measure() {
  local pid=$1
  report_line="" cpu_line=""
  await_event "$pid" "$report_limit_s" 'event=bridge-bench-timing|bridge-bench-error' || return 1
  if [[ "$(field "$event_line" event)" != bridge-bench-timing ]]; then
    report_line=$event_line
    return 0
  fi
  local -a webs=()
  mapfile -t webs < <(web_processes "$pid")
  local ui0 web0 x0
  ui0=$(cpu_ns "$pid") web0=$(cpu_ns "${webs[@]}") x0=$(cpu_ns "$xvfb_pid")
  if [[ -n "$perf_out" ]]; then
    local targets
    targets=$(IFS=,; echo "$pid,${webs[*]},$xvfb_pid" | sed 's/,,/,/g')
    start_group "$run_dir/perf" "${base_env[@]}" -- perf record -q -g --no-buildid-cache -o "$perf_out" -p "$targets" -- sleep "$profile_seconds"
    wait "$started_pid" || echo "bridge_bench: perf record failed: $(tail -n 3 "$run_dir/perf.err")" >&2
    forget_group "$started_pid"
  fi
  await_event "$pid" "$report_limit_s" 'event=bridge-bench|bridge-bench-error' || return 1
  report_line=$event_line
  local trips=$((n_now * batches_now))
  cpu_line=$(awk -v ui=$(($(cpu_ns "$pid") - ui0)) -v web=$(($(cpu_ns "${webs[@]}") - web0)) \
    -v x=$(($(cpu_ns "$xvfb_pid") - x0)) -v trips="$trips" \
    'BEGIN { printf "ui_us=%.2f web_us=%.2f x_us=%.2f", ui / trips / 1e3, web / trips / 1e3, x / trips / 1e3 }')
}

field() {  # JSON NAME[.NAME]: a field of a JSON object (an array's elements separated by spaces); "" if none
  "$json" field "$1" "$2" || true
}
median() {  # of the numbers on standard input, one a line
  sort -g | awk '{ v[n++] = $1 } END { if (n == 0) print "-"; else print (n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) }'
}
# record PROGRAM LABEL EXTRA: one results line per batch of report_line, one CPU line per start;
# shows the start's median.
record() {
  local rates rate b=0
  rates=$(field "$report_line" rates)
  [[ -n "$rates" ]] || die "a report without rates: $report_line"
  for rate in $rates; do
    b=$((b + 1))
    echo "program=$1 run=$2 batch=$b rate=$rate $3" >>"$results"
  done
  echo "program=$1 run=$2 $cpu_line" >>"$cpu_results"
  printf '  %-6s %-4s %8.0f round trips/s   batches:%-22s CPU us/trip: %s\n' "$1" "$2" \
    "$(tr ' ' '\n' <<<"$rates" | median)" "$(for rate in $rates; do printf ' %.0f' "$rate"; done)" "${cpu_line:--}"
}

report_failure() {  # WHAT LOG_PREFIX...
  echo "bridge_bench: $1 gave no result" >&2
  shift
  local log f
  for log in "$@"; do
    for f in "$log.out" "$log.err"; do
      if [[ -s "$f" ]]; then echo "--- $f" >&2; tail -n 20 "$f" >&2; fi
    done
  done
  events_where event=bridge-bench-error >&2 || true
  KEEP=1
  exit 1
}

run_bridge() {  # LABEL [WRAPPER...]: one launcher start; the fixture is its lan-server
  local label=$1
  shift
  wait_for_port
  new_run bridge
  start_group "$run_dir/launcher" "${run_env[@]}" -- "$@" "$inst/quillmar"
  local pid=$started_pid
  # Something may have taken the port after all since it was found free: then the page would
  # come from someone else's server, or not at all.
  if await_event "$pid" 60 'kind=listening|listen_failed' && [[ "$(field "$event_line" kind)" == listen_failed ]]; then
    stop_group "$pid" Quillmar
    die "port 8787 was taken by something else just as the launcher started; run again later"
  fi
  if ! measure "$pid"; then
    stop_group "$pid" Quillmar
    report_failure "the launcher ($label)" "$run_dir/launcher"
  fi
  local server_pid
  server_pid=$(field "$(cat "$run_dir/record.json" 2>/dev/null || true)" pid)
  stop_group "$pid" Quillmar
  local status=$stopped_status server_stopped=yes
  if [[ -n "$server_pid" ]] && alive "$server_pid"; then
    server_stopped=no
    kill -KILL "$server_pid" 2>/dev/null || true
    leftovers=$((leftovers + 1))
  fi
  wait_port_closed
  [[ "$(field "$report_line" event)" == bridge-bench ]] || report_failure "the launcher's page ($label)" "$run_dir/launcher"
  [[ "$(field "$report_line" target)" == bridge ]] || die "the launcher's page found no bridge: $report_line"
  if [[ "$operation" == window.title && "$(field "$report_line" first)" != Quillmar ]]; then
    die "the launcher's page did not get \"Quillmar\" from window.title: $report_line"
  fi
  record bridge "$label" "exit=$status server_stopped=$server_stopped"
}

run_floor() {  # LABEL [WRAPPER...]: one floor start against a fixture server of our own
  local label=$1
  shift
  wait_for_port
  new_run floor
  held_input=1 start_group "$run_dir/server" "${run_env[@]}" -- "$fixture"
  local server_pid=$started_pid
  if ! await_event "$server_pid" 10 'kind=listening'; then
    stop_group "$server_pid"
    if events_where kind=listen_failed >/dev/null; then
      die "port 8787 was taken by something else just as the floor's server started; run again later"
    fi
    report_failure "the floor's server" "$run_dir/server"
  fi
  start_group "$run_dir/floor" "${run_env[@]}" -- "$@" "$floor" --way "$floor_way" http://localhost:8787/
  local pid=$started_pid
  if ! measure "$pid"; then
    stop_group "$pid" "Quillmar bridge floor"
    stop_group "$server_pid"
    report_failure "the floor ($label)" "$run_dir/floor" "$run_dir/server"
  fi
  stop_group "$pid" "Quillmar bridge floor"
  local status=$stopped_status
  stop_group "$server_pid"
  wait_port_closed
  [[ "$(field "$report_line" event)" == bridge-bench ]] || report_failure "the floor's page ($label)" "$run_dir/floor"
  local expected=floor
  [[ "$floor_way" == all ]] && expected=floor-ways
  [[ "$(field "$report_line" target)" == "$expected" && "$(field "$report_line" echoed)" == true ]] ||
    die "the floor did not echo the page's text: $report_line"
  if [[ "$floor_way" == all ]]; then
    local way rates rate b
    for way in reply native-promise script-handler; do
      rates=$(field "$report_line" "ways.$way")
      [[ -n "$rates" ]] || die "a report without the rates of $way: $report_line"
      b=0
      for rate in $rates; do
        b=$((b + 1))
        echo "program=$way run=$label batch=$b rate=$rate exit=$status" >>"$results"
      done
      printf '  %-6s %-16s %8.0f round trips/s   batches:%s\n' "$label" "$way" \
        "$(tr ' ' '\n' <<<"$rates" | median)" "$(for rate in $rates; do printf ' %.0f' "$rate"; done)"
    done
    return 0
  fi
  record floor "$label" "exit=$status"
}

# ---- The runs -----------------------------------------------------------------------------------

echo "Bridge benchmark on Xvfb $display: per start $batches batch(es) of $n round trips after $warmup untimed;"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "$rounds starts of each program, alternating, after $warmup_rounds discarded pair(s). Load average: $load_before"
write_settings "$n" "$warmup" "$batches"
report_limit_s=$((120 + (n * batches + warmup) / 100))
measured() {  # PROGRAM [RUN]: the rates of its measured batches, one a line
  awk -v program="$1" -v run="${2:-}" '
    $1 == "program=" program && $2 ~ /^run=[0-9]+$/ && (run == "" || $2 == "run=" run) { split($4, kv, "="); print kv[2] }' "$results"
}
calc() { awk "BEGIN { $1 }"; }
if [[ "$floor_way" == all ]]; then
  report_limit_s=$((120 + 3 * (n * batches + warmup) / 100))
  for ((i = 1; i <= warmup_rounds; i++)); do run_floor "w$i"; done
  for ((i = 1; i <= rounds; i++)); do run_floor "$i"; done
  echo
  echo "The floor's ways, each timed in every batch of the same start ($rounds starts, $batches batches of $n):"
  printf "  %-16s %9s %9s %9s %9s   %s\n" way median min max "us/trip" "ratio to reply, median of the starts (starts)"
  for way in reply native-promise script-handler; do
    med=$(measured "$way" | median)
    ratios=$(for ((i = 1; i <= rounds; i++)); do
      calc "printf \"%.3f\n\", $(measured "$way" "$i" | median) / $(measured reply "$i" | median)"
    done)
    printf "  %-16s %9.0f %9.0f %9.0f %9.1f   %s (%s)\n" "$way" "$med" "$(measured "$way" | sort -g | head -n1)" \
      "$(measured "$way" | sort -g | tail -n1)" "$(calc "print 1e6 / $med")" "$(median <<<"$ratios")" \
      "$(tr '\n' ' ' <<<"$ratios" | sed 's/ $//')"
  done
  echo "  load average before/after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi
for ((i = 1; i <= warmup_rounds; i++)); do run_bridge "w$i"; run_floor "w$i"; done
for ((i = 1; i <= rounds; i++)); do
  # Who goes first alternates as well, so that a drift of the machine favours neither.
  if ((i % 2)); then run_bridge "$i"; run_floor "$i"; else run_floor "$i"; run_bridge "$i"; fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- Report -------------------------------------------------------------------------------------

b_med=$(measured bridge | median) f_med=$(measured floor | median)
b_min=$(measured bridge | sort -g | head -n1) b_max=$(measured bridge | sort -g | tail -n1)
f_min=$(measured floor | sort -g | head -n1) f_max=$(measured floor | sort -g | tail -n1)
ratio=$(calc "printf \"%.3f\", $b_med / $f_med")
round_ratios=$(for ((i = 1; i <= rounds; i++)); do
  calc "printf \"%.3f\n\", $(measured bridge "$i" | median) / $(measured floor "$i" | median)"
done)
round_ratio=$(median <<<"$round_ratios")
verdict=$(calc "if ($round_ratio >= $target) print \"holds\"; else print \"MISSED\"")

echo
echo "Round trips per second: $((rounds * batches)) batches of $n each ($rounds starts), WebKitGTK" \
  "$(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0 2>/dev/null || echo '?'), $(nproc) CPUs"
printf "  %-36s %9s %9s %9s %9s\n" "" median min max "us/trip"
printf "  %-36s %9.0f %9.0f %9.0f %9.1f\n" "bridge: invoke('$operation')" "$b_med" "$b_min" "$b_max" "$(calc "print 1e6 / $b_med")"
printf "  %-36s %9.0f %9.0f %9.0f %9.1f\n" "floor ($floor_way): echo" "$f_med" "$f_min" "$f_max" "$(calc "print 1e6 / $f_med")"
printf "  %-36s %9s\n" "bridge / floor, medians" "$ratio"
printf "  %-36s %9s   (the batches least disturbed by other work)\n" "bridge / floor, best batches" \
  "$(calc "printf \"%.3f\", $b_max / $f_max")"
printf "  %-36s %9s   target >= %s: %s   (rounds: %s)\n" "bridge / floor, median of the rounds" "$round_ratio" \
  "$target" "$verdict" "$(tr '\n' ' ' <<<"$round_ratios" | sed 's/ $//')"
echo "  load average before/after: $load_before / $load_after"
starts=$((rounds + warmup_rounds))
not_stopped=$(awk '/ server_stopped=no/ && !seen[$2]++ { n++ } END { print n + 0 }' "$results")
echo "  the launcher stopped its server in $((starts - not_stopped)) of $starts starts;" \
  "processes that outlived their program and were killed: $leftovers"
cpu_of() {  # PROGRAM KEY: median over the measured starts
  awk -v program="$1" -v key="$2" '$1 == "program=" program && $2 ~ /^run=[0-9]+$/ {
      for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) print kv[2] } }' "$cpu_results" | median
}
echo
echo "CPU time per round trip over the timed batches (microseconds, medians of the starts)"
printf "  %-36s %9s %9s %9s %9s\n" "" "UI" "web" "X server" "sum"
for program in bridge floor; do
  ui=$(cpu_of "$program" ui_us) web=$(cpu_of "$program" web_us) x=$(cpu_of "$program" x_us)
  printf "  %-36s %9.1f %9.1f %9.1f %9.1f\n" "$program" "$ui" "$web" "$x" "$(calc "print $ui + $web + $x")"
done
echo "  (\"UI\": the launcher's or the floor's own process; \"web\": its WebKitWebProcess)"

# ---- Where the time goes ------------------------------------------------------------------------

if ((profile)); then
  write_settings "$profile_n" 100 1
  report_limit_s=$((600 + profile_n / 5))
  echo
  if [[ "$profile_tool" == perf ]]; then
    echo "Profiles: perf samples of the UI process, its web process and the X server over $profile_seconds s of"
    echo "timed round trips, one start of each program; self time, by process and library, then by function"
    echo "(WebKit's libraries carry no debugging symbols: their functions are named after the nearest export)."
  else
    echo "Profiles: callgrind, UI process only, one start of each program with $profile_n round trips (start-up"
    echo "and page load included); inclusive instruction counts of the heaviest functions."
  fi
  for which in bridge floor; do
    out="$work/$profile_tool.$which.out"
    if [[ "$profile_tool" == perf ]]; then
      perf_out=$out
      "run_$which" p1
      perf_out=""
      {
        perf report -i "$out" --stdio --no-children -g none --sort comm,dso --percent-limit 2 2>/dev/null
        perf report -i "$out" --stdio --no-children -g none --sort comm,dso,symbol --percent-limit 0.7 2>/dev/null
      } >"$work/perf.$which.txt" || true
      echo "--- $which (whole listing: $work/perf.$which.txt, kept with KEEP=1)"
      grep -E '^ +[0-9.]+%' "$work/perf.$which.txt" | head -n 45 | cut -c1-170
    else
      "run_$which" p1 valgrind --tool=callgrind --callgrind-out-file="$out" --dump-instr=no
      callgrind_annotate --inclusive=yes "$out" >"$work/callgrind.$which.txt" 2>/dev/null || true
      echo "--- $which (whole listing: $work/callgrind.$which.txt, kept with KEEP=1)"
      grep -E '^ *[0-9,]+ ' "$work/callgrind.$which.txt" | head -n 40 | cut -c1-170
    fi
  done
fi

echo
echo "Every batch:"
sed 's/^/  /' "$results"
