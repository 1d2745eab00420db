#!/usr/bin/env bash
# Many short files: lossless-remux's batch mode against the same files one run after another, and
# against xargs -P over ffmpeg's stream copy (the usual way to do many files at once).
#   bench/batch.sh [BUILD_DIR] [TSV_OUT]     (defaults: build-release, build/bench-batch.tsv)
# 64 files, half 10 s stereo ADPCM IMA WAV, half 5 s 320x240 H.264 + AAC MP4, are made once with the
# ffmpeg CLI in BUILD_DIR/bench-media/batch/. Each way runs OMBRIX_BENCH_BATCH_ROUNDS times (default
# 5) in turn, after one untimed round; the figure is the median wall time. Parallel ways use as
# many processes as cores (nproc), the batch's own default.
#   batch        lossless-remux --output-dir OUT --jobs N  FILE...
#   sequential   for f in FILE...; do lossless-remux f OUT/NAME.mkv; done
#   xargs-ffmpeg printf FILE... | xargs -P N ffmpeg -i f -map 0 -c copy OUT/NAME.mkv
# The goal: batch / xargs-ffmpeg <= 0.7, printed with yes/no and as the TSV's last line; unmet, it
# fails the script (exit 1) unless BENCH_REPORT_ONLY=1.
set -euo pipefail
build=${1:-build-release}
tsv=${2:-build/bench-batch.tsv}
rounds=${OMBRIX_BENCH_BATCH_ROUNDS:-5}
tool=$build/bin/lossless-remux
[ -x "$tool" ] || { echo "$0: $tool is missing; build first (make bench)" >&2; exit 1; }
cores=$(nproc)
media=$build/bench-media/batch
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-batch-XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -e "$media/.complete" ]; then
  rm -rf "$media" && mkdir -p "$media"
  for i in $(seq -w 1 32); do
    ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=$((100 + 10#$i * 20)):duration=10" -ac 2 -ar 48000 \
      -c:a adpcm_ima_wav "$media/tone$i.wav"
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=320x240:rate=25:duration=5" \
      -f lavfi -i "sine=frequency=$((300 + 10#$i * 10)):duration=5" -c:v libx264 -preset veryfast -g 50 \
      -c:a aac -b:a 96k -shortest "$media/clip$i.mp4"
  done
  touch "$media/.complete"
fi
files=("$media"/*.wav "$media"/*.mp4)
[ "${#files[@]}" -eq 64 ] || { echo "$0: expected 64 files in $media" >&2; exit 1; }

now() { date +%s.%N; }
batch() { "$tool" -q --output-dir "$1" --jobs "$cores" "${files[@]}"; }
sequential() {
  local f name
  for f in "${files[@]}"; do
    name=$(basename "${f%.*}")
    "$tool" -q "$f" "$1/$name.mkv"
  done
}
xargs_ffmpeg() {
  printf '%s\0' "${files[@]}" |
    xargs -0 -P "$cores" -I{} sh -c 'f=$1; n=$(basename "${f%.*}"); ffmpeg -nostdin -v error -y -i "$f" -map 0 -c copy "$2/$n.mkv"' _ {} "$1"
}

ways=(batch sequential xargs_ffmpeg)
declare -A times
for round in $(seq 0 "$rounds"); do
  for way in "${ways[@]}"; do
    out=$work/$way-$round
    mkdir -p "$out"
    start=$(now)
    "$way" "$out"
    end=$(now)
    [ "$(ls "$out" | wc -l)" -eq 64 ] || { echo "$0: $way wrote $(ls "$out" | wc -l) files, not 64" >&2; exit 1; }
    rm -rf "$out"
    # Round 0 warms the page cache and is not counted.
    [ "$round" -eq 0 ] || times[$way]+="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
mkdir -p "$(dirname "$tsv")"
{
  printf 'way\tmedian_seconds\tcores\tfiles\n'
  for way in "${ways[@]}"; do
    printf '%s\t%s\t%s\t64\n' "$way" "$(median <<<"${times[$way]}")" "$cores"
  done
} >"$tsv"
batch_s=$(awk -F'\t' '$1=="batch"{print $2}' "$tsv")
seq_s=$(awk -F'\t' '$1=="sequential"{print $2}' "$tsv")
xargs_s=$(awk -F'\t' '$1=="xargs_ffmpeg"{print $2}' "$tsv")
printf '64 files, %s cores, median of %s rounds\n' "$cores" "$rounds"
printf '  lossless-remux --jobs %s    %6.2f s\n' "$cores" "$batch_s"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf '  64 sequential runs          %6.2f s   (sequential / batch: %s)\n' "$seq_s" "$(ratio "$seq_s" "$batch_s")"
printf '  xargs -P %s ffmpeg -c copy  %6.2f s   (batch / xargs: %s)\n' "$cores" "$xargs_s" "$(ratio "$batch_s" "$xargs_s")"
met=$(awk -v a="$batch_s" -v b="$xargs_s" 'BEGIN {print (a / b <= 0.7) ? "yes" : "no"}')
printf '  batch / xargs goal <= 0.7: %s\n' "$met"
printf 'goal\tbatch / xargs_ffmpeg <= 0.7\t%s\t%s\n' "$(ratio "$batch_s" "$xargs_s")" "$met" >>"$tsv"
# An unmet goal fails make bench, unless only a report is asked for.
if [ "$met" != yes ] && [ "${BENCH_REPORT_ONLY:-0}" != 1 ]; then
  echo "$0: goal not met: batch / xargs_ffmpeg <= 0.7" >&2
  exit 1
fi
