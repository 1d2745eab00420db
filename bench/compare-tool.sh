#!/usr/bin/env bash
# Times lossless-remux against what users would run instead, side by side on the same inputs:
# ffmpeg's stream copy, mkvmerge (Matroska), cp of the same file (the floor of writing a new file);
# and lossless-remux --verify and --read-ahead against a plain lossless-remux run. Each comparison
# runs alternately tool, peer, tool, peer, ... (PAIRS pairs, after one untimed run of each, so that
# both meet a warm page cache); its figure is the median of the pairwise ratios.
#   bench/compare-tool.sh BUILD_DIR FIGURES
# Every run writes a new file: the previous output is removed and the system's dirty pages written
# out (sync) before the clock starts, so that no run pays for another's writeback.
# FIGURES gets a header line and one line per figure (tab-separated):
#   figure  input  output  peer  pairs  ratio  goal  met  tool_s  peer_s  tool_cpu_s  peer_cpu_s  tool_kb  peer_kb
# figure is "wall" (wall time, tool / peer), "cpu" (user + system time) or "rss" (peak resident
# memory, the largest of the runs, from /usr/bin/time -v); the seconds are medians; goal is "<= X"
# or "< X", met "yes" or "no", "no data" (ratio empty) when a side's figure is missing (a CPU time
# that /usr/bin/time gives as 0.00, no peak RSS), or "skipped" with the reason in goal when a peer
# is missing. CPU ratios are the median over the pairs where both sides have a figure.
# peer names what the tool is compared with: "ffmpeg", "mkvmerge", "cp", "plain" (the tool is then
# lossless-remux --read-ahead) or "verify-plain" (the tool is lossless-remux --verify).
# The inputs are made once with the ffmpeg CLI and kept in BUILD_DIR/bench-media:
#   30 minutes of stereo 48 kHz ADPCM MS in WAV; 5 minutes of 320x240 H.264 + AAC in MP4; 2 seconds
#   of the same (a run that is mostly start-up); 1 minute of 720p H.264 as a raw Annex B stream,
#   written to MP4 (its demuxer parses every frame, the work --read-ahead moves off the writing
#   thread); 10 minutes of 720p H.264 + AAC in Matroska (about 500 MB), written to MKV and MP4,
#   and its MP4 copy; 5 minutes of 1080p HEVC + AC3 with two SubRip tracks in Matroska.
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
  command -v "$needed" >/dev/null || { echo "$0: $needed is missing (scripts/install-deps.sh)" >&2; exit 1; }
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
make_input h264-aac-2s.mp4 \
  -f lavfi -i "testsrc2=size=320x240:rate=25:duration=2" \
  -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=2" \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k
make_input h264-720p-1min.h264 \
  -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=60" -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p
# 6.5 Mbit/s: a real-sized file, about 500 MB; four encoding threads on a shared machine.
make_input h264-aac-720p-10min.mkv \
  -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=600" \
  -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=600" \
  -map 0:v -map 1:a -c:v libx264 -preset ultrafast -b:v 6500k -maxrate 6500k -bufsize 13000k -g 50 \
  -pix_fmt yuv420p -c:a aac -b:a 128k -threads 4
# The same streams in MP4 (a stream copy: the same packets).
make_input h264-aac-720p-10min.mp4 -i "$media/h264-aac-720p-10min.mkv" -map 0 -c copy
# 1080p HEVC + AC3 with two SubRip tracks, 5 minutes: a minute encoded, then played five times
# (--read-ahead: two sparse streams beside a video whose packets the container stores whole).
make_input hevc-ac3-1080p-1min.mkv \
  -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=60" \
  -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=60" \
  -map 0:v -map 1:a -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p \
  -c:a ac3 -b:a 192k -threads 4
for track in 1 2; do
  [ -s "$media/subtitles-$track.srt" ] ||
    awk -v track="$track" 'BEGIN {
      for (i = 0; i < 300; i++)
        printf "%d\n00:%02d:%02d,100 --> 00:%02d:%02d,900\nLine %d of track %d\n\n", i + 1, i / 60, i % 60, i / 60, i % 60, i, track
    }' >"$media/subtitles-$track.srt"
done
make_input hevc-ac3-srt-1080p-5min.mkv -stream_loop 4 -i "$media/hevc-ac3-1080p-1min.mkv" \
  -i "$media/subtitles-1.srt" -i "$media/subtitles-2.srt" -map 0:v -map 0:a -map 1 -map 2 -c copy

