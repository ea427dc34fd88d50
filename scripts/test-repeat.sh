#!/usr/bin/env bash
# Runs the end-to-end suites (Linux, and Windows under Wine) N times in a row and stops at the
# first failing round, keeping what it left: the round's output and the screenshots the tests saved.
#   scripts/test-repeat.sh <debug build folder> <N> [<test names>]
# <test names> is a regular expression (ctest -R) that keeps only the end-to-end tests it matches,
# e.g. SetupProgram; without it every end-to-end test runs.
set -uo pipefail
usage="usage: test-repeat.sh <debug build folder> <N> [<test names>]"
build=${1:?$usage}
rounds=${2:?$usage}
names=${3:-}
artefacts="$build/e2e-artifacts"
selection=(-L e2e)
if [[ -n $names ]]; then
  selection+=(-R "$names")
  # A name that matches nothing would pass every round without running anything.
  if ! ctest --test-dir "$build" "${selection[@]}" -N | grep -q "Total Tests: [1-9]"; then
    echo "no end-to-end test matches '$names'" >&2
    exit 2
  fi
fi

for ((round = 1; round <= rounds; round++)); do
  rm -rf "$artefacts"
  mkdir -p "$artefacts"
  log="$artefacts/round-$round.log"
  echo "=== end-to-end round $round of $rounds ==="
  if ! ctest --test-dir "$build" "${selection[@]}" --output-on-failure >"$log" 2>&1; then
    cp "$build/Testing/Temporary/LastTest.log" "$artefacts/" 2>/dev/null || true
    grep -E "tests passed|Failed|\*\*\*" "$log" | tail -n 20
    echo "round $round failed; its output and screenshots are in $artefacts"
    exit 1
  fi
  grep -E "tests passed" "$log"
done
echo "$rounds of $rounds rounds passed"
