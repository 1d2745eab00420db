#!/usr/bin/env bash
# Installs the build into a fresh prefix, moves the prefix elsewhere (every destination must be
# relative), runs the installed tool with its default plug-in, then builds a plug-in out of tree
# against the installed package (CMake, and pkg-config) and runs the installed tool with it.
#   install-test.sh BUILD_DIR SOURCE_DIR [CMAKE_ARGS...]   (CMAKE_ARGS: for a cross build's toolchain)
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
shift 2
cross=0
[ $# -eq 0 ] || cross=1

work=$(mktemp -d "${TMPDIR:-/tmp}/install-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Under umask 000, as a careless builder's shell has it: every folder must still be 0755 and no file
# writable by others.
(umask 000 && cmake --install "$build" --prefix "$work/staged" >/dev/null)
loose=$(find "$work/staged" \( \( -type d ! -perm 0755 \) -o \( -type f -perm /022 \) \) -printf '%m %P\n')
[ -z "$loose" ] || fail "installed under umask 000, these are writable by others or not 0755: $loose"
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
libdir=$(cd "$prefix" && ls -d lib*/ombrix/plugins | sed 's|/ombrix/plugins$||')

for f in bin/lossless-remux "$libdir/ombrix/plugins/libEncoderLossless.so" "$libdir/libOmbrixHost.so" \
         "$libdir/libOmbrixProcCore.a" "$libdir/cmake/OmbrixHost/OmbrixHostConfig.cmake" \
         "$libdir/cmake/OmbrixHost/OmbrixHostConfigVersion.cmake" "$libdir/pkgconfig/ombrix-host.pc" \
         share/man/man1/lossless-remux.1 include/ombrix/host/IEncoder.h \
         include/ombrix/Proc/StreamTemplates/StreamBaseImpl.h include/ombrix/Proc/Errors/Throw.h; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ ! -e "$prefix/include/ombrix/host/src" ] || fail "host sources installed"
[ ! -e "$prefix/include/ombrix/host/FormatOwners.h" ] || fail "the libavformat owners are installed for plug-ins"
grep -q '^\.TH LOSSLESS-REMUX "1"' "$prefix/share/man/man1/lossless-remux.1" || fail "man page has no .TH header"
grep -q 'Exit status' "$prefix/share/man/man1/lossless-remux.1" || fail "man page lacks the exit status"
for section in EXAMPLES "SEE ALSO"; do
  grep -Eq "^\.SH \"?$section\"?\$" "$prefix/share/man/man1/lossless-remux.1" || fail "man page has no $section"
done
grep -q '^\.BR mkvmerge (1)' "$prefix/share/man/man1/lossless-remux.1" || fail "man page's SEE ALSO names no mkvmerge(1)"
for f in share/bash-completion/completions/lossless-remux share/zsh/vendor-completions/_lossless-remux \
         share/doc/lossless-remux/README.md share/doc/lossless-remux/report.schema.json \
         share/doc/lossless-remux/examples/remux-array.sh share/doc/lossless-remux/examples/remux-one.sh; do
  [ -s "$prefix/$f" ] || fail "not installed: $f"
done
# REPORTING BUGS names where to report, and nothing of the build (the FFmpeg it was built with).
bugs=$(sed -n '/^\.SH "REPORTING BUGS"/,/^\.SH/p' "$prefix/share/man/man1/lossless-remux.1")
# No address unless the build names one (OMBRIX_BUGREPORT): never a placeholder.
bugreport=$(sed -n 's/^OMBRIX_BUGREPORT:STRING=//p' "$build/CMakeCache.txt")
if [ -n "$bugreport" ]; then
  echo "$bugs" | grep -qF "Report bugs to: $bugreport" || fail "man page does not name $bugreport"
else
  ! grep -q 'Report bugs to\|example\.org' "$prefix/share/man/man1/lossless-remux.1" || fail "man page names a placeholder bug address"
fi
! echo "$bugs" | grep -qi 'libavformat\|ffmpeg' || fail "the man page's REPORTING BUGS holds build versions: $bugs"

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -c:a adpcm_ima_wav "$work/in.wav"
expected=$(ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/in.wav")

# Field of the one-line JSON report on stdin: chain[0] and packets of stream 0.
report_field() {
  python3 -c 'import json,sys; s=json.load(sys.stdin)["streams"][0]; print(s["chain"][0] if sys.argv[1]=="top" else s["packets"])' "$1"
}

# The installed tool, nothing of the build tree in reach; its report is kept for the schema check.
run_installed() {  # run_installed OUTPUT [ARGS...]
  local out=$1; shift
  mkdir -p "$build/reports"
  env -u LD_LIBRARY_PATH ${OMBRIX_INSTALL_TEST_LIBRARY_PATH:+LD_LIBRARY_PATH="$OMBRIX_INSTALL_TEST_LIBRARY_PATH"} \
    "$prefix/bin/lossless-remux" --quiet --json "$@" "$work/in.wav" "$work/$out" |
    tee "$build/reports/InstallTree.$out.out"
}

report=$(run_installed default.mkv)
[ "$(report_field top <<<"$report")" = EncoderLossless ] || fail "default plug-in: $report"
[ "$(report_field packets <<<"$report")" = "$expected" ] || fail "default plug-in packets: $report"
echo "installed tool with its default plug-in: ok"

cmake -S "$source/tests/install/TinyPlugin" -B "$work/tiny" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
cmake --build "$work/tiny" >/dev/null
[ "$(cat "$work/tiny/plugin-dir.txt")" = "$prefix/$libdir/ombrix/plugins" ] ||
  fail "OmbrixHost_PLUGIN_DIR is $(cat "$work/tiny/plugin-dir.txt")"
report=$(run_installed tiny.mkv --plugin "$work/tiny/libTinyPassThrough.so")
[ "$(report_field top <<<"$report")" = TinyPassThrough ] || fail "CMake-built plug-in: $report"
[ "$(report_field packets <<<"$report")" = "$expected" ] || fail "CMake-built plug-in packets: $report"
packets() { ffprobe -v error -show_data_hash CRC32 -show_entries packet=stream_index,pts,size,flags,data_hash -of csv "$1"; }
[ "$(packets "$work/default.mkv")" = "$(packets "$work/tiny.mkv")" ] ||
  fail "the pass-through plug-in's packets differ from the encoder's"
echo "plug-in built with find_package(OmbrixHost): ok"

# find_package(OmbrixHost QUIET) where pkg-config knows no libavformat (a plug-in needs none): found,
# silent, the caller's variables as they were; and where it knows no libavcodec either: not found,
# still silent, and the caller's configure step goes on.
if [ "$cross" -eq 0 ]; then
  for hidden in avformat avcodec; do
    mkdir -p "$work/pc-without-$hidden"
    for pc in $(pkg-config --variable pc_path pkg-config | tr ':' ' '); do
      [ -d "$pc" ] && cp -n "$pc"/*.pc "$work/pc-without-$hidden/" 2>/dev/null || true
    done
    rm -f "$work/pc-without-$hidden"/libav{format,device}.pc
    [ "$hidden" = avformat ] || rm -f "$work/pc-without-$hidden/libavcodec.pc"
    PKG_CONFIG_LIBDIR=$work/pc-without-$hidden cmake -S "$source/tests/install/QuietLookup" -B "$work/quiet-$hidden" \
      -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/quiet-$hidden.log" 2>&1 ||
      fail "a QUIET lookup without lib$hidden stopped the caller: $(cat "$work/quiet-$hidden.log")"
    want=1; [ "$hidden" = avformat ] || want=0
    [ "$(cat "$work/quiet-$hidden/found.txt")" = "$want" ] ||
      fail "without lib$hidden, OmbrixHost_FOUND is '$(cat "$work/quiet-$hidden/found.txt")'"
    ! grep -qi 'ombrix\|libav\|glog\|boost' "$work/quiet-$hidden.log" ||
      fail "a QUIET lookup without lib$hidden said: $(cat "$work/quiet-$hidden.log")"
  done
  echo "find_package(OmbrixHost QUIET) without libavformat, without libavcodec: ok"
fi

if [ "$cross" -eq 0 ]; then
  mkdir -p "$work/pc"
  # shellcheck disable=SC2046
  # --no-as-needed: every library the .pc file names becomes NEEDED, so it must name no more than
  # a plug-in links (libavformat is the host's, never a plug-in's).
  c++ -std=c++17 -shared -fPIC -fvisibility=hidden -Wall -Wextra -Werror -Wl,--no-as-needed \
    "$source/tests/install/TinyPlugin/TinyPassThrough.cpp" -o "$work/pc/libTiny.so" \
    $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs ombrix-host)
  needed=$(readelf -d "$work/pc/libTiny.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  ! grep -q '^libavformat' <<<"$needed" || fail "a plug-in built with --no-as-needed needs libavformat: $needed"
  report=$(run_installed pc.mkv --plugin "$work/pc/libTiny.so")
  [ "$(report_field top <<<"$report")" = TinyPassThrough ] || fail "pkg-config-built plug-in: $report"
  echo "plug-in built with pkg-config ombrix-host: ok"
fi