# run_once OUTPUT COMMAND...: prints "NANOSECONDS PEAK_RSS_KB CPU_SECONDS" of one run that writes
# OUTPUT, a file that does not exist when the clock starts.
run_once() {
  local output=$1
  shift
  rm -f "$output"
  sync
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt"; then
    echo "$0: failed: $*" >&2
    cat "$work/stderr.txt" >&2
    return 1
  fi
  end=$(date +%s%N)
  [ -s "$output" ] || { echo "$0: $* wrote no output" >&2; return 1; }
  echo "$((end - start)) $(awk -F': ' '
    /Maximum resident set size/ { kb = $2 }
    /User time \(seconds\)/ { cpu += $2 }
    /System time \(seconds\)/ { cpu += $2 }
    END { printf "%d %.3f", kb, cpu }' "$work/time.txt")"
}

packet_counts() {
  ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | tr '\n' ' '
}

printf 'figure\tinput\toutput\tpeer\tpairs\tratio\tgoal\tmet\ttool_s\tpeer_s\ttool_cpu_s\tpeer_cpu_s\ttool_kb\tpeer_kb\n' >"$figures"

# skip NAME EXTENSION PEER REASON: a comparison that cannot run here, with its reason.
skip() {
  printf 'wall\t%s\t%s\t%s\t0\t\t%s\tskipped\t\t\t\t\t\t\n' "$1" "$2" "$3" "$4" >>"$figures"
  echo "$1 -> $2: tool/$3 skipped: $4" >&2
}

# compare NAME EXTENSION PEER WALL_GOAL [CPU_GOAL]: one comparison (goals as "<= 0.7", "< 1.0").
compare() {
  local name=$1 extension=$2 peer=$3 wall_goal=$4 cpu_goal=${5:-}
  local input="$media/$name"
  local tool_out="$work/tool.$extension"
  local peer_out="$work/peer.$extension"
  local tool_cmd peer_cmd check=1
  case $peer in
    ffmpeg)
      tool_cmd=("$tool" "$input" "$tool_out")
      peer_cmd=(ffmpeg -nostdin -v error -y -i "$input" -map 0 -c copy "$peer_out") ;;
    mkvmerge)
      # mkvmerge writes no CRC-32 elements and laces audio its own way: its packets are not compared.
      tool_cmd=("$tool" "$input" "$tool_out")
      peer_cmd=(mkvmerge -q -o "$peer_out" "$input")
      check=0 ;;
    cp)
      tool_cmd=("$tool" "$input" "$tool_out")
      peer_cmd=(cp "$input" "$peer_out")
      check=0 ;;
    plain)
      tool_cmd=("$tool" --read-ahead "$input" "$tool_out")
      peer_cmd=("$tool" "$input" "$peer_out") ;;
    verify-plain)
      tool_cmd=("$tool" --verify "$input" "$tool_out")
      peer_cmd=("$tool" "$input" "$peer_out") ;;
  esac

  run_once "$tool_out" "${tool_cmd[@]}" >/dev/null
  run_once "$peer_out" "${peer_cmd[@]}" >/dev/null
  # The timing means nothing unless the tool carried every packet that its peer carried.
  if [ "$check" = 1 ]; then
    local tool_packets peer_packets
    tool_packets=$(packet_counts "$tool_out")
    peer_packets=$(packet_counts "$peer_out")
    if [ "$tool_packets" != "$peer_packets" ]; then
      echo "$0: $name: ${tool_cmd[*]} wrote packets ($tool_packets) where $peer wrote ($peer_packets)" >&2
      exit 1
    fi
  fi

  local samples="" tool_run peer_run
  for _ in $(seq "$pairs"); do
    tool_run=$(run_once "$tool_out" "${tool_cmd[@]}")
    peer_run=$(run_once "$peer_out" "${peer_cmd[@]}")
    samples="$samples$tool_run $peer_run"$'\n'
  done
  rm -f "$tool_out" "$peer_out"

  # Per pair: tool_ns tool_kb tool_cpu peer_ns peer_kb peer_cpu.
  printf '%s' "$samples" | awk -v name="$name" -v extension="$extension" -v peer="$peer" \
      -v wallGoal="$wall_goal" -v cpuGoal="$cpu_goal" '
    function median(values, count,    i, j, t) {
      for (i = 2; i <= count; i++)
        for (j = i; j > 1 && values[j - 1] > values[j]; j--) { t = values[j]; values[j] = values[j - 1]; values[j - 1] = t }
      return count % 2 ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2
    }
    function met(value, goal,    limit) {
      limit = goal; sub(/^[<=]+ */, "", limit)
      return (goal ~ /^<=/ ? value <= limit + 0 : value < limit + 0) ? "yes" : "no"
    }
    # have: whether both sides gave the figure; without it the ratio is no data, never a 0 that
    # meets any goal.
    function line(figure, ratio, goal, have) {
      printf "%s\t%s\t%s\t%s\t%d\t%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%d\t%d\n", figure, name, extension, peer, n,
        have ? sprintf("%.3f", ratio) : "", goal, goal == "" ? "" : have ? met(ratio, goal) : "no data",
        median(tool, n), median(other, n), median(toolCpu, n), median(otherCpu, n), toolKb, peerKb
    }
    NF == 6 {
      n++
      wall[n] = $1 / $4; tool[n] = $1 / 1e9; other[n] = $4 / 1e9
      toolCpu[n] = $3; otherCpu[n] = $6
      if ($3 > 0 && $6 > 0) cpu[++timed] = $3 / $6
      if ($2 > toolKb) toolKb = $2
      if ($5 > peerKb) peerKb = $5
    }
    END {
      if (n == 0) exit 1
      line("wall", median(wall, n), wallGoal, 1)
      if (cpuGoal != "") line("cpu", timed > 0 ? median(cpu, timed) : 0, cpuGoal, timed > 0)
      if (peer == "ffmpeg") line("rss", peerKb > 0 ? toolKb / peerKb : 0, "<= 1.0", toolKb > 0 && peerKb > 0)
    }' >>"$figures"
  awk -F'\t' -v name="$name" -v extension="$extension" -v peer="$peer" '
    $2 == name && $3 == extension && $4 == peer {
      printf "%s -> %s: %s %s %s (goal %s: %s; median of %d pairs: %.3f s vs %.3f s, cpu %.3f s vs %.3f s, peak RSS %d kB vs %d kB)\n",
        $2, $3, $1, peer, $6, $7, $8, $5, $9, $10, $11, $12, $13, $14
    }' "$figures" >&2
}

