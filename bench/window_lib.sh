# shellcheck shell=bash
# What bench/window_cost.sh and bench/soak.sh share: the feeds (simulator and quire arguments)
# and how the processes of a running window are found and read from /proc. Sourced after
# tests/e2e/lib.sh.

# Where a benchmark keeps its logs: KEEP when given (kept afterwards), else a temporary folder
# removed at the end. Every process started through lib.sh ends with the script.
bench_begin() {
  bench_keep=$1
  if [ -n "$bench_keep" ]; then
    mkdir -p "$bench_keep" && E2E_OUT=$(cd "$bench_keep" && pwd)
  else
    E2E_OUT=$(mktemp -d)
  fi
  # The history store of this run alone, never the user's.
  export XDG_DATA_HOME="$E2E_OUT/data"
  trap bench_cleanup EXIT
  trap 'exit 1' INT TERM
}
bench_cleanup() {
  e2e_cleanup
  [ -z "$bench_keep" ] && rm -rf "$E2E_OUT"
}

# A display scale of N (GDK_SCALE, as on a 4K laptop at 2): the screen grows with it, so the
# window keeps the room it has at 1.
bench_scale() {
  export GDK_SCALE=$1
  # shellcheck disable=SC2034 # read by e2e_start_x
  E2E_SCREEN="$((1280 * $1))x$((800 * $1))x24"
}

# Ends quire and the simulator (or the WebKit floor) of one run but keeps the X server for the
# next.
e2e_cleanup_quire_and_sim() {
  local keep_pids=() pid
  for pid in "${E2E_PIDS[@]}"; do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
    quire | quire-gateway-s* | bench_webkit_fl*)
      kill "$pid" 2>/dev/null
      for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      ;;
    *) kill -0 "$pid" 2>/dev/null && keep_pids+=("$pid") ;;
    esac
  done
  E2E_PIDS=("${keep_pids[@]}")
}

# A quire over BIN that writes its standard streams a line at a time, as do the processes it
# starts, which inherit the setting: the page's latency marks come out of WebKit's streams, which
# a file would hold in a block buffer until it fills or the process ends. Start it from
# $E2E_OUT/bin.
bench_line_buffered_quire() {
  mkdir -p "$E2E_OUT/bin"
  printf '#!/bin/sh\nexec stdbuf -oL -eL "%s/quire" "$@"\n' "$1" >"$E2E_OUT/bin/quire"
  chmod +x "$E2E_OUT/bin/quire"
}

# The page's marks of a drawn history view so far (QUIRE_LATENCY_MARKS), one a line:
# "latency-mark history-drawn SPAN_S MS COLUMNS"; both of quire's logs are read for them.
history_marks() {
  cat "$E2E_OUT/quire.log" "$E2E_OUT/quire.err" 2>/dev/null |
    grep -a -o 'latency-mark history-drawn [0-9]* [0-9.]* [0-9]*'
}

sim_args() {
  case $1 in
  idle | demo | demo-view) echo "--seed 1" ;;
  busy | busy-memory | deep | busy-view | busy-back) echo "--seed 1 --rate 1000 --trade-rate 50" ;;
  firehose) echo "--seed 1 --rate 0 --trade-rate 0" ;;
  tape) echo "--seed 1 --rate 0.01 --trade-rate 20" ;;
  beat) echo "--seed 1 --rate 10 --trade-rate 0.01" ;;
  still) echo "--seed 1 --rate 0.01 --trade-rate 0.01" ;;
  esac
}
quire_args() {
  case $1 in
  idle) echo "" ;;
  demo | busy | firehose | tape | beat | still) echo "--ibkr-rows 10 AAPL" ;;
  busy-memory) echo "--history-store off --ibkr-rows 10 AAPL" ;;
  demo-view | busy-view | busy-back) echo "--history --ibkr-rows 10 AAPL" ;;
  deep) echo "--ibkr-rows 50 --depth 50 AAPL" ;;
  esac
}

# The process itself and every descendant, one "PID NAME" a line.
family() {
  local pid=$1 child
  printf '%s %s\n' "$pid" "$(cat "/proc/$pid/comm" 2>/dev/null)"
  for child in $(pgrep -P "$pid"); do family "$child"; done
}

pss_kb() {
  awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}

rss_kb() {
  awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}

# Names WebKit gives its processes (comm is cut to 15 characters).
proc_key() {
  case $1 in
  quire | bench_webkit_fl*) echo quire ;;
  WebKitWebProces*) echo web ;;
  WebKitNetworkPr*) echo network ;;
  *) echo other ;;
  esac
}
