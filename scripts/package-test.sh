#!/usr/bin/env bash
# Builds the Debian package from an already built tree, installs it with apt, checks what it
# put on the system (desktop entry, icons, manual pages, dependencies), runs the installed
# quire against the installed simulator in a private Xvfb, and removes the package again.
# Needs root (apt-get); the tree must be built (scripts/build.sh).
#
#   scripts/package-test.sh [BUILD_DIR]      (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(cd "${1:-build}" && pwd)

rm -f "$dir"/quire_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/quire_*.deb)
echo "package: $deb ($(stat -c %s "$deb") bytes)"

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
if grep -q -- '-dev\b' <<<"$depends"; then
  echo "the package depends on a development package" >&2
  exit 1
fi

# What the package holds, from an unpacked copy (dpkg's path filters may keep manual pages
# off a system).
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for f in usr/bin/quire usr/bin/quire-gateway-sim usr/share/applications/quire.desktop \
  usr/share/man/man1/quire.1 usr/share/man/man1/quire-gateway-sim.1; do
  [ -e "$root/$f" ] || { echo "not in the package: /$f" >&2; exit 1; }
done
for size in 32 128 256; do
  icon=usr/share/icons/hicolor/${size}x${size}/apps/quire.png
  got=$(identify -format '%wx%h' "$root/$icon")
  [ "$got" = "${size}x${size}" ] || { echo "/$icon is $got, not ${size}x${size}" >&2; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/quire.desktop"
for page in quire quire-gateway-sim; do
  warnings=$(MANWIDTH=100 man --warnings -l "$root/usr/share/man/man1/$page.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man $page: $warnings" >&2; exit 1; }
done

if dpkg-query -W -f='${Status}' quire 2>/dev/null | grep -q "install ok installed"; then
  echo "a quire package is installed already; not touching it" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
trap 'rm -rf "$root"; apt-get -o DPkg::Lock::Timeout=300 remove -y -q quire >/dev/null' EXIT
apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "$deb" >/dev/null
if [ ! -x /usr/bin/quire ] || [ ! -x /usr/bin/quire-gateway-sim ]; then
  echo "apt installed no /usr/bin/quire or /usr/bin/quire-gateway-sim" >&2
  exit 1
fi

bash tests/e2e/installed_test.sh /usr/bin "$root/usr/share/applications/quire.desktop" \
  "$dir/installed_test.out"
