#!/usr/bin/env bash
# Everything `make test` does, in phases: the packages, the three builds, the Linux and the Windows
# test suites (side by side, each finished test shown as it finishes), and the fuzz run. Each phase
# starts with one line naming it. A phase that fails does not stop the others: every phase that
# does not depend on it still runs, and the run ends with a table of each phase's result and time,
# the tests that failed by name, and a count of the tests that passed and failed.
#   scripts/test.sh             (what `make test` runs; JOBS, FUZZ_SECONDS as for make)
set -uo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
DEBUG_TREE=build/debug
WINDOWS_TREE=build/windows
PACKAGE_TREE=build/package
# CTest pads each result line with dots to the longest test name; a few dots say the same.
WIDTH=${COLUMNS:-100}

declare -a phase_names=() phase_results=() phase_seconds=() phase_notes=()
declare -A result_of=()
failed_tests=()
tests_passed=0 tests_failed=0

banner() { printf '\n==== %s\n' "$1"; }

# record NAME RESULT SECONDS [NOTE]
record() {
  phase_names+=("$1") phase_results+=("$2") phase_seconds+=("$3") phase_notes+=("${4:-}")
  result_of[$1]=$2
}

# run_phase NAME NEEDS COMMAND...: runs COMMAND as the phase NAME unless a phase it needs (a
# comma-separated list, or "") did not pass.
run_phase() {
  local name=$1 needs=$2
  shift 2
  local need
  IFS=, read -ra need_list <<<"$needs"
  for need in "${need_list[@]}"; do
    if [[ ${result_of[$need]:-} != passed ]]; then
      banner "$name: skipped, since \"$need\" ${result_of[$need]:-did not run}"
      record "$name" skipped 0 "needs \"$need\""
      return
    fi
  done
  banner "$name"
  local start=$SECONDS
  if "$@"; then
    record "$name" passed $((SECONDS - start))
  else
    record "$name" FAILED $((SECONDS - start))
  fi
}

# One CTest tree's tests, every line of its output as it comes, marked with the suite's name, the
# padding squeezed to fit WIDTH. Its counts and failed tests are left in <tree>/suite-result.
ctest_suite() {
  local label=$1 tree=$2 status start=$SECONDS
  rm -f "$tree/Testing/Temporary/LastTestsFailed.log"
  ctest --test-dir "$tree" --output-on-failure --no-tests=error -j "$JOBS" 2>&1 |
    awk -v label="$label" -v width="$WIDTH" '
    # A test that starts says nothing yet: its result line follows when it ends.
    /^ +Start +[0-9]+: / { next }
    {
      line = $0
      if (match(line, / \.\.\.+/)) {
        head = substr(line, 1, RSTART - 1); tail = substr(line, RSTART + RLENGTH)
        sub(/^ +/, "", tail)
        dots = width - length(label) - 3 - length(head) - length(tail) - 2
        if (dots < 3) dots = 3
        pad = sprintf("%" dots "s", ""); gsub(/ /, ".", pad)
        line = head " " pad " " tail
      }
      printf "%s | %s\n", label, line; fflush()
    }'
  status=${PIPESTATUS[0]}
  {
    echo "seconds $((SECONDS - start))"
    echo "status $status"
    ctest --test-dir "$tree" -N 2>/dev/null | awk '/^Total Tests:/ { print "total " $3 }'
    sed -E 's/^[0-9]+:/failed /' "$tree/Testing/Temporary/LastTestsFailed.log" 2>/dev/null
  } >"$tree/suite-result"
  return "$status"
}

# Reads a suite's counts and failed tests after it ran.
count_suite() {
  local label=$1 tree=$2 total=0 failed=0 status=0 line
  suite_seconds=0
  [[ -f $tree/suite-result ]] || return
  while read -r line; do
    case $line in
      seconds\ *) suite_seconds=${line#seconds } ;;
      status\ *) status=${line#status } ;;
      total\ *) total=${line#total } ;;
      failed\ *) failed_tests+=("$label: ${line#failed }") && ((failed += 1)) ;;
    esac
  done <"$tree/suite-result"
  # CTest ended badly without naming a test (it was stopped, or could not run them at all).
  if ((status != 0 && failed == 0)); then
    failed_tests+=("$label: the suite ended with status $status before it named a failed test")
    failed=1
  fi
  tests_passed=$((tests_passed + total - failed))
  tests_failed=$((tests_failed + failed))
}

# The two suites share nothing (each Wine run has a prefix and an Xvfb of its own, and the Windows
# unit tests take no port), so they run side by side; each is a phase of its own in the table.
run_suites() {
  local -a suites=("Linux tests:$DEBUG_TREE:linux:Linux build" "Windows tests:$WINDOWS_TREE:windows:Windows build")
  local -a pids=() statuses=()
  local i name tree label needs
  for i in "${!suites[@]}"; do
    IFS=: read -r name tree label needs <<<"${suites[$i]}"
    if [[ ${result_of[$needs]:-} != passed ]]; then
      banner "$name: skipped, since \"$needs\" ${result_of[$needs]:-did not run}"
      continue
    fi
    banner "$name (lines marked \"$label |\")"
    rm -f "$tree/suite-result"
    ctest_suite "$label" "$tree" &
    pids[i]=$!
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    statuses[i]=$?
  done
  # In the table in the suites' order, whichever ended first.
  for i in "${!suites[@]}"; do
    IFS=: read -r name tree label needs <<<"${suites[$i]}"
    if [[ -z ${pids[$i]:-} ]]; then
      record "$name" skipped 0 "needs \"$needs\""
      continue
    fi
    count_suite "$label" "$tree"
    if ((statuses[i] == 0)); then
      record "$name" passed "$suite_seconds"
    else
      record "$name" FAILED "$suite_seconds"
    fi
  done
}

# The debug tree reads the resources of the Windows build's quillmar.exe, runs its setup program
# and installs the package built by the package's tree.
debug_args=(-DQUILLMAR_WINDOWS_EXE="$PWD/$WINDOWS_TREE/stage/quillmar.exe" -DQUILLMAR_PACKAGE_TREE="$PWD/$PACKAGE_TREE")

run_phase "Packages" "" scripts/install-deps.sh all
run_phase "Windows build" "Packages" make --no-print-directory DEPS=all JOBS="$JOBS" windows-installer
run_phase "Package build" "Packages" make --no-print-directory DEPS=all JOBS="$JOBS" package
run_phase "Linux build" "Packages" make --no-print-directory DEPS=all JOBS="$JOBS" build-debug \
  DEBUG_CMAKE_ARGS="${debug_args[*]}"
run_suites
# libFuzzer prints a line for every input that adds coverage; its start, its pulses, what it found
# and its final figures are what the run needs to show.
fuzz_run() {
  make --no-print-directory DEPS=all JOBS="$JOBS" fuzz 2>&1 | grep --line-buffered -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE)[[:space:]]'
  return "${PIPESTATUS[0]}"
}
run_phase "Fuzz run" "Packages" fuzz_run

banner "Summary"
overall=0
printf '%-16s %-8s %7s  %s\n' phase result time ""
for i in "${!phase_names[@]}"; do
  printf '%-16s %-8s %6ss  %s\n' "${phase_names[$i]}" "${phase_results[$i]}" "${phase_seconds[$i]}" "${phase_notes[$i]}"
  [[ ${phase_results[$i]} == passed ]] || overall=1
done
if ((${#failed_tests[@]} > 0)); then
  echo
  echo "Failed tests:"
  printf '  %s\n' "${failed_tests[@]}"
fi
echo
echo "tests: $tests_passed passed, $tests_failed failed"
exit "$overall"