have_mkvmerge=1
command -v mkvmerge >/dev/null || have_mkvmerge=0

# The 10-minute 720p Matroska and its MP4 copy: the real-sized files, against every peer.
big=h264-aac-720p-10min.mkv
compare "$big" mkv ffmpeg "<= 0.6"
if [ "$have_mkvmerge" = 1 ]; then
  compare "$big" mkv mkvmerge "<= 0.7"
  compare h264-aac-720p-10min.mp4 mkv mkvmerge "<= 0.7"
else
  skip "$big" mkv mkvmerge "mkvmerge is not installed (scripts/install-deps.sh bench)"
  skip h264-aac-720p-10min.mp4 mkv mkvmerge "mkvmerge is not installed (scripts/install-deps.sh bench)"
fi
compare "$big" mkv cp "<= 1.6"
compare "$big" mp4 ffmpeg "<= 0.6"
compare "$big" mp4 cp "<= 1.4"
compare "$big" mkv verify-plain "<= 1.15"
compare "$big" mkv plain "<= 1.05" "<= 1.1"
compare h264-aac-720p-10min.mp4 mkv ffmpeg "<= 0.6"

# HEVC with sparse streams beside it: --read-ahead must start no thread for them.
hevc=hevc-ac3-srt-1080p-5min.mkv
compare "$hevc" mkv ffmpeg "<= 0.6"
compare "$hevc" mkv verify-plain "<= 1.15"
compare "$hevc" mkv plain "<= 1.05" "<= 1.1"

# The smaller files, against ffmpeg, with --verify and with --read-ahead; the two-second one is
# mostly start-up.
for name in adpcm-ms-30min.wav h264-aac-5min.mp4 h264-aac-2s.mp4; do
  goal="<= 0.6"
  [ "$name" = h264-aac-2s.mp4 ] && goal="<= 0.4"
  compare "$name" mkv ffmpeg "$goal"
  compare "$name" mkv verify-plain "<= 1.15"
  compare "$name" mkv plain "<= 1.05" "<= 1.1"
done
# MP4 stores H.264 as length-prefixed units, not Annex B: --verify would rightly find the payloads
# rewritten, so the raw stream has no --verify pair. Its demuxer's work is what --read-ahead is for:
# there it must pay.
compare h264-720p-1min.h264 mp4 ffmpeg "<= 0.6"
compare h264-720p-1min.h264 mp4 plain "< 1.0" "<= 1.3"
