#!/usr/bin/env bash
# The Debian packages on this machine as on a fresh one: build them (make deb), have lintian find
# no error and no warning in any of them, check how they depend on each other and that the debug
# symbols of every stripped binary are in its -dbgsym package, install them with apt-get (which
# brings their dependencies), run the demo and a batch from PATH, build a plug-in against the
# installed package and run it, then remove them again (also on failure).
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
apt() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 -y -qq "$@"; }

# How the demo is asked for: the bare command today; `--demo` once the bare command prints its
# usage instead.
demo_args=(--demo)

scripts/install-deps.sh deb
make deb JOBS="${JOBS:-$(nproc)}"
# Reproducible: a second build from nothing makes the same bytes.
first=$(mktemp -d "${TMPDIR:-/tmp}/check-deb-first-XXXXXX")
cp build-deb/packages/*.deb build-deb/packages/*.ddeb "$first/"
rm -rf build-deb
make deb JOBS="${JOBS:-$(nproc)}" >/dev/null
for deb in "$first"/*; do
  cmp -s "$deb" "build-deb/packages/${deb##*/}" || { rm -rf "$first"; echo "check-deb: ${deb##*/} differs between two builds" >&2; exit 1; }
done
rm -rf "$first"
echo "check-deb: two builds from nothing: the same bytes"
packages=(libombrixhost1 lossless-remux libombrix-host-dev)
library=$(ls build-deb/packages/libombrixhost1_*.deb)
runtime=$(ls build-deb/packages/lossless-remux_*.deb)
dev=$(ls build-deb/packages/libombrix-host-dev_*.deb)
version=$(dpkg-deb -f "$runtime" Version)

work=$(mktemp -d "${TMPDIR:-/tmp}/check-deb-XXXXXX")
cleanup() {
  local p installed=()
  for p in "${packages[@]}"; do
    if dpkg -s "$p" >/dev/null 2>&1; then installed+=("$p"); fi
  done
  if [ ${#installed[@]} -gt 0 ]; then apt remove --purge "${installed[@]}" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-deb: $*" >&2; exit 1; }

# lintian as Debian's archive would run it; its informational tags (I:) are not counted. It warns
# that it runs as root, which says nothing about the packages.
for deb in build-deb/packages/*.deb build-deb/packages/*.ddeb; do
  lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' >>"$work/lintian.txt" || true
done
if grep -q '^[EW]: ' "$work/lintian.txt"; then
  cat "$work/lintian.txt" >&2
  fail "lintian: $(grep -c '^E: ' "$work/lintian.txt") errors, $(grep -c '^W: ' "$work/lintian.txt") warnings"
fi
echo "check-deb: lintian: 0 errors, 0 warnings in $(ls build-deb/packages/*.deb build-deb/packages/*.ddeb | wc -l) packages"
# Debian's hardening, which lintian reports only among its informational tags.
for deb in build-deb/packages/*.deb; do
  lintian -I --tag-display-limit 0 "$deb" 2>&1 | grep ': hardening-' >>"$work/hardening.txt" || true
done
[ ! -s "$work/hardening.txt" ] || fail "lintian's hardening tags: $(cat "$work/hardening.txt")"
# No build path in any binary (-ffile-prefix-map).
for deb in build-deb/packages/*.deb build-deb/packages/*.ddeb; do
  dpkg-deb -x "$deb" "$work/paths"
done
! grep -rlF "$PWD" "$work/paths" >"$work/paths.txt" || fail "build paths in: $(cat "$work/paths.txt")"
rm -rf "$work/paths"
echo "check-deb: lintian's hardening tags: none; no build path in the packages"

# The tool and the -dev package need the library of this very build; the -dev package needs no tool.
depends() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//'; }
depends "$runtime" | grep -qxF "libombrixhost1 (= $version)" || fail "lossless-remux does not depend on libombrixhost1 (= $version)"
depends "$dev" | grep -qxF "libombrixhost1 (= $version)" || fail "libombrix-host-dev does not depend on libombrixhost1 (= $version)"
! depends "$dev" | grep -q '^lossless-remux' || fail "libombrix-host-dev depends on the tool"
[ "$(dpkg-deb -I "$library" shlibs)" = "libOmbrixHost 1 libombrixhost1 (>= ${version%%-*})" ] ||
  fail "libombrixhost1's shlibs file is not for libOmbrixHost.so.1"
# The SDK asks for what its headers include and no more (libavformat is the host's own).
for unused in libavformat-dev libboost-stacktrace-dev; do
  ! depends "$dev" | grep -q "^$unused" || fail "libombrix-host-dev depends on $unused, which no header includes"
done
# Two architectures side by side (a 32-bit host's plug-ins beside 64-bit ones); a symbols file.
for deb in "$library" "$dev"; do
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || fail "$(dpkg-deb -f "$deb" Package) is not Multi-Arch: same"
done
dpkg-deb -I "$library" symbols | grep -q '^libOmbrixHost\.so\.1 libombrixhost1 #MINVER#$' ||
  fail "libombrixhost1 has no symbols file for libOmbrixHost.so.1"
dpkg-deb -I "$library" symbols | grep -q '^ _ZN6Ombrix.*@Base' || fail "libombrixhost1's symbols file lists none of its symbols"
# Debug files are read, never run.
for ddeb in build-deb/packages/*.ddeb; do
  ! dpkg-deb -c "$ddeb" | grep '\.debug$' | grep -v '^-rw-r--r-- ' || fail "$ddeb has .debug files that are not 0644"
done

# Every binary is stripped, and its debug symbols are in the -dbgsym package under its build id.
for deb in "$library" "$runtime"; do
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -x "$deb" "$work/unpacked-$name"
  dbgsym_files=$(dpkg-deb -c build-deb/packages/"$name"-dbgsym_*.ddeb)
  while IFS= read -r elf; do
    readelf -S "$elf" | grep -q '\.debug_info' && fail "$name: ${elf#"$work"/*/} is not stripped"
    id=$(readelf -n "$elf" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug$" <<<"$dbgsym_files" ||
      fail "$name-dbgsym lacks the debug symbols of ${elf#"$work"/*/}"
  done < <(find "$work/unpacked-$name" -type f -exec sh -c 'file -b "$1" | grep -q ^ELF' _ {} \; -print)
done

apt install --no-install-recommends "./$library" "./$runtime" "./$dev" >/dev/null
[ "$(command -v lossless-remux)" = /usr/bin/lossless-remux ] || fail "lossless-remux is not on PATH from /usr/bin"
lossless-remux --version
[ -e /usr/share/man/man1/lossless-remux.1.gz ] || fail "no man page"
zcat /usr/share/man/man1/lossless-remux.1.gz | grep -q '^\.SH "SEE ALSO"' || fail "the man page has no SEE ALSO"
# What a user of the package reads, and the completions, where bash-completion and zsh look.
for f in README.md report.schema.json examples/remux-array.sh examples/remux-one.sh; do
  [ -s "/usr/share/doc/lossless-remux/$f" ] || fail "no /usr/share/doc/lossless-remux/$f"
done
[ -s /usr/share/zsh/vendor-completions/_lossless-remux ] || fail "no zsh completion"
bash tests/install/completion-test.sh /usr/share/bash-completion/completions/lossless-remux lossless-remux
# The ldconfig trigger ran.
/sbin/ldconfig -p | grep -q 'libOmbrixHost\.so\.1 ' || fail "libOmbrixHost.so.1 is not in the dynamic linker's cache"

# The demo, from PATH, with the plug-in found where the package put it.
TMPDIR=$work lossless-remux "${demo_args[@]}"
ls "$work"/*/demo.mkv >/dev/null || fail "the demo left no output"

# A folder of files, several at a time.
mkdir -p "$work/in"
for i in 1 2 3 4 5 6; do
  ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=$((200 * i)):duration=1" -ac 2 -c:a adpcm_ima_wav "$work/in/tone$i.wav"
done
lossless-remux --output-dir "$work/out" --jobs 3 --json "$work"/in/*.wav >"$work/batch.json"
[ "$(grep -c '"streams"' "$work/batch.json")" -eq 6 ] || fail "the batch did not report six remuxed files"
[ "$(ls "$work/out" | wc -l)" -eq 6 ] || fail "the batch did not write six files"

# A plug-in of one's own, built against the installed package alone.
cmake -S tests/install/TinyPlugin -B "$work/tiny" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/tiny" >/dev/null
lossless-remux --quiet --json --plugin "$work/tiny/libTinyPassThrough.so" "$work/in/tone1.wav" "$work/tiny.mkv" |
  grep -q '"chain": \["TinyPassThrough", "DemuxSource"\]' || fail "the out-of-tree plug-in did not run"
[ "$(cat "$work/tiny/plugin-dir.txt")" = "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/ombrix/plugins" ] ||
  fail "the package names another plug-in folder: $(cat "$work/tiny/plugin-dir.txt")"

apt remove --purge "${packages[@]}" >/dev/null
[ ! -e /usr/bin/lossless-remux ] || fail "removing the package left /usr/bin/lossless-remux"
! /sbin/ldconfig -p | grep -q 'libOmbrixHost\.so\.1 ' || fail "libOmbrixHost.so.1 is still in the dynamic linker's cache"
echo "check-deb: packages built, linted, installed, used and removed"
