#!/usr/bin/env bash
# Runs an end-to-end test program in a network namespace of its own, with only its loopback
# interface up: 127.0.0.1:8787 is then the test's alone, so these tests run side by side, and
# beside whatever else on the machine listens on port 8787.
#
#   tests/e2e/own_network.sh PROGRAM [ARGUMENTS...]
#
# It needs the right to make a network namespace (root, as CI runs); tests/CMakeLists.txt tries
# it once when configuring and otherwise runs the tests one at a time on the host's network.
set -euo pipefail
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' own_network "$@"
