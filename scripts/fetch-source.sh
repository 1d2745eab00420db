#!/usr/bin/env bash
# Fetches a Debian source package once and prints the folder it is unpacked in.
#   scripts/fetch-source.sh PACKAGE [RELEASE]     RELEASE: bookworm (default) or bullseye
# The source goes to $OMBRIX_CACHE/src (default /var/cache/ombrix/src), outside any checkout, so
# every clone and every CI run on the machine shares it. The only network use is Debian's
# archive: a deb-src entry for RELEASE is added when missing, then `apt-get source`.
# Concurrent callers are serialised by a lock on the cache.
set -euo pipefail

package=${1:?usage: fetch-source.sh PACKAGE [RELEASE]}
release=${2:-bookworm}
cache=${OMBRIX_CACHE:-/var/cache/ombrix}
src="$cache/src/$release"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

mkdir -p "$src"
exec 9>"$src/.lock"
flock 9

# A finished fetch leaves a stamp naming the folder it unpacked; the stamp is written last.
stamp="$src/$package.dir"
if [ -f "$stamp" ] && [ -d "$src/$(cat "$stamp")" ]; then
  echo "$src/$(cat "$stamp")"
  exit 0
fi

list=/etc/apt/sources.list.d/ombrix-src-$release.sources
if [ ! -f "$list" ]; then
  suites="$release $release-updates"
  $SUDO tee "$list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $release-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
fi
command -v dpkg-source >/dev/null || DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends dpkg-dev

tmp=$(mktemp -d "$src/.fetch.XXXXXX")
chmod 755 "$tmp"; chown _apt "$tmp" 2>/dev/null || true
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get source -qq --download-only "$package/$release" >/dev/null)
(cd "$tmp" && dpkg-source --no-check -x ./*.dsc unpacked >/dev/null)
dsc=$(cd "$tmp" && ls ./*.dsc)
folder=$(basename "$dsc" .dsc)
rm -rf "${src:?}/$folder"
mv "$tmp/unpacked" "$src/$folder"
echo "$folder" >"$stamp"
echo "$src/$folder"
