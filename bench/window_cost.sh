#!/usr/bin/env bash
# What the real window costs while it shows a feed: CPU (% of one core, from utime+stime in
# /proc/PID/stat) of quire and of each WebKit process it started, their PSS (from
# /proc/PID/smaps_rollup) and the minor page faults per second of quire and the web process
# (first touches of fresh memory: each rendering of the page pays them for its new bitmap), in
# a private Xvfb with openbox, against the simulated gateway on a loopback port at fixed seeds
# and rates. A measurement, not a test: nothing here passes or fails except the firehose's
# Ctrl+W check, which is reported.
#
#   bench/window_cost.sh [options] [FEED...]
#
#   FEED        idle demo busy busy-memory deep firehose still tape beat demo-view busy-view
#               busy-back stored floor floor-wide (default: idle demo busy deep firehose, in that order)
#   --bin DIR   directory with quire and quire-gateway-sim (default build/bin)
#   --runs N    runs of each feed; the table shows the median of each figure (default 3)
#   --settle S  seconds from the window's appearance to the start of the window (default 10)
#   --window S  seconds over which CPU is measured (default 20)
#   --scale N   display scale of the window (GDK_SCALE; default 1); the screen grows with it
#   --threads   also print the busiest threads of each process (last run)
#   --damage    also count what the window repaints over the CPU window (bench_x_damage: the X
#               server's damage rectangles, grouped into renderings): renderings a second,
#               damaged px a second, median px and median bounding box per rendering
#   --perf DIR  one more run of each feed, not counted, recorded with `perf record -g` (quire
#               and its WebKit processes) into DIR/FEED.perf.data; look with `perf report -i
#               FILE --sort comm,dso,sym`. perf itself takes CPU, hence the separate run.
#   --keep DIR  keep logs there (default: a temporary directory, removed at the end)
#   --store FILE  the stored days for the feed stored, filled by `bench_history_read FILE`
#               (default /tmp/bench-history-read.sqlite3); each run takes a copy
#
# Feeds (simulator seed 1, symbol AAPL, quire auto-connects to it):
#   idle      no symbol, no connection: the window as it opens
#   demo      simulator defaults (50 depth rows/s, 2 trades/s), --ibkr-rows 10
#   busy      --rate 1000 --trade-rate 50
#   busy-memory  as busy, with --history-store off (the history in memory only)
#   deep      as busy, with --ibkr-rows 50 --depth 50
#   firehose  --rate 0 --trade-rate 0 (no limit): also samples PSS every few seconds and,
#             at the end of the last run, times Ctrl+W until quire has exited
#   tape      a still book and 20 trades a second (--rate 0.01 --trade-rate 20): what a trade
#             costs alone
#   still     connected to a book that does not move (--rate 0.01 --trade-rate 0.01)
#   beat      10 depth rows a second and almost no trades (--rate 10 --trade-rate 0.01): about
#             one small change per frame
#   demo-view, busy-view  demo and busy with the history view open from the start
#             (--history, 5-minute span): the window widens by the view's 480 px
#   busy-back busy-view, the view stepped back a quarter of its span (Left) as the window
#             appears: the chart stands still while the ladder and tape stay live
#   stored    no gateway (a closed port on 127.0.0.1), --history AAPL on the five stored days:
#             the view stands back at the last close, and nothing moves
#   floor     no quire: bench_webkit_floor, a bare page in a web view with quire's rendering
#             settings at quire's 1100 x 600, rewriting every cell of a 7 x 22 table ten
#             times a second (what WebKitGTK itself costs for a ladder's work)
#   floor-wide  the same at 1580 x 600, the size of the window with the view open
# With a floor in the run, each feed's total CPU is also given as a multiple of the floor of
# its window's size (floor for demo and busy, floor-wide for the views). With a view or
# floor-wide the screen is 1920 x 1080 (at scale 1), so the widened window fits.
#
# The machine may be shared: CPU time is what is measured, not wall time; quote medians.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$root/build/bin
runs=3
settle=10
window=20
threads=0
damage=0
scale=1
perf_dir=""
keep=""
store=/tmp/bench-history-read.sqlite3
feeds=()
while (($#)); do
  case $1 in
  --bin) bin=$2; shift 2 ;;
  --runs) runs=$2; shift 2 ;;
  --settle) settle=$2; shift 2 ;;
  --window) window=$2; shift 2 ;;
  --scale) scale=$2; shift 2 ;;
  --threads) threads=1; shift ;;
  --damage) damage=1; shift ;;
  --perf) perf_dir=$2; shift 2 ;;
  --keep) keep=$2; shift 2 ;;
  --store) store=$2; shift 2 ;;
  -h | --help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  idle | demo | busy | busy-memory | deep | firehose | still | tape | beat | demo-view | busy-view | busy-back | stored | floor | floor-wide) feeds+=("$1"); shift ;;
  *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
