#!/usr/bin/env bash
# Configures build/ in the one configuration that the demo and the tests share (optimised,
# warnings as errors) and builds the given targets, or everything without any. Because both
# use exactly these settings, running one after the other rebuilds nothing.
#
#   scripts/build.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQUIRE_WERROR=ON >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build -j"$(nproc)" --target "$@"
else
  cmake --build build -j"$(nproc)"
fi
