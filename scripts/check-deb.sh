#!/usr/bin/env bash
# The Debian packages on this machine as on a fresh one: build them (make deb), install them with
# apt-get (which brings their dependencies), run the demo and a batch from PATH, build a plug-in
# against the installed package and run it, then remove both packages again (also on failure).
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
apt() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 -y -qq "$@"; }

make deb JOBS="${JOBS:-$(nproc)}"
runtime=$(ls build-deb/packages/lossless-remux_*.deb)
dev=$(ls build-deb/packages/libombrix-host-dev_*.deb)

work=$(mktemp -d "${TMPDIR:-/tmp}/check-deb-XXXXXX")
cleanup() {
  if dpkg -s lossless-remux >/dev/null 2>&1 || dpkg -s libombrix-host-dev >/dev/null 2>&1; then
    apt remove --purge lossless-remux libombrix-host-dev >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-deb: $*" >&2; exit 1; }

apt install --no-install-recommends "./$runtime" "./$dev" >/dev/null
[ "$(command -v lossless-remux)" = /usr/bin/lossless-remux ] || fail "lossless-remux is not on PATH from /usr/bin"
lossless-remux --version
[ -e /usr/share/man/man1/lossless-remux.1 ] || [ -e /usr/share/man/man1/lossless-remux.1.gz ] || fail "no man page"

# The demo, from PATH, with the plug-in found where the package put it.
TMPDIR=$work lossless-remux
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
[ "$(cat "$work/tiny/plugin-dir.txt")" = /usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/ombrix/plugins ] ||
  fail "the package names another plug-in folder: $(cat "$work/tiny/plugin-dir.txt")"

apt remove --purge lossless-remux libombrix-host-dev >/dev/null
[ ! -e /usr/bin/lossless-remux ] || fail "removing the package left /usr/bin/lossless-remux"
echo "check-deb: packages built, installed, used and removed"
