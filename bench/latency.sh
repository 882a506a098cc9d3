#!/usr/bin/env bash
# How late the screen is: the time from the simulated gateway handing a depth row or a print to
# its connection to the window drawing it, and the time from launching quire to its window and
# to its first book. In a private Xvfb with openbox, against the simulator on a loopback port,
# the feeds of window_cost.sh. A measurement, not a test: nothing here passes or fails.
#
#   bench/latency.sh [options] [FEED...]
#
#   FEED          demo busy (default: both)
#   --bin DIR     directory with quire and quire-gateway-sim (default build/bin)
#   --scales "N.."  display scales to measure each feed at (default "1 2"; GDK_SCALE)
#   --seconds S   seconds of marks counted per feed and scale (default 60)
#   --settle S    seconds from the window's appearance to the first mark counted (default 5)
#   --launches N  launches timed (default 10; 0 skips them)
#   --cost        also run window_cost.sh --scale 2 on the feeds (CPU and PSS at scale 2)
#   --keep DIR    keep logs there (default: a temporary directory, removed at the end)
#
# Both ends stamp the machine's wall clock. The simulator (--mark-rows, --mark-trades) gives
# one size change in N and one print in N a size no market of its own shows and logs when it
# hands each to the connection; quire runs with QUIRE_LATENCY_MARKS=1, so its page logs when
# it drew each new marked size (after the animation frame that follows its handler: the web
# process has painted it; the window process still copies it to X, ~3 ms). bench/latency_join.py
# pairs them on the size. Rows at a price level the ladder does not show (quire's --depth, 7)
# are left out. The first book is the page's first frame with a level drawn; the window is
# shown when xdotool first finds it visible (polled every 10 ms).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$root/build/bin
scales="1 2"
seconds=60
settle=5
launches=10
cost=0
keep=""
feeds=()
while (($#)); do
  case $1 in
  --bin) bin=$2; shift 2 ;;
  --scales) scales=$2; shift 2 ;;
  --seconds) seconds=$2; shift 2 ;;
  --settle) settle=$2; shift 2 ;;
  --launches) launches=$2; shift 2 ;;
  --cost) cost=1; shift ;;
  --keep) keep=$2; shift 2 ;;
  -h | --help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  demo | busy) feeds+=("$1"); shift ;;
  *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
((${#feeds[@]})) || feeds=(demo busy)
bin=$(cd "$bin" && pwd) || exit 2

# shellcheck source=../tests/e2e/lib.sh
. "$root/tests/e2e/lib.sh"
# shellcheck source=window_lib.sh
. "$here/window_lib.sh"
bench_begin "$keep"
export QUIRE_LATENCY_MARKS=1

# The ladder's levels (quire's default --depth): deeper rows are not drawn.
levels=7

# Marks per feed: enough for a p99 within a minute, few enough that most are drawn before the
# next one of their row replaces them.
mark_args() {
  case $1 in
  demo) echo "--mark-rows 2 --mark-trades 1" ;;
  busy) echo "--mark-rows 20 --mark-trades 5" ;;
  esac
}

now_ms() { date +%s%3N; }

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# The page's console lines: WebKit writes them to quire's standard output or error.
page_log() { cat "$E2E_OUT/quire.log" "$E2E_OUT/quire.err"; }

results=$E2E_OUT/results.txt
: >"$results"

# One feed at one scale: "FEED SCALE KIND WRITTEN DRAWN P50 P95 P99 MAX IN50 IN99 OUT50 OUT99"
# lines into results (see latency_join.py).
measure() {
  local feed=$1 scale=$2
  # shellcheck disable=SC2046
  e2e_start_sim "$bin" $(sim_args "$feed") $(mark_args "$feed") >/dev/null || return 1
  # shellcheck disable=SC2046
  e2e_start_quire "$bin" $(quire_args "$feed")
  e2e_wait_window 60 'Quire$' >/dev/null || { e2e_log "$feed x$scale: no window"; return 1; }
  local since
  since=$(($(now_ms) + settle * 1000))
  sleep $((settle + seconds))
  page_log >"$E2E_OUT/page-$feed-$scale.log"
  cp "$E2E_OUT/sim.log" "$E2E_OUT/sim-$feed-$scale.log"
  e2e_cleanup_quire_and_sim
  python3 "$here/latency_join.py" "$E2E_OUT/sim-$feed-$scale.log" "$E2E_OUT/page-$feed-$scale.log" \
    "$levels" "$since" | sed "s/^/$feed $scale /" >>"$results"
}

# One launch: "launch RUN WINDOW LOAD SCRIPT FRAME BOOK" into results, each in ms from the
# start of quire ("-" for what never came): its window shown, its page's load begun, the page's
# script run, the first book frame in the page's handler and that frame drawn.
launch() {
  local run=$1
  # shellcheck disable=SC2046
  e2e_start_sim "$bin" $(sim_args demo) >/dev/null || return 1
  local t0 shown="-" book="" start="" end
  t0=$(now_ms)
  # shellcheck disable=SC2046
  e2e_start_quire "$bin" $(quire_args demo)
  end=$((t0 + 30000))
  while (($(now_ms) < end)); do
    if xdotool search --onlyvisible --name 'Quire$' >/dev/null 2>&1; then
      shown=$(($(now_ms) - t0))
      break
    fi
    sleep 0.01
  done
  while (($(now_ms) < end)); do
    book=$(page_log | grep -a -m1 -o 'latency-mark first-book 0 [0-9.]* [0-9.]*')
    [ -n "$book" ] && break
    sleep 0.05
  done
  start=$(page_log | grep -a -m1 -o 'latency-mark page-start [0-9.]* [0-9.]*')
  e2e_cleanup_quire_and_sim
  # page-start LOAD SCRIPT, first-book 0 DRAWN HANDLED
  read -r _ _ load script <<<"${start:-x x - -}"
  read -r _ _ _ drawn frame <<<"${book:-x x x - -}"
  echo "launch $run $shown $(awk -v t="$t0" 'BEGIN { for (i = 1; i < ARGC; i++)
    printf "%s ", ARGV[i] == "-" ? "-" : sprintf("%.0f", ARGV[i] - t) }' "$load" "$script" "$frame" "$drawn")" >>"$results"
}

