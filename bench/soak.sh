#!/usr/bin/env bash
# The long soak, run by hand: one launcher, one page, a million bridge calls across the granted
# areas, a thousand reloads of a page that creates and releases an image, a menu and a listener
# each time, and ten thousand events (tests/e2e/soak_test.cpp with tests/e2e/pages/soak.html;
# `make test` runs the same test short). It prints the launcher's resident memory and open
# descriptors and its web process's memory at each checkpoint, and fails as the short one does.
#
#   bench/soak.sh BUILD_DIR      (build/release after `make build`, or build/debug)
#
# Environment: CALLS (1000000), RELOADS (1000), EVENTS (10000).
# It serves on port 8787: run it in a network namespace of its own,
#   unshare -n bash -c 'ip link set lo up; bench/soak.sh build/release'
set -euo pipefail
build=$(realpath "${1:?usage: soak.sh BUILD_DIR}")
tests=$build/tests/e2e/quillmar_e2e_tests
[[ -x "$tests" ]] || { echo "soak: $tests is missing: build first (make build)" >&2; exit 1; }
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
QUILLMAR_SOAK_CALLS=${CALLS:-1000000} QUILLMAR_SOAK_RELOADS=${RELOADS:-1000} QUILLMAR_SOAK_EVENTS=${EVENTS:-10000} \
  "$tests" --gtest_filter='Soak.*'
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
