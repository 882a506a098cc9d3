#!/usr/bin/env bash
# Source coverage of the codec and the book reached by fuzz corpora: builds the fuzz targets
# with coverage instrumentation into build-fuzz-cov/, replays each corpus once (no fuzzing)
# and prints llvm-cov's per-file report.
#
#   scripts/fuzz-coverage.sh [CORPUS_ROOT]   # CORPUS_ROOT/<target>/ (default: fuzz/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath "${1:-fuzz/corpus}")
dir=build-fuzz-cov

cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUIRE_FUZZ_COVERAGE=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target server_stream_fuzz client_request_fuzz \
  wire_fields_fuzz depth_book_fuzz recording_fuzz

rm -f "$dir"/*.profraw
objects=()
for target in server_stream client_request wire_fields depth_book recording; do
  LLVM_PROFILE_FILE="$dir/$target.profraw" "$dir/${target}_fuzz" -runs=0 "$root/$target" \
    >/dev/null 2>&1
  objects+=(-object "$dir/${target}_fuzz")
done
llvm-profdata merge -sparse "$dir"/*.profraw -o "$dir/fuzz.profdata"
llvm-cov report -instr-profile="$dir/fuzz.profdata" "${objects[@]:1}" \
  -ignore-filename-regex='(^/usr/|fuzz/|\.hpp$)'
