#!/usr/bin/env bash
# Builds FFmpeg 4.3, the series the host is built against, from Debian's bullseye source package,
# as shared libraries holding only what the plug-in, the tool and the tests use.
#   scripts/build-ffmpeg4.sh TARGET [PREFIX]
#     TARGET  linux-i386   gcc -m32, the 32-bit Linux host process
#             mingw-i686   i686-w64-mingw32- cross compiler, the 32-bit Windows host process
#     PREFIX  optional: a copy of the installed tree goes there (its pkg-config files point at it)
# The build is cached in $OMBRIX_CACHE/ffmpeg-VERSION-TARGET (default /var/cache/ombrix), with a stamp
# keyed by the source version and the whole configuration: a second run with the same key builds
# nothing, and a changed component list rebuilds. Prints the installed root (PREFIX when given).
# JOBS sets the parallelism (default: the number of cores).
set -euo pipefail

target=${1:?usage: build-ffmpeg4.sh linux-i386|mingw-i686 [PREFIX]}
prefix_copy=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
cache=${OMBRIX_CACHE:-/var/cache/ombrix}
jobs=${JOBS:-$(nproc)}

# What the module, the tool, the tests and the fuzz replays touch; nothing else is built.
# (FFmpeg has no H.264 encoder of its own; tests that make H.264 need the system's libx264 build.)
# A cover picture's size is found by decoding it (mjpeg); a muxer that stores it wants the size.
decoders=(adpcm_ima_wav adpcm_ms pcm_s16le mp2 mp3 mp3float mpeg2video mpeg4 aac h264 flac mjpeg)
encoders=(adpcm_ima_wav adpcm_ms pcm_s16le mp2 mpeg2video mpeg4 aac flac)
containers=(wav matroska nut mov avi mpegts flv caf h264 mp3)
muxers=("${containers[@]}" mp4)
parsers=(aac h264 mpeg4video mpegaudio mpegvideo flac mjpeg)
bsfs=(null aac_adtstoasc h264_mp4toannexb)
protocols=(file pipe)

join() { local IFS=,; echo "$*"; }

options=(
  --enable-shared --disable-static
  --disable-programs --disable-doc --disable-network
  --disable-autodetect --disable-everything
  --disable-avdevice --disable-avfilter --disable-swscale --disable-swresample --disable-postproc
  --disable-asm --disable-debug
  --enable-decoder="$(join "${decoders[@]}")"
  --enable-encoder="$(join "${encoders[@]}")"
  --enable-muxer="$(join "${muxers[@]}")"
  --enable-demuxer="$(join "${containers[@]}")"
  --enable-parser="$(join "${parsers[@]}")"
  --enable-bsf="$(join "${bsfs[@]}")"
  --enable-protocol="$(join "${protocols[@]}")"
)
case "$target" in
  linux-i386)
    command -v gcc >/dev/null || { echo "build-ffmpeg4.sh: gcc is missing (scripts/install-deps.sh i386)" >&2; exit 1; }
    options+=(--arch=x86 --target-os=linux --cc="gcc -m32" --extra-ldflags=-m32 --enable-pic --enable-pthreads)
    ;;
  mingw-i686)
    command -v i686-w64-mingw32-gcc >/dev/null ||
      { echo "build-ffmpeg4.sh: i686-w64-mingw32-gcc is missing (Debian package gcc-mingw-w64-i686)" >&2; exit 1; }
    # The DLLs' version resources are left out: binutils' windres no longer takes the preprocessor
    # command line this configure hands it, and nothing here reads them.
    options+=(--arch=x86 --target-os=mingw32 --cross-prefix=i686-w64-mingw32- --enable-cross-compile --enable-w32threads
      --windres=false)
    ;;
  *)
    echo "build-ffmpeg4.sh: unknown target '$target' (linux-i386 or mingw-i686)" >&2
    exit 2
    ;;
esac

source_dir=$("$here/fetch-source.sh" ffmpeg bullseye)
version=$(cat "$source_dir/VERSION")
case "$version" in
  4.3.*) ;;
  *) echo "build-ffmpeg4.sh: $source_dir holds FFmpeg $version, not the 4.3 series" >&2; exit 1 ;;
esac

root="$cache/ffmpeg-$version-$target"
mkdir -p "$cache"
exec 8>"$cache/.ffmpeg-$version-$target.lock"
flock 8

key=$( { echo "$(basename "$source_dir")"; printf '%s\n' "${options[@]}"; } | sha256sum | cut -d' ' -f1)
stamp="$root/.stamp"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$key" ]; then
  echo "build-ffmpeg4.sh: building FFmpeg $version for $target (once; cached in $root)" >&2
  rm -rf "$root"
  work=$(mktemp -d "$cache/.ffmpeg-build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  started=$SECONDS
  (
    cd "$work"
    "$source_dir/configure" --prefix="$root" "${options[@]}" >configure.log 2>&1 ||
      { tail -n 30 configure.log ffbuild/config.log 2>/dev/null >&2; echo "build-ffmpeg4.sh: configure failed" >&2; exit 1; }
    make -j "$jobs" >make.log 2>&1 || { tail -n 40 make.log >&2; echo "build-ffmpeg4.sh: make failed" >&2; exit 1; }
    make install >install.log 2>&1 || { tail -n 20 install.log >&2; echo "build-ffmpeg4.sh: make install failed" >&2; exit 1; }
  )
  echo "$key" >"$stamp"
  echo "build-ffmpeg4.sh: built in $((SECONDS - started)) s with -j$jobs" >&2
  rm -rf "$work"
  trap - EXIT
fi

if [ -z "$prefix_copy" ]; then
  echo "$root"
  exit 0
fi

# The copy carries the same stamp, so an up-to-date copy is left alone (its files keep their times
# and nothing that links against them relinks).
if [ ! -f "$prefix_copy/.stamp" ] || ! cmp -s "$stamp" "$prefix_copy/.stamp"; then
  rm -rf "$prefix_copy"
  mkdir -p "$(dirname "$prefix_copy")"
  tmp_copy="$prefix_copy.partial"
  rm -rf "$tmp_copy"
  cp -a "$root" "$tmp_copy"
  absolute=$(cd "$tmp_copy" && pwd)
  final=${absolute%.partial}
  find "$tmp_copy" -name '*.pc' -exec sed -i "s|$root|$final|g" {} +
  mv "$tmp_copy" "$prefix_copy"
fi
echo "$(cd "$prefix_copy" && pwd)"