for scale in $scales; do
  bench_scale "$scale"
  e2e_start_x >/dev/null || exit 1
  for feed in "${feeds[@]}"; do
    e2e_log "$feed at scale $scale: ${seconds}s of marks after ${settle}s"
    measure "$feed" "$scale" || e2e_log "$feed at scale $scale failed (logs in $E2E_OUT)"
  done
  e2e_cleanup
  unset DISPLAY
done

if ((launches > 0)); then
  bench_scale 1
  e2e_start_x >/dev/null || exit 1
  for run in $(seq 1 "$launches"); do
    e2e_log "launch $run of $launches"
    launch "$run" || e2e_log "launch $run failed (logs in $E2E_OUT)"
  done
  e2e_cleanup
  unset DISPLAY
fi

echo
echo "From the simulator handing a mark to its connection to the page having drawn it, in ms;"
echo "written = marks counted, drawn = those the page drew (the rest were replaced first);"
echo "to handler = up to the page's event handler, rendering = from there to drawn"
printf '%-5s %5s %-6s %7s %6s | %5s %5s %5s %5s | %-11s | %-11s\n' feed scale kind written drawn \
  p50 p95 p99 max "to handler" rendering
printf '%-5s %5s %-6s %7s %6s | %5s %5s %5s %5s | %5s %5s | %5s %5s\n' "" "" "" "" "" "" "" "" "" \
  p50 p99 p50 p99
awk '$1 != "launch"' "$results" | while read -r feed scale kind written drawn rest; do
  # shellcheck disable=SC2086
  printf '%-5s %5s %-6s %7s %6s | %5s %5s %5s %5s | %5s %5s | %5s %5s\n' "$feed" "$scale" "$kind" \
    "$written" "$drawn" $rest
done
if grep -q '^launch' "$results"; then
  echo
  echo "Launch (demo feed, scale 1), ms from starting quire: median of $(grep -c '^launch' "$results") runs (all runs)"
  for field in 3:"window shown" 4:"page load begun" 5:"page script run" 6:"first frame handled" \
    7:"first book drawn"; do
    col=${field%%:*}
    printf '  %-20s %6s  (%s)\n' "${field#*:}" \
      "$(awk -v c="$col" '$1 == "launch" && $c != "-" { print $c }' "$results" | median)" \
      "$(awk -v c="$col" '$1 == "launch" { printf "%s ", $c }' "$results" | sed 's/ $//')"
  done
fi

if ((cost)); then
  echo
  "$here/window_cost.sh" --bin "$bin" --scale 2 "${feeds[@]}"
fi