((${#feeds[@]})) || feeds=(idle demo busy deep firehose)
bin=$(cd "$bin" && pwd) || exit 2
[ -n "$perf_dir" ] && mkdir -p "$perf_dir" && perf_dir=$(cd "$perf_dir" && pwd)

# shellcheck source=../tests/e2e/lib.sh
. "$root/tests/e2e/lib.sh"
# shellcheck source=window_lib.sh
. "$here/window_lib.sh"
bench_begin "$keep"
((scale != 1)) && bench_scale "$scale"
case " ${feeds[*]} " in
*-view* | *-back* | *stored* | *floor-wide*) ((scale == 1)) && E2E_SCREEN=1920x1080x24 ;;
esac

tck=$(getconf CLK_TCK)

cpu_ticks() { # utime + stime of a process (all its threads)
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0
}

minor_faults() { # page faults served without I/O, e.g. the first touch of fresh shared memory
  awk '{ sub(/^.*\) /, ""); print $8 }' "/proc/$1/stat" 2>/dev/null || echo 0
}

# Per-thread ticks of a process and the times each thread went to sleep of its own accord (each
# one a wake-up later): "TID NAME TICKS SLEEPS" lines.
thread_ticks() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" -v sleeps="$(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$t/status" 2>/dev/null)" \
      '{ name = $0; sub(/^[^(]*\(/, "", name); sub(/\).*$/, "", name);
      sub(/^.*\) /, ""); gsub(/ /, "_", name); print tid, name, $12 + $13, sleeps + 0 }' "$t/stat" 2>/dev/null
  done
}

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Results: one "FEED RUN KEY VALUE" line per figure.
results=$E2E_OUT/results.txt
: >"$results"
note() { echo "$1 $2 $3 $4" >>"$results"; }

close_with_ctrl_w() { # prints the seconds from the key press to quire's exit, or "no"
  local pid=$1
  # Clicking the footer takes the focus out of the symbol field, where keys are typing.
  xdotool mousemove --sync $((E2E_X + E2E_W / 2)) $((E2E_Y + E2E_H - 10)) click 1 2>/dev/null
  sleep 0.5
  xdotool windowactivate --sync "$E2E_WIN" 2>/dev/null || true
  local t0 t1
  t0=$(date +%s.%N)
  xdotool key ctrl+w
  local i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  t1=$(date +%s.%N)
  if kill -0 "$pid" 2>/dev/null; then echo no; else awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }'; fi
}

# The view a step back from the live edge, once it has opened: the footer clicked first, so the
# key is not the symbol field's.
step_back() {
  sleep 3
  xdotool mousemove --sync $((E2E_X + E2E_W / 2)) $((E2E_Y + E2E_H - 10)) click 1 2>/dev/null
  sleep 0.5
  xdotool windowactivate --sync "$E2E_WIN" 2>/dev/null || true
  xdotool key Left
}

# The floor's window size for a floor feed.
floor_size() {
  case $1 in
  floor) echo "1100 600" ;;
  floor-wide) echo "1580 600" ;;
  esac
}

