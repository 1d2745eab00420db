#!/usr/bin/env bash
# Proves a speed change changed no output: runs the same jobs with two builds of lossless-remux and
# compares what they wrote byte for byte.
#   bench/same-output.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [MEDIA_DIR]
# MEDIA_DIR (default AFTER_BUILD_DIR/bench-media) holds the inputs bench/compare-tool.sh makes; a
# missing one is left out, with a note. Matroska's muxer draws its UIDs from av_get_random_seed:
# both builds run with a fixed one (bench/fixed-seed.c, preloaded), else no two runs of one build
# would match either. Prints one line per job; exits 1 when any output differs.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 BEFORE_BUILD_DIR AFTER_BUILD_DIR [MEDIA_DIR]" >&2
  exit 2
fi
before="$1/bin/lossless-remux"
after="$2/bin/lossless-remux"
media=${3:-$2/bench-media}
here=$(cd "$(dirname "$0")" && pwd)
for tool in "$before" "$after"; do
  [ -x "$tool" ] || { echo "$0: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/fixed-seed.so" "$here/fixed-seed.c"

# job NAME EXTENSION ARGS...: ARGS with OUT standing for the output (split parts land beside it).
differ=0
job() {
  local name=$1 extension=$2
  shift 2
  local side tool args arg
  for side in before after; do
    [ "$side" = before ] && tool=$before || tool=$after
    mkdir -p "$work/$side"
    args=()
    for arg in "$@"; do
      args+=("${arg//OUT/$work/$side/$name.$extension}")
    done
    if ! LD_PRELOAD="$work/fixed-seed.so" "$tool" "${args[@]}" >"$work/$side.log" 2>&1; then
      echo "$name: the $side build failed:" >&2
      cat "$work/$side.log" >&2
      differ=1
      return 0
    fi
  done
  local file same=1 count=0
  for file in "$work/before/$name"*; do
    count=$((count + 1))
    cmp -s "$file" "$work/after/$(basename "$file")" || same=0
  done
  [ "$(ls "$work/after/$name"* | wc -l)" = "$count" ] || same=0
  if [ "$same" = 1 ]; then
    echo "same     $name ($count file(s))"
  else
    echo "DIFFERS  $name"
    differ=1
  fi
  rm -f "$work/before/$name"* "$work/after/$name"*
}

have() {
  [ -s "$media/$1" ] && return 0
  echo "skipped  $1 is not in $media (bench/compare-tool.sh makes it)"
  return 1
}

big=$media/h264-aac-720p-10min.mkv
if have h264-aac-720p-10min.mkv; then
  job big-mkv mkv "$big" OUT
  job big-mp4 mp4 "$big" OUT
  job big-verify mkv --verify "$big" OUT
  job big-read-ahead mkv --read-ahead "$big" OUT
  job big-clip mkv --start=100 --duration=60 "$big" OUT
  job big-split mkv --split=duration:60 "$big" OUT
  job big-join mkv --join "$big" "$big" OUT
fi
if have h264-aac-720p-10min.mp4; then
  job mp4-mkv mkv "$media/h264-aac-720p-10min.mp4" OUT
  job mp4-mp4 mp4 "$media/h264-aac-720p-10min.mp4" OUT
fi
if have hevc-ac3-srt-1080p-5min.mkv; then
  job hevc-mkv mkv "$media/hevc-ac3-srt-1080p-5min.mkv" OUT
  job hevc-read-ahead mkv --read-ahead "$media/hevc-ac3-srt-1080p-5min.mkv" OUT
fi
for name in adpcm-ms-30min.wav h264-aac-5min.mp4 h264-aac-2s.mp4; do
  have "$name" && job "${name%.*}" mkv "$media/$name" OUT
done
if have h264-720p-1min.h264; then
  job raw-mp4 mp4 "$media/h264-720p-1min.h264" OUT
  job raw-read-ahead mp4 --read-ahead "$media/h264-720p-1min.h264" OUT
fi
exit "$differ"
