#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for FUZZ_SECONDS seconds each (default 60) and
# prints libFuzzer's own summary lines. New inputs go to a scratch corpus inside the build folder,
# so the seed corpus in the repository only changes by hand; crashes land in <build>/fuzz-artifacts.
#   fuzz/run.sh build-fuzz
set -uo pipefail

build=${1:?usage: fuzz/run.sh BUILD_DIR}
seconds=${FUZZ_SECONDS:-60}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)

# Each target: binary name, seed corpus folder, longest input worth trying, memory limit (MB).
# FFmpeg's demuxers believe the sizes a file declares: a 2 KB WAV whose LIST chunk claims 4 GB
# makes the WAV demuxer allocate 1.6 GB for a moment. That is FFmpeg's to bound, not the chain's,
# so the remux target gets room for it instead of stopping there.
targets=(
  "ProbeFuzzer probe 4096 2048"
  "RemuxFuzzer remux 65536 4096"
)

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
status=0
total=0
for entry in "${targets[@]}"; do
  read -r name corpus maxlen rsslimit <<<"$entry"
  binary=$build/bin/$name
  if [ ! -x "$binary" ]; then
    echo "== $name: not built ($binary missing)"
    status=1
    continue
  fi
  work=$build/fuzz-corpus/$corpus
  mkdir -p "$work"
  log=$build/fuzz-$name.log
  echo "== $name: $seconds s, seeds from fuzz/corpus/$corpus, log $log"
  # Leaks are failures too; a single input that runs for 10 s counts as a hang.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../tests/lsan.supp} \
    "$binary" -max_total_time="$seconds" -timeout=10 -max_len="$maxlen" -rss_limit_mb="$rsslimit" \
      -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$work" "$here/corpus/$corpus" >"$log" 2>&1
  rc=$?
  grep -E '^(INFO: seed corpus|#[0-9]+[[:space:]]+(INITED|DONE)|Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  total=$((total + ${runs:-0}))
  if [ $rc -ne 0 ]; then
    echo "== $name FAILED (exit $rc); reproduce: $binary <artifact>; keep the input in fuzz/regressions/$corpus/"
    status=1
  else
    echo "== $name: clean"
  fi
done
echo "== total runs: $total"
exit $status
