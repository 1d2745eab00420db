#!/usr/bin/env bash
# What a lean FFmpeg would save at start-up: builds FFmpeg from Debian's source package of the
# system's series with no external library (every internal demuxer, muxer, parser, bitstream filter
# and decoder; no devices, filters, scalers, network or hardware acceleration), then runs the same
# lossless-remux with it in place of Debian's (same sonames, so the plug-in the tool loads takes it
# too) and with Debian's, and prints what each costs and whether the outputs are the same.
#   bench/lean-ffmpeg.sh [BUILD_DIR]        (default build-release; inputs from bench/compare-tool.sh)
# The build goes to BUILD_DIR/lean-ffmpeg once (a few minutes). A measurement, not a shipped build:
# docs/performance.md says what shipping it would take.
set -euo pipefail

build=${1:-build-release}
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/bin/lossless-remux
media=$build/bench-media
root=$(cd "$build" && pwd)/lean-ffmpeg
[ -x "$tool" ] || { echo "$0: $tool is missing; build with the bench preset first" >&2; exit 1; }
[ -s "$media/h264-aac-2s.mp4" ] || { echo "$0: run bench/compare-tool.sh first (it makes the inputs)" >&2; exit 1; }

if [ ! -f "$root/.complete" ]; then
  src=$("$here/../scripts/fetch-source.sh" ffmpeg)
  rm -rf "$root" && mkdir -p "$root/build"
  echo "building a lean FFmpeg from $src into $root (once)" >&2
  # No assembler: the start-up does not depend on it, and nasm is no dependency of the project.
  (cd "$root/build" && "$src/configure" --prefix="$root" --enable-shared --disable-static \
    --disable-programs --disable-doc --disable-network --disable-autodetect --disable-avdevice \
    --disable-avfilter --disable-postproc --disable-swscale --disable-swresample --disable-debug \
    --disable-hwaccels --disable-x86asm --enable-pic >configure.log 2>&1 &&
    make -j"${JOBS:-4}" >make.log 2>&1 && make install >install.log 2>&1) ||
    { echo "$0: the FFmpeg build failed; see $root/build" >&2; exit 1; }
  touch "$root/.complete"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/fixed-seed.so" "$here/fixed-seed.c"
lean() { LD_LIBRARY_PATH="$root/lib" "$@"; }

echo "libraries loaded: Debian's $(ldd "$tool" | wc -l), lean $(lean ldd "$tool" | wc -l)"
for side in debian lean; do
  run=()
  [ "$side" = lean ] && run=(lean)
  clock=$("${run[@]}" perf stat -r 20 "$tool" --version 2>&1 >/dev/null | awk '/task-clock/ {print $1}') || clock="?"
  peak=$("${run[@]}" /usr/bin/time -f %M "$tool" --version 2>&1 >/dev/null | tail -n 1)
  echo "$side: --version ${clock} ms of CPU (perf stat -r 20), peak ${peak} kB"
done
for name in h264-aac-2s.mp4 h264-aac-5min.mp4 adpcm-ms-30min.wav h264-aac-720p-10min.mkv; do
  [ -s "$media/$name" ] || continue
  rm -f "$work/debian.mkv" "$work/lean.mkv"
  LD_PRELOAD="$work/fixed-seed.so" "$tool" -q "$media/$name" "$work/debian.mkv"
  LD_PRELOAD="$work/fixed-seed.so" lean "$tool" -q "$media/$name" "$work/lean.mkv"
  cmp -s "$work/debian.mkv" "$work/lean.mkv" && same=same || same=DIFFERS
  echo "$name -> mkv: $same output"
done
