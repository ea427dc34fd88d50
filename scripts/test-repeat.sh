#!/usr/bin/env bash
# Runs the end-to-end suites (Linux, and Windows under Wine) N times in a row and stops at the
# first failing round, keeping what it left: the round's output and the screenshots the tests saved.
#   scripts/test-repeat.sh <debug build folder> <N>
set -uo pipefail
build=${1:?usage: test-repeat.sh <debug build folder> <N>}
rounds=${2:?usage: test-repeat.sh <debug build folder> <N>}
artefacts="$build/e2e-artifacts"

for ((round = 1; round <= rounds; round++)); do
  rm -rf "$artefacts"
  mkdir -p "$artefacts"
  log="$artefacts/round-$round.log"
  echo "=== end-to-end round $round of $rounds ==="
  if ! ctest --test-dir "$build" -L e2e --output-on-failure >"$log" 2>&1; then
    cp "$build/Testing/Temporary/LastTest.log" "$artefacts/" 2>/dev/null || true
    grep -E "tests passed|Failed|\*\*\*" "$log" | tail -n 20
    echo "round $round failed; its output and screenshots are in $artefacts"
    exit 1
  fi
  grep -E "tests passed" "$log"
done
echo "$rounds of $rounds rounds passed"
