# shellcheck shell=bash
# What bench/window_cost.sh and bench/soak.sh share: the feeds (simulator and quire arguments)
# and how the processes of a running window are found and read from /proc. Sourced after
# tests/e2e/lib.sh.

sim_args() {
  case $1 in
  idle | demo) echo "--seed 1" ;;
  busy | deep) echo "--seed 1 --rate 1000 --trade-rate 50" ;;
  firehose) echo "--seed 1 --rate 0 --trade-rate 0" ;;
  esac
}
quire_args() {
  case $1 in
  idle) echo "" ;;
  demo | busy | firehose) echo "--ibkr-rows 10 AAPL" ;;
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
  quire) echo quire ;;
  WebKitWebProces*) echo web ;;
  WebKitNetworkPr*) echo network ;;
  *) echo other ;;
  esac
}
