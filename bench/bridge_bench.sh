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
# lan-server in a copy of the staged run-time folder; for the floor the benchmark starts it. The two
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
#   KEEP=1            keep the work folder with every log
#
# Port 8787 is fixed: nothing else may use it meanwhile (the end-to-end tests, another benchmark).
# Before every start the benchmark waits until the port is free and, unless it runs in a network
# namespace of its own (unshare -n), until no end-to-end test runs.
#
# The benchmark is BUILD_DIR/bench/quillmar_bridge_bench (bench/bridge_bench.cpp, on the test
# harness); this script starts it.
set -euo pipefail

build=$(realpath "${1:?usage: bridge_bench.sh BUILD_DIR}")
bench=$build/bench/quillmar_bridge_bench
[[ -x "$bench" ]] || { echo "bridge_bench: $bench is missing: build first (make build)" >&2; exit 1; }
exec "$bench" "$build"
