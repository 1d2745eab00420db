#!/usr/bin/env bash
# Runs the benchmarks, then the tool against ffmpeg's stream copy, then prints the ratios with
# their goals.
#   bench/run.sh BUILD_DIR JSON_OUT        (make bench: bench/run.sh build-release build/bench.json)
# BUILD_DIR holds bin/ombrix-bench, bin/lossless-remux and lib/libEncoderLossless.so of a Release
# build. Google Benchmark's report goes to JSON_OUT, the tool comparison's figures next to it
# (JSON_OUT without .json, plus -tool.tsv).
# Repetitions run in random order (--benchmark_enable_random_interleaving), so that a slow spell of a
# shared machine spreads over all benchmarks instead of weighing on the few that ran during it; the
# ratios are taken between medians.
# The read-ahead benchmarks run a second time on one core (JSON_OUT without .json, plus
# -1core.json): a hand-off must not cost a machine without a core to spare more than it gains.
# Environment: OMBRIX_BENCH_REPETITIONS (default 10), OMBRIX_BENCH_FILTER (a --benchmark_filter
# regex), OMBRIX_BENCH_SKIP_TOOL=1 (benchmarks only), OMBRIX_BENCH_PAIRS (tool pairs, default 9),
# OMBRIX_BENCH_SKIP_ONE_CORE=1 (no one-core pass), OMBRIX_BENCH_CPUS (below). The tool comparison
# installs mkvtoolnix first (scripts/install-deps.sh bench).
# Exit status 1 when a goal is not met or lacks its data (the summary's last line names them), or
# when the tool comparison failed; BENCH_REPORT_ONLY=1 prints the same and exits 0.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR JSON_OUT" >&2
  exit 2
fi
build=$1
json=$2
here=$(cd "$(dirname "$0")" && pwd)
tool_figures="${json%.json}-tool.tsv"
one_core_json="${json%.json}-1core.json"
mkdir -p "$(dirname "$json")"

bench_bin="$build/bin/ombrix-bench"
if [ ! -x "$bench_bin" ]; then
  echo "$0: $bench_bin is missing; build with the bench preset first" >&2
  exit 1
fi

# On a machine with cores to spare the benchmarks run on two fixed ones: a thread that migrates
# between many cores makes the nanosecond figures swing far more than the work they measure. Two,
# because the read-ahead benchmarks run a producer and a consumer at once.
# OMBRIX_BENCH_CPUS=A,B picks the two (the one-core pass takes B), e.g. two that other work on a
# shared machine leaves alone.
pin=()
one_core=""
if command -v taskset >/dev/null 2>&1 && [ -n "${OMBRIX_BENCH_CPUS:-}" ]; then
  pin=(taskset -c "$OMBRIX_BENCH_CPUS")
  one_core=${OMBRIX_BENCH_CPUS##*,}
elif command -v taskset >/dev/null 2>&1 && [ "$(nproc)" -ge 4 ]; then
  last=$(( $(nproc) - 1 ))
  pin=(taskset -c "$(( last - 1 )),$last")
  one_core=$last
fi

"${pin[@]}" "$bench_bin" \
  --benchmark_repetitions="${OMBRIX_BENCH_REPETITIONS:-10}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_filter="${OMBRIX_BENCH_FILTER:-.}" \
  --benchmark_out="$json" --benchmark_out_format=json

rm -f "$one_core_json"
if [ "${OMBRIX_BENCH_SKIP_ONE_CORE:-0}" != 1 ] && [ ${#pin[@]} -gt 0 ]; then
  taskset -c "$one_core" "$bench_bin" \
    --benchmark_repetitions="${OMBRIX_BENCH_REPETITIONS:-10}" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_filter='^ReadAhead/' \
    --benchmark_out="$one_core_json" --benchmark_out_format=json >/dev/null
fi

rm -f "$tool_figures"
compared=0
if [ "${OMBRIX_BENCH_SKIP_TOOL:-0}" != 1 ]; then
  # mkvmerge, the other Matroska writer compared with; without it that comparison is skipped.
  "$here/../scripts/install-deps.sh" bench || echo "$0: mkvtoolnix could not be installed" >&2
  # A failed comparison is reported in the summary; the benchmark figures still count.
  "$here/compare-tool.sh" "$build" "$tool_figures" || { echo "$0: the tool comparison failed" >&2; compared=1; }
fi

echo
inputs=("$json")
[ -s "$one_core_json" ] && inputs+=("$one_core_json")
[ -s "$tool_figures" ] && inputs+=("$tool_figures")
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
met=0
awk -v machine="${cpu:-$(uname -m)}, $(nproc) cores, $(date -u '+%Y-%m-%d')" -f "$here/summary.awk" "${inputs[@]}" || met=1
if [ "$met" != 0 ] || [ "$compared" != 0 ]; then
  [ "${BENCH_REPORT_ONLY:-0}" = 1 ] && exit 0
  exit 1
fi
