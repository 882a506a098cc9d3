#!/usr/bin/env bash
# Whether a window left open for hours keeps its memory flat: runs one feed (as in
# bench/window_cost.sh: private Xvfb with openbox, the simulated gateway on a loopback port,
# seed 1) for a number of minutes and reads, once a minute, the resident set (VmRSS) and the
# proportional set (PSS, from /proc/PID/smaps_rollup) of quire, its WebKit web and network
# processes, and, apart, the simulator. At the end it prints each process's growth in MB an
# hour: the least-squares slope of the samples after the first minutes (start-up, the tape
# filling, caches warming), which a single late spike moves less than first-against-last.
# A measurement, not a test.
#
#   bench/soak.sh [options] [FEED]
#
#   FEED          demo busy deep firehose idle demo-view busy-view (default busy; the -view
#                 feeds open the history view at start, on a screen the widened window fits)
#   --minutes N   how long the window runs (default 120)
#   --skip M      minutes left out of the slope (default 10)
#   --every S     seconds between samples (default 60)
#   --page-stats  the page also logs what it holds (elements, ladder and tape rows, map sizes)
#                 once a sample (QUIRE_PAGE_STATS); the first and last such line are printed
#   --bin DIR     directory with quire and quire-gateway-sim (default build/bin)
#   --keep DIR    keep the samples (samples.tsv) and logs there (default: a temporary
#                 directory, removed at the end)
#
# Ctrl+C (or SIGTERM) ends the run early and still prints the growth of what was sampled.
#
# Columns of samples.tsv: minute, then for quire, web, network and sim: RSS, PSS, and PSS of
# anonymous memory and of shared memory (the bitmaps the web process paints into), all in kB.
# Environment variables reach quire and the processes it starts (e.g. JSC_logGC=true puts the
# script engine's heap size after each collection into quire.err).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$root/build/bin
minutes=120
skip=10
every=60
keep=""
feed=busy
page_stats=0
while (($#)); do
  case $1 in
  --minutes) minutes=$2; shift 2 ;;
  --skip) skip=$2; shift 2 ;;
  --every) every=$2; shift 2 ;;
  --page-stats) page_stats=1; shift ;;
  --bin) bin=$2; shift 2 ;;
  --keep) keep=$2; shift 2 ;;
  -h | --help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  idle | demo | busy | deep | firehose | demo-view | busy-view) feed=$1; shift ;;
  *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
bin=$(cd "$bin" && pwd) || exit 2

# shellcheck source=../tests/e2e/lib.sh
. "$root/tests/e2e/lib.sh"
# shellcheck source=window_lib.sh
. "$here/window_lib.sh"
bench_begin "$keep"
case $feed in *-view) E2E_SCREEN=1920x1080x24 ;; esac

keys=(quire web network sim)

