#!/usr/bin/env bash
# Runs a Windows test program under Wine many times in the pattern that used to crash test
# programs at exit, and counts the crashes:
#   scripts/wine-crash-loop.sh [RUNS [PARALLEL]]        defaults: 2000 runs, 8 at a time
# A program's first use of Google Test's thread-local state (a skip, a failure, a trace) starts a
# watcher thread; under Wine a process that ends while one of its threads is still being started
# dies with a native SIGSEGV, exit status 139 (README, "Building for Windows"). Everything runs on
# two cores, Wine server included, several programs at a time, so that a new thread waits for one.
# The program, by default tests/ThreadLocalExitProbe.exe, ends right after that first use; with
# FILTER, PROGRAM is a test program and FILTER a --gtest_filter selecting one test that skips or
# passes, e.g. a skipped case as the suite runs it:
#   PROGRAM=tests/LosslessRemuxTest.exe FILTER='Cases/CarryTest.*/MkvToMkv' scripts/wine-crash-loop.sh
# Environment: BUILD (default build-windows, after `make windows`), CORES (default 0,1).
# The loop has a Wine prefix of its own (BUILD/wine-loop, made on first use) and its own Wine
# server, started on those cores and stopped at the end. Prints the runs, the crashes and the other
# failures; exits non-zero when there was any.
set -euo pipefail

runs=${1:-2000}
parallel=${2:-8}
usage="usage: $0 [RUNS [PARALLEL]]"
case $runs$parallel in *[!0-9]*) echo "$usage" >&2; exit 2 ;; esac
if [ "$runs" -eq 0 ] || [ "$parallel" -eq 0 ]; then echo "$usage" >&2; exit 2; fi

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BUILD:-$here/build-windows}" 2>/dev/null && pwd) || build=${BUILD:-$here/build-windows}
program=${PROGRAM:-tests/ThreadLocalExitProbe.exe}
filter=${FILTER:-}
cores=${CORES:-0,1}
if [ ! -x "$build/wine-run.sh" ] || [ ! -f "$build/$program" ]; then
  echo "wine-crash-loop: no $program in a Windows build at $build (run make windows first)" >&2
  exit 2
fi
args=()
[ -z "$filter" ] || args=(--gtest_filter="$filter")

# No core files: a crash is counted by its status.
ulimit -c 0
export WINEPREFIX=$build/wine-loop OMBRIX_BUILD_DIR=$build
mkdir -p "$WINEPREFIX"
results=$(mktemp -d)
trap 'rm -rf "$results"; wineserver -k 2>/dev/null || true' EXIT
taskset -c "$cores" wineserver -p60 </dev/null >/dev/null 2>&1
"$build/wine-run.sh" wineboot </dev/null >/dev/null 2>&1

# The program must do what it is meant to, or the loop would measure something else.
status=0
check=$(cd "$build/tests" && taskset -c "$cores" "$build/wine-run.sh" "$build/$program" "${args[@]}" \
  2>&1 </dev/null) || status=$?
if [ "$status" -ne 0 ] || { [ -n "$filter" ] && ! grep -q '^\[==========\] 1 test from 1 test suite ran' <<<"$check"; }; then
  echo "wine-crash-loop: $program${filter:+ --gtest_filter=$filter} does not run one test that passes or skips (status $status):" >&2
  echo "$check" | tail -n 20 >&2
  exit 2
fi

worker() {
  local w=$1 i status
  for ((i = w; i < runs; i += parallel)); do
    status=0
    (cd "$build/tests" && exec taskset -c "$cores" "$build/wine-run.sh" "$build/$program" "${args[@]}") \
      </dev/null >/dev/null 2>&1 || status=$?
    echo "$status" >>"$results/$w"
  done
}
started=$(date +%s)
# The workers' shells would report each crash ("Segmentation fault"); the count does.
for ((w = 0; w < parallel; ++w)); do
  worker "$w" 2>/dev/null &
done
wait

statuses() { cat "$results"/*; }
total=$(statuses | wc -l)
crashes=$(statuses | grep -cx 139 || true)
others=$(statuses | grep -vcx -e 0 -e 139 || true)
echo "wine-crash-loop: $program${filter:+ --gtest_filter=$filter}: $total runs, $parallel at a time on cores $cores, in" \
  "$(( $(date +%s) - started )) s: $crashes crashed (exit 139), $others failed otherwise"
if [ "$others" -gt 0 ]; then
  echo "wine-crash-loop: other exit statuses (count status): $(statuses | grep -vx -e 0 -e 139 | sort | uniq -c | tr -s ' \n' ' ')"
fi
[ "$crashes" -eq 0 ] && [ "$others" -eq 0 ]
