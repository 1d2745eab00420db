#!/usr/bin/env bash
# A build of lossless-remux for another system, run through its runner (Wine for the Windows
# build), against the build machine's own `ffmpeg -map 0 -c copy`: on an ADPCM IMA WAV and on a
# Matroska file with MPEG-4 video and MP2 audio, both made by the ffmpeg CLI, every packet of every
# stream of the tool's output (time stamps, duration, size, payload hash) equals the stream copy's.
#   SameAsStreamCopy.sh RUNNER TOOL
set -euo pipefail
runner=$1
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# The packet lines of framemd5 (the # lines name the codec parameters each muxer writes its way).
packets() { ffmpeg -nostdin -hide_banner -loglevel error -i "$1" -map 0 -c copy -f framemd5 - | grep -v '^#'; }

ff -f lavfi -i "sine=frequency=440:duration=3:sample_rate=22050" -ac 2 -c:a adpcm_ima_wav "$work/in.wav"
ff -f lavfi -i "testsrc=size=160x120:rate=25:duration=3" -f lavfi -i "sine=duration=3" \
  -c:v mpeg4 -c:a mp2 "$work/in.mkv"

status=0
for input in in.wav in.mkv; do
  "$runner" "$tool" -q "$work/$input" "$work/tool-$input.mkv"
  ff -i "$work/$input" -map 0 -c copy "$work/copy-$input.mkv"
  packets "$work/tool-$input.mkv" >"$work/tool-$input.txt"
  packets "$work/copy-$input.mkv" >"$work/copy-$input.txt"
  count=$(wc -l <"$work/copy-$input.txt")
  if [ "$count" -eq 0 ]; then
    echo "$input: the stream copy holds no packet" >&2
    status=1
  elif cmp -s "$work/tool-$input.txt" "$work/copy-$input.txt"; then
    echo "$input: $count packets, the same as ffmpeg -map 0 -c copy"
  else
    echo "$input: the tool's packets differ from ffmpeg -map 0 -c copy:" >&2
    diff "$work/tool-$input.txt" "$work/copy-$input.txt" | head -n 10 >&2
    status=1
  fi
done
exit "$status"
