#!/usr/bin/env bash
# The tool's outputs that a browser plays as files, played in headless Chromium to the end: every
# video frame of the input shown (getVideoPlaybackQuality), the duration of the input within one
# frame, a seek into the middle that lands and plays.
#   tests/browser/plays-tool-outputs.sh TOOL
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
modules=$("$here/install.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

frames() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
# The longest stream's end, as a browser's duration is.
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }

# H.264 with B-frames and AAC from a Matroska file into MP4; VP9 and Opus into WebM.
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 4 -c:v libx264 -g 50 -bf 3 -pix_fmt yuv420p -c:a aac -shortest h264.mkv
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 3 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 30 -c:a libopus -shortest vp9.mkv

status=0
for job in "h264.mkv h264.mp4 25" "vp9.mkv vp9.webm 30"; do
  read -r input output rate <<<"$job"
  "$tool" --quiet "$input" "$output"
  if ! node "$here/play.mjs" --node-modules "$modules" --root "$work" --manifest "$output" \
      --frames "$(frames "$input")" --duration "$(duration "$input")" --frame-rate "$rate" >/dev/null; then
    echo "plays-tool-outputs: $output did not play as it should" >&2
    status=1
  fi
done
exit $status
