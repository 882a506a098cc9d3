#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs each on a copy of
# its seed corpus for SECONDS (default 12). A crash or a failed check stops the run with the
# input printed as hex and base64, and the script fails.
#
#   scripts/fuzz.sh [SECONDS] [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-12}
shift || true
dir=build-fuzz

cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j"$(nproc)" --target server_stream_fuzz client_request_fuzz \
  wire_fields_fuzz depth_book_fuzz recording_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in server_stream client_request wire_fields depth_book recording; do
  echo "-- ${target}_fuzz for ${seconds}s"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" "$@" \
    "$work/$target/corpus" >"$work/$target/log" 2>&1; then
    status=1
    tail -n 60 "$work/$target/log"
    for input in "$work/$target/artifacts"/*; do
      [ -f "$input" ] || continue
      echo "== failing input $(basename "$input") ($(stat -c %s "$input") bytes), hex:"
      od -A x -t x1z -v "$input"
      echo "== base64 (save it under fuzz/corpus/$target/ to reproduce):"
      base64 -w 0 "$input"
      echo
    done
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|cov:' "$work/$target/log" | tail -n 3
  fi
done
exit "$status"
