#!/usr/bin/env bash
# Installs what building, running and testing Quire needs on Debian 12, skipping what is
# already there, then the npm test packages from package-lock.json. With --run, only what
# building and running the programs needs (the test libraries too: the build configures them).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libgl1-mesa-dri
  libasio-dev nlohmann-json3-dev libcli11-dev libspdlog-dev libbrotli-dev brotli libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
run_only=false
[ "${1:-}" = --run ] && run_only=true
$run_only || packages+=(
  clang libclang-rt-14-dev python3-clang-14
  xvfb xauth xdotool openbox weston imagemagick x11-utils desktop-file-utils man-db
  chromium nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# A node from elsewhere on PATH is good enough for the tests.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs/}")
  missing=("${missing[@]/npm/}")
fi
want=()
for p in "${missing[@]}"; do [ -n "$p" ] && want+=("$p"); done

if [ ${#want[@]} -gt 0 ]; then
  echo "installing: ${want[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=300 update -q
  apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${want[@]}"
fi

$run_only && exit 0
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/@stoqey/ib ] ||
   [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