run_feed() {
  local feed=$1 run=$2 last=$3 profile=${4:-0}
  local simpid="" qpid title='Quire$'
  # each run begins on a store of its own
  rm -f "$XDG_DATA_HOME/quire/history.sqlite3"*
  if [ -n "$(floor_size "$feed")" ]; then
    # shellcheck disable=SC2046
    "$bin/bench_webkit_floor" $(floor_size "$feed") >"$E2E_OUT/floor.log" 2>&1 &
    qpid=$!
    E2E_PIDS+=("$qpid")
    title='^WebKit floor$'
  elif [ "$feed" = stored ]; then
    [ -f "$store" ] || { e2e_log "stored: no store at $store (bench_history_read fills one)"; return 1; }
    mkdir -p "$XDG_DATA_HOME/quire"
    cp "$store" "$XDG_DATA_HOME/quire/history.sqlite3"
    # a port nothing listens on: bound, then let go
    E2E_SIM_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    e2e_start_quire "$bin" --history AAPL
    qpid=$E2E_QUIRE_PID
  else
    # shellcheck disable=SC2046
    e2e_start_sim "$bin" $(sim_args "$feed") >/dev/null || return 1
    simpid=${E2E_PIDS[-1]}
    # shellcheck disable=SC2046
    e2e_start_quire "$bin" $(quire_args "$feed")
    qpid=$E2E_QUIRE_PID
  fi
  e2e_wait_window 60 "$title" >/dev/null || { e2e_log "$feed: no window"; return 1; }
  [ "$feed" = busy-back ] && step_back
  sleep "$settle"

  local -A t0 f0 name
  local pid comm
  while read -r pid comm; do
    name[$pid]=$comm
    t0[$pid]=$(cpu_ticks "$pid")
    f0[$pid]=$(minor_faults "$pid")
  done < <(family "$qpid")
  local sim0=0
  [ -n "$simpid" ] && sim0=$(cpu_ticks "$simpid")
  local -A th0 tw0
  if ((threads && last)); then
    for pid in "${!name[@]}"; do
      while read -r tid tname ticks sleeps; do
        th0[$tid]=$ticks
        tw0[$tid]=$sleeps
      done < <(thread_ticks "$pid")
    done
  fi
  local perf_pid=""
  if ((profile)); then
    perf record -g -o "$perf_dir/$feed.perf.data" -p "$(IFS=,; echo "${!name[*]}")" \
      -- sleep "$window" >"$E2E_OUT/perf-$feed.log" 2>&1 &
    perf_pid=$!
  fi

  local damage_pid=""
  if ((damage && !profile)); then
    local damage_bin=$bin/bench_x_damage
    [ -x "$damage_bin" ] || damage_bin=$root/build/bin/bench_x_damage
    "$damage_bin" "$E2E_WIN" "$window" --list >"$E2E_OUT/damage-$feed-$run.txt" 2>&1 &
    damage_pid=$!
  fi

  local start=$SECONDS step
  step=$((window / 4))
  ((step < 1)) && step=1
  while ((SECONDS - start < window)); do
    sleep "$step"
    if [ "$feed" = firehose ] && ((!profile)); then
      local sum=0
      for pid in "${!name[@]}"; do sum=$((sum + $(pss_kb "$pid"))); done
      note "$feed" "$run" "pss@$((SECONDS - start + settle))s" $((sum / 1024))
    fi
  done
  [ -n "$perf_pid" ] && wait "$perf_pid"
  if [ -n "$damage_pid" ]; then
    wait "$damage_pid"
    # One line per rendering (kept with --keep), then "renderings/s R  px/s P  px per
    # rendering median M  box median B".
    read -r _ dr _ dp _ _ _ _ dm _ _ db < <(tail -n 1 "$E2E_OUT/damage-$feed-$run.txt") &&
      note "$feed" "$run" dmg:renders "$dr" && note "$feed" "$run" dmg:px "$dp" &&
      note "$feed" "$run" dmg:median "$dm" && note "$feed" "$run" dmg:box "$db"
  fi

  local elapsed=$((SECONDS - start)) total_cpu=0 total_pss=0 key t cpu pss
  local -A by_key_cpu by_key_pss by_key_flt
  for pid in "${!name[@]}"; do
    key=$(proc_key "${name[$pid]}")
    by_key_flt[$key]=$((${by_key_flt[$key]:-0} + ($(minor_faults "$pid") - ${f0[$pid]}) / elapsed))
    t=$(cpu_ticks "$pid")
    cpu=$(awk -v a="${t0[$pid]}" -v b="$t" -v hz="$tck" -v s="$elapsed" 'BEGIN { printf "%.2f", (b - a) * 100 / hz / s }')
    pss=$(($(pss_kb "$pid") / 1024))
    by_key_cpu[$key]=$(awk -v a="${by_key_cpu[$key]:-0}" -v b="$cpu" 'BEGIN { print a + b }')
    by_key_pss[$key]=$((${by_key_pss[$key]:-0} + pss))
    total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { print a + b }')
    total_pss=$((total_pss + pss))
  done
  for key in quire web network; do
    ((profile)) && break
    note "$feed" "$run" "cpu:$key" "${by_key_cpu[$key]:-0}"
    note "$feed" "$run" "pss:$key" "${by_key_pss[$key]:-0}"
    note "$feed" "$run" "flt:$key" "${by_key_flt[$key]:-0}"
  done
  if ((profile)); then
    e2e_cleanup_quire_and_sim
    return 0
  fi
  note "$feed" "$run" cpu:total "$total_cpu"
  note "$feed" "$run" pss:total "$total_pss"
  if [ -n "$simpid" ]; then
    note "$feed" "$run" cpu:sim "$(awk -v a="$sim0" -v b="$(cpu_ticks "$simpid")" -v hz="$tck" -v s="$elapsed" 'BEGIN { printf "%.2f", (b - a) * 100 / hz / s }')"
  fi
  e2e_geometry && note "$feed" "$run" width "$E2E_W"

  if ((threads && last)); then
    echo "-- $feed: busiest threads over ${elapsed}s (% of one core, wake-ups a second)"
    for pid in "${!name[@]}"; do
      while read -r tid tname ticks sleeps; do
        [ -n "${th0[$tid]:-}" ] || continue
        awk -v p="${name[$pid]}" -v n="$tname" -v a="${th0[$tid]}" -v b="$ticks" -v hz="$tck" -v s="$elapsed" \
          -v w0="${tw0[$tid]}" -v w1="$sleeps" \
          'BEGIN { c = (b - a) * 100 / hz / s; w = (w1 - w0) / s;
            if (c >= 0.1 || w >= 1) printf "   %6.2f %7.1f/s  %-16s %s\n", c, w, p, n }'
      done < <(thread_ticks "$pid")
    done | sort -rg | head -n 14
  fi

  if [ "$feed" = firehose ] && ((last)); then
    note "$feed" "$run" ctrl-w "$(close_with_ctrl_w "$qpid")"
  fi
  e2e_cleanup_quire_and_sim
}

