#!/usr/bin/env bash
# What keeping the history on disk costs quire at the busy feed: alternating single runs of
# bench/window_cost.sh's busy (store on) and busy-memory (--history-store off) feeds, each in a
# window of its own, and the medians of quire's own CPU (% of one core) with their ratio. A
# measurement, not a test.
#
#   bench/store_cost.sh [--pairs N] [--window S] [--bin DIR]   (default 5 pairs of 20 s)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
pairs=5
window=20
bin_args=()
while (($#)); do
  case $1 in
  --pairs) pairs=$2; shift 2 ;;
  --window) window=$2; shift 2 ;;
  --bin) bin_args=(--bin "$2"); shift 2 ;;
  *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for pair in $(seq 1 "$pairs"); do
  for feed in busy busy-memory; do
    "$here/window_cost.sh" "${bin_args[@]}" --runs 1 --window "$window" --keep "$out/$feed-$pair" \
      "$feed" >/dev/null 2>&1
    awk -v f="$feed" '$1 == f && $3 == "cpu:quire" { print f, $4 }' "$out/$feed-$pair/results.txt" \
      >>"$out/cpu.txt"
    tail -n 1 "$out/cpu.txt"
  done
done
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
on=$(awk '$1 == "busy" { print $2 }' "$out/cpu.txt" | median)
off=$(awk '$1 == "busy-memory" { print $2 }' "$out/cpu.txt" | median)
echo "quire CPU, median of $pairs: store on $on %, off $off %, ratio $(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.3f", a / b }')"
