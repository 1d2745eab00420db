#!/usr/bin/env bash
# Times lossless-remux against the peer users would pick instead, ffmpeg's stream copy, on the
# same inputs: alternately tool, ffmpeg, tool, ffmpeg, ... (PAIRS pairs, after one untimed run of
# each so that both meet a warm page cache); then the same for lossless-remux --read-ahead, and for
# lossless-remux --verify, against a plain lossless-remux run. Writes one line per input and pair to FIGURES (tab-separated):
#   input  pairs  median_ratio  tool_median_s  peer_median_s  tool_peak_rss_kb  peer_peak_rss_kb  peer
# where median_ratio is the median of the pairwise wall-time ratios tool / peer, the peak resident
# memory (from /usr/bin/time -v) is the largest of the runs and peer is "ffmpeg", "plain" (then
# tool is the --read-ahead run) or "verify-plain" (then tool is the --verify run).
#   bench/compare-tool.sh BUILD_DIR FIGURES
# The inputs are made once with the ffmpeg CLI and kept in BUILD_DIR/bench-media:
#   (a) 30 minutes of stereo 48 kHz ADPCM MS in WAV, (b) 5 minutes of H.264 + AAC in MP4, both
#   written to Matroska; (c) 1 minute of 720p H.264 as a raw Annex B stream, written to MP4: its
#   demuxer parses every frame, the work --read-ahead moves off the writing thread.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR FIGURES" >&2
  exit 2
fi
build=$1
figures=$2
pairs=${OMBRIX_BENCH_PAIRS:-9}
tool="$build/bin/lossless-remux"
media="$build/bench-media"
work="$media/runs"

for needed in ffmpeg ffprobe /usr/bin/time; do
  command -v "$needed" >/dev/null || { echo "$0: $needed is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "$0: $tool is missing; build with the bench preset first" >&2; exit 1; }
mkdir -p "$media" "$work"

# make NAME FFMPEG-ARGS...: writes $media/NAME once; a run that fails leaves nothing behind.
make_input() {
  local name=$1
  shift
  [ -s "$media/$name" ] && return 0
  echo "making $media/$name" >&2
  local partial="$media/partial-$name"
  ffmpeg -nostdin -v error -y "$@" "$partial"
  mv "$partial" "$media/$name"
}

make_input adpcm-ms-30min.wav \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1800" -ac 2 -c:a adpcm_ms
make_input h264-aac-5min.mp4 \
  -f lavfi -i "testsrc2=size=320x240:rate=25:duration=300" \
  -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=300" \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k
make_input h264-720p-1min.h264 \
  -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=60" -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p

# run_once OUTPUT COMMAND...: prints "NANOSECONDS PEAK_RSS_KB" of one run that writes OUTPUT.
run_once() {
  local output=$1
  shift
  rm -f "$output"
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt"; then
    echo "$0: failed: $*" >&2
    cat "$work/stderr.txt" >&2
    return 1
  fi
  end=$(date +%s%N)
  [ -s "$output" ] || { echo "$0: $* wrote no output" >&2; return 1; }
  echo "$((end - start)) $(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time.txt")"
}

packet_counts() {
  ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | tr '\n' ' '
}

: >"$figures"
for name in adpcm-ms-30min.wav h264-aac-5min.mp4 h264-720p-1min.h264; do
  # MP4 stores H.264 as length-prefixed units, not Annex B: --verify would rightly find the
  # payloads rewritten, so the raw stream has no --verify pair.
  case $name in
    *.h264) extension=mp4 peers="ffmpeg plain" ;;
    *) extension=mkv peers="ffmpeg plain verify-plain" ;;
  esac
  for peer in $peers; do
    input="$media/$name"
    tool_out="$work/tool.$extension"
    peer_out="$work/peer.$extension"
    if [ "$peer" = ffmpeg ]; then
      tool_cmd=("$tool" "$input" "$tool_out")
      peer_cmd=(ffmpeg -nostdin -v error -y -i "$input" -map 0 -c copy "$peer_out")
    elif [ "$peer" = plain ]; then
      tool_cmd=("$tool" --read-ahead "$input" "$tool_out")
      peer_cmd=("$tool" "$input" "$peer_out")
    else
      tool_cmd=("$tool" --verify "$input" "$tool_out")
      peer_cmd=("$tool" "$input" "$peer_out")
    fi

    run_once "$tool_out" "${tool_cmd[@]}" >/dev/null
    run_once "$peer_out" "${peer_cmd[@]}" >/dev/null
    # The timing means nothing unless the tool carried every packet that its peer carried.
    tool_packets=$(packet_counts "$tool_out")
    peer_packets=$(packet_counts "$peer_out")
    if [ "$tool_packets" != "$peer_packets" ]; then
      echo "$0: $name: ${tool_cmd[*]} wrote packets ($tool_packets) where $peer wrote ($peer_packets)" >&2
      exit 1
    fi

    samples=""
    for _ in $(seq "$pairs"); do
      tool_run=$(run_once "$tool_out" "${tool_cmd[@]}")
      peer_run=$(run_once "$peer_out" "${peer_cmd[@]}")
      samples="$samples$tool_run $peer_run"$'\n'
    done
    rm -f "$tool_out" "$peer_out"

    # Per pair: tool_ns tool_kb peer_ns peer_kb.
    printf '%s' "$samples" | awk -v name="$name" -v peer="$peer" '
      function median(values, count,    i, j, t) {
        for (i = 2; i <= count; i++)
          for (j = i; j > 1 && values[j - 1] > values[j]; j--) { t = values[j]; values[j] = values[j - 1]; values[j - 1] = t }
        return count % 2 ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2
      }
      NF == 4 {
        n++
        ratio[n] = $1 / $3; tool[n] = $1 / 1e9; other[n] = $3 / 1e9
        if ($2 > toolKb) toolKb = $2
        if ($4 > peerKb) peerKb = $4
      }
      END {
        if (n == 0) exit 1
        printf "%s\t%d\t%.3f\t%.3f\t%.3f\t%d\t%d\t%s\n", name, n, median(ratio, n), median(tool, n), median(other, n), toolKb, peerKb, peer
      }' >>"$figures"
    tail -n 1 "$figures" | awk -F'\t' '{ label = $8 == "plain" ? "--read-ahead/plain" : $8 == "verify-plain" ? "--verify/plain" : "tool/ffmpeg"; printf "%s: %s wall time %.3f (median of %d pairs: %.3f s vs %.3f s), peak RSS %d kB vs %d kB\n", $1, label, $3, $2, $4, $5, $6, $7 }' >&2
  done
done
