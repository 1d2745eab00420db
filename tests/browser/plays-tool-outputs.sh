#!/usr/bin/env bash
# The tool's outputs that a browser plays, played in headless Chromium to the end: as files (MP4,
# fragmented MP4, WebM) and as packages through Media Source Extensions (HLS with hls.js, DASH with
# dash.js): every video frame of the input shown (getVideoPlaybackQuality), the duration of the
# input within one frame, a seek into the middle that lands and plays; an exact clip (MP4 edit
# lists) shows the frames of its range and no other.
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
# INPUT, OUTPUT, the frame rate, the tool's options: "-" for none, "=" for OUTPUT written by the line
# before (the other manifest of a package). hls.js rebuilds MPEG-TS segments into MP4 fragments of its
# own, filling what it takes for holes with pictures (104 of 100 seen) and showing AAC's priming in
# the duration: their run checks the play to the end and the seek only.
while read -r input output rate options; do
  [ "$options" = - ] && options=
  # shellcheck disable=SC2086
  [ "$options" = = ] || "$tool" --quiet $options "$input" "$output"
  durationCheck=(--frames "$(frames "$input")" --duration "$(duration "$input")")
  case "$options" in *"--segment-format ts"*) durationCheck=() ;; esac
  # An exact clip: the frames and the length ffmpeg shows through its edit list (the cut tests hold
  # those to the input's range), not the input's.
  case "$options" in *--exact*) durationCheck=(--frames "$(frames "$output")" --duration "$(duration "$output")") ;; esac
  # Through Media Source Extensions the players count B-frame pictures unevenly at segment seams and
  # start the video at its first decoding time: a package is held to 3 frames.
  case "$output:$options" in *"segment-format ts"*) ;; *.m3u8:*|*.mpd:*) durationCheck+=(--slack-frames 3) ;; esac
  if ! node "$here/play.mjs" --node-modules "$modules" --root "$work" --manifest "$output" \
      "${durationCheck[@]}" --frame-rate "$rate" >/dev/null; then
    echo "plays-tool-outputs: $output did not play as it should" >&2
    status=1
  fi
done <<'JOBS'
h264.mkv h264.mp4 25 -
h264.mkv frag.mp4 25 --fragment 1
vp9.mkv vp9.webm 30 -
h264.mkv exact.mp4 25 --exact --start 1.5 --end 3.3
h264.mkv hls.m3u8 25 --segment-duration 1
h264.mkv dash.mpd 25 --segment-duration 1
h264.mkv both.m3u8 25 --segment-duration 1 --hls-and-dash
h264.mkv both.mpd 25 =
h264.mkv ts.m3u8 25 --segment-duration 1 --segment-format ts
JOBS
exit $status