e2e_start_x >/dev/null || exit 1
for feed in "${feeds[@]}"; do
  for run in $(seq 1 "$runs"); do
    e2e_log "$feed run $run of $runs"
    run_feed "$feed" "$run" $((run == runs)) || e2e_log "$feed run $run failed (logs in $E2E_OUT)"
  done
  if [ -n "$perf_dir" ]; then
    e2e_log "$feed: one more run under perf"
    run_feed "$feed" perf 0 1 || e2e_log "$feed perf run failed (logs in $E2E_OUT)"
  fi
done

echo
echo "CPU in % of one core over ${window}s after ${settle}s, PSS in MB, minor page faults per"
echo "second; median of $runs runs; display scale $scale"
printf '%-9s %7s %7s %7s %7s | %6s %6s %6s %6s | %6s | %6s %6s\n' feed quire web network total \
  quire web net total sim q.flt w.flt
for feed in "${feeds[@]}"; do
  row=()
  for key in cpu:quire cpu:web cpu:network cpu:total pss:quire pss:web pss:network pss:total cpu:sim \
    flt:quire flt:web; do
    row+=("$(awk -v f="$feed" -v k="$key" '$1 == f && $3 == k { print $4 }' "$results" | median)")
  done
  printf '%-9s %7s %7s %7s %7s | %6s %6s %6s %6s | %6s | %6s %6s\n' "$feed" "${row[@]}"
done
if grep -q ' dmg:' "$results"; then
  echo
  echo "what the window repaints (medians): renderings/s, damaged px/s, px and bounding box per rendering"
  for feed in "${feeds[@]}"; do
    row=()
    for key in dmg:renders dmg:px dmg:median dmg:box; do
      row+=("$(awk -v f="$feed" -v k="$key" '$1 == f && $3 == k { print $4 }' "$results" | median)")
    done
    printf '  %-10s %6s /s %10s px/s %8s px %8s px box\n' "$feed" "${row[@]}"
  done
fi
total_of() { awk -v f="$1" '$1 == f && $3 == "cpu:total" { print $4 }' "$results" | median; }
floor_for() {
  case $1 in
  *-view) echo floor-wide ;;
  floor*) ;;
  *) echo floor ;;
  esac
}
said=0
for feed in "${feeds[@]}"; do
  base=$(floor_for "$feed")
  [ -n "$base" ] && grep -q "^$base " "$results" || continue
  ((said++)) || { echo; echo "total CPU as a multiple of WebKit's floor at the same window size (medians):"; }
  awk -v f="$feed" -v b="$base" -v a="$(total_of "$feed")" -v c="$(total_of "$base")" \
    -v w="$(awk -v f="$feed" '$1 == f && $3 == "width" { print $4 }' "$results" | median)" \
    'BEGIN { if (c > 0) printf "  %-10s %6.2f%% / %-10s %6.2f%% = %.2fx   (window %s px wide)\n", f, a, b, c, a / c, w }'
done
if grep -q '^firehose' "$results"; then
  echo
  echo "firehose PSS of all processes (MB) by time since the window appeared, per run:"
  awk '$1 == "firehose" && $3 ~ /^pss@/ { sub(/^pss@/, "", $3); line[$2] = line[$2] " " $3 "=" $4 }
    END { for (r in line) print "  run " r ":" line[r] }' "$results" | sort
  echo "firehose Ctrl+W to exit (s, 'no' = still running after 10 s):" \
    "$(awk '$1 == "firehose" && $3 == "ctrl-w" { print $4 }' "$results")"
fi