# "RSS PSS ANON SHMEM" in kB of one process.
memory_kb() {
  local rss
  rss=$(rss_kb "$1")
  awk -v rss="${rss:-0}" '/^Pss:/ { p = $2 } /^Pss_Anon:/ { a = $2 } /^Pss_Shmem:/ { s = $2 }
    END { print rss + 0, p + 0, a + 0, s + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0 0 0 0
}

((page_stats)) && export QUIRE_PAGE_STATS=$every
e2e_start_x >/dev/null || exit 1
# shellcheck disable=SC2046
e2e_start_sim "$bin" $(sim_args "$feed") >/dev/null || exit 1
simpid=${E2E_PIDS[-1]}
# shellcheck disable=SC2046
e2e_start_quire "$bin" $(quire_args "$feed")
qpid=$E2E_QUIRE_PID
e2e_wait_window 60 'Quire$' >/dev/null || { e2e_log "no window; logs in $E2E_OUT"; bench_keep=$E2E_OUT; exit 1; }
e2e_log "$feed feed for $minutes min, a sample every ${every}s; slope after minute $skip"

samples=$E2E_OUT/samples.tsv
printf 'minute' >"$samples"
for key in "${keys[@]}"; do printf '\t%s.rss\t%s.pss\t%s.anon\t%s.shmem' "$key" "$key" "$key" "$key" >>"$samples"; done
echo >>"$samples"

printf '%7s | %15s | %15s | %15s | %15s\n' "" quire web network simulator
printf '%7s |%s\n' minute "$(printf ' %7s %7s |' rss pss rss pss rss pss rss pss)"
# From here on an interruption ends the sampling, not the script: the summary still follows.
stop=0
trap 'stop=1' INT TERM
start=$SECONDS
while ((!stop)); do
  elapsed=$((SECONDS - start))
  kill -0 "$qpid" 2>/dev/null || { e2e_log "quire has exited"; break; }
  declare -A mem=()
  for key in "${keys[@]}"; do mem[$key]="0 0 0 0"; done
  while read -r pid comm; do
    key=$(proc_key "$comm")
    [ "$key" = other ] && continue
    # Two processes of one kind (a web process started again) are added up.
    mem[$key]=$(paste -d' ' <(echo "${mem[$key]}") <(memory_kb "$pid") |
      awk '{ print $1 + $5, $2 + $6, $3 + $7, $4 + $8 }')
  done < <(family "$qpid")
  mem[sim]=$(memory_kb "$simpid")
  minute=$(awk -v s="$elapsed" 'BEGIN { printf "%.2f", s / 60 }')
  {
    printf '%s' "$minute"
    for key in "${keys[@]}"; do
      read -ra figures <<<"${mem[$key]}"
      printf '\t%s' "${figures[@]}"
    done
    echo
  } >>"$samples"
  row=()
  for key in "${keys[@]}"; do
    read -r r p _ _ <<<"${mem[$key]}"
    row+=("$(awk -v r="$r" -v p="$p" 'BEGIN { printf "%7.1f %7.1f", r / 1024, p / 1024 }')")
  done
  printf '%7s | %s | %s | %s | %s\n' "$minute" "${row[@]}"
  ((elapsed >= minutes * 60)) && break
  # In the background so that a signal is handled at once, not when the sleep ends.
  sleep $((start + elapsed + every - SECONDS > 0 ? start + elapsed + every - SECONDS : 1)) &
  wait $! || kill $! 2>/dev/null
done
trap 'exit 1' INT TERM

echo
echo "Growth in MB an hour, least-squares slope of the samples from minute $skip on"
echo "(first and last such sample in MB in brackets):"
awk -F'\t' -v skip="$skip" '
  NR == 1 { for (i = 2; i <= NF; i++) name[i] = $i; next }
  $1 + 0 >= skip {
    n++; x = $1 / 60; sx += x; sxx += x * x
    for (i = 2; i <= NF; i++) { y = $i / 1024; sy[i] += y; sxy[i] += x * y; if (n == 1) first[i] = y; last[i] = y }
  }
  END {
    if (n < 3) { print "  too few samples after minute " skip; exit }
    d = n * sxx - sx * sx
    for (i = 2; i <= NF; i += 4) {
      split(name[i], k, ".")
      printf "  %-8s rss %+6.1f MB/h (%.1f -> %.1f)   pss %+6.1f MB/h (%.1f -> %.1f)   anon %+6.1f  shmem %+6.1f\n", k[1],
        (n * sxy[i] - sx * sy[i]) / d, first[i], last[i],
        (n * sxy[i + 1] - sx * sy[i + 1]) / d, first[i + 1], last[i + 1],
        (n * sxy[i + 2] - sx * sy[i + 2]) / d, (n * sxy[i + 3] - sx * sy[i + 3]) / d
    }
    printf "  over %d samples, minute %s to %s\n", n, skip, $1
  }' "$samples"
if ((page_stats)); then
  echo "What the page holds, first and last report:"
  grep -a 'page-stats' "$E2E_OUT/quire.err" | sed 's/^.*page-stats/page-stats/' | sed -n '1s/^/  /p; $s/^/  /p'
fi
