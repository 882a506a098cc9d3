#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs the unit and integration tests
# under AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, runs the fuzz
# targets for a short while, then every test (unit, integration, page in Chromium, the program
# in a real window) with CTest, and finally builds, installs, tries and removes the Debian
# package.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh

section() { printf '\n==== %s ====\n' "$*"; }

# The simulator is the tests' peer, a process of its own: the one built under ASan serves both
# suites, so the thread-sanitized build compiles only what runs in the tested process.
sim_binary="$PWD/build-asan/bin/quire-gateway-sim"

sanitized_suite() {  # dir, sanitizers, targets...
  local dir=$1 san=$2
  shift 2
  section "build ($san)"
  # -O1 with line tables only: sanitizer builds compile in about half the time of -O0 -g.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
    -DQUIRE_SANITIZE="$san" -DQUIRE_BENCH=OFF -DQUIRE_WERROR=ON >/dev/null
  local sim_target=()
  [ "$dir" = build-asan ] && sim_target=(quire-gateway-sim)
  cmake --build "$dir" -j"$jobs" --target "$@" "${sim_target[@]}"
  section "tests ($san)"
  for t in "$@"; do
    echo "-- $t"
    sharded "$dir/bin/$t"
  done
}

# Runs a suite as $shards processes side by side, each its own share of the tests (gtest's
# sharding), and prints each share's output in turn. The engine's tests mostly wait on the
# simulator and on timers, so on two cores the shards overlap their waits; every test already
# holds beside others under ctest -j.
shards=4
sharded() {
  local binary=$1 out status=0 pids=() i
  out=$(mktemp -d)
  for ((i = 0; i < shards; i++)); do
    QUIRE_SIM_BINARY="$sim_binary" GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      "$binary" --gtest_brief=1 >"$out/$i" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < shards; i++)); do
    wait "${pids[$i]}" || status=1
    cat "$out/$i"
  done
  rm -rf "$out"
  return "$status"
}

sanitized_suite build-asan address,undefined core_tests history_store_tests rt_tests tws_tests feed_tests \
  app_tests
sanitized_suite build-tsan thread rt_tests app_tests

section "fuzz (clang, libFuzzer)"
scripts/fuzz.sh 12

section "build"
scripts/build.sh
section "tests"
cd build

ctest --output-on-failure -j"$jobs" --timeout 600
cd ..
# The demo after the tests must find its programs up to date.
demo_build=$(scripts/build.sh quire quire-gateway-sim)
echo "$demo_build"
grep -q "ninja: no work to do" <<<"$demo_build" || {
  echo "the demo rebuilt its programs after the full build" >&2
  exit 1
}

section "Debian package"
scripts/package-test.sh build
