#!/usr/bin/env bash
# The history kept on disk by the real program, in a store of its own (XDG_DATA_HOME under
# OUT_DIR): a quire on the simulator's market writes it as it records; killed with SIGKILL, the
# store is sound and holds the records up to shortly before; launched again with --history on
# the same simulator, it restores them and the view shows the seconds before the kill in colour
# beside the gap, more than the time since the relaunch alone could fill.
#
#   history_store_test.sh BIN_DIR [OUT_DIR]
set -uo pipefail

bin=${1:?usage: history_store_test.sh BIN_DIR [OUT_DIR]}
bin=$(cd "$bin" && pwd)
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
e2e_begin "${2:-$PWD/history_store_test.out}" xdotool import convert python3

VIEW_WIDTH=480 # what the view adds to the window
AXIS_WIDTH=56  # the price labels at the right of the heat
SPAN_MS=300000 # the view's span as it opens
RECORDED_MS=30000
# The most a SIGKILL may lose by design is 2 s (a batch a second, and its transaction); a
# loaded machine may hold the history task back a little longer.
MAY_LOSE_MS=5000
STORE=$XDG_DATA_HOME/quire/history.sqlite3
E2E_SCREEN=1920x1080x24

query() {
  python3 - "$STORE" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True, timeout=10)
print(db.execute(sys.argv[2]).fetchone()[0])
PY
}

e2e_start_x || e2e_fail "no X server"
e2e_start_sim "$bin" --seed 1 --rate 200 --trade-rate 20 || e2e_fail "no simulated gateway"
e2e_start_quire "$bin" --ibkr-rows 10 AAPL
e2e_wait_window 60 "Quire$" || e2e_fail "the window did not appear"

recorded() {
  [ -f "$STORE" ] && (($(query "SELECT coalesce(max(t_ms) - min(t_ms), 0) FROM prints") >= RECORDED_MS))
}
e2e_poll 180 recorded || e2e_fail "the store did not come to hold ${RECORDED_MS} ms of prints"
killed_at=$(date +%s%3N)
kill -9 "$E2E_QUIRE_PID"
wait "$E2E_QUIRE_PID" 2>/dev/null
mv "$E2E_OUT/quire.log" "$E2E_OUT/quire-killed.log"

check=$(query "PRAGMA integrity_check")
[ "$check" = ok ] || e2e_fail "the store is not sound after the kill: $check"
last=$(query "SELECT max(t) FROM (SELECT max(t_ms) AS t FROM prints UNION ALL SELECT max(to_ms) FROM runs)")
lost=$((killed_at - last))
((lost <= MAY_LOSE_MS)) || e2e_fail "the store's last record is ${lost} ms older than the kill"
first=$(query "SELECT min(t_ms) FROM prints")
e2e_log "killed: the store is sound and holds $(((last - first) / 1000)) s, up to ${lost} ms before the kill"

started_at=$(date +%s%3N)
e2e_start_quire "$bin" --history --ibkr-rows 10 AAPL
e2e_wait_window 60 "Quire$" || e2e_fail "the window did not appear again"
restored() { grep -q "History of AAPL restored from the store" "$E2E_OUT/quire.log"; }
e2e_poll 60 restored || e2e_fail "quire did not say it restored AAPL's history"

# The heat over the whole span (x y w h), below the bars and the view's head, above the delta
# strip and the foot.
heat=($((E2E_X + 4)) $((E2E_Y + 100)) $((VIEW_WIDTH - AXIS_WIDTH - 8)) $((E2E_H - 100 - 110)))
# Pixel columns of the heat mostly in colour (saturation over 40%): unknown prices, gaps and
# the page's background are grey.
coloured_columns() {
  convert "$E2E_OUT/$1.png" -crop "${heat[2]}x${heat[3]}+${heat[0]}+${heat[1]}" +repage \
    -colorspace HSL -channel G -separate +channel -threshold 40% -scale "${heat[2]}x1!" \
    -depth 8 txt:- | awk -F'[(),]' 'NR > 1 && $3 + 0 > 64 { n++ } END { print n + 0 }'
}
recorded_px=$((RECORDED_MS * heat[2] / SPAN_MS))
shown=0
wanted=0
restored_shown() {
  e2e_shot heat || return 1
  local since=$(($(date +%s%3N) - started_at))
  # What the live book since the relaunch could have filled, and half of what was restored.
  wanted=$((since * heat[2] / SPAN_MS + recorded_px / 2))
  shown=$(coloured_columns heat)
  ((shown >= wanted))
}
e2e_poll 60 restored_shown ||
  e2e_fail "the view shows $shown columns in colour, fewer than the $wanted the restored seconds fill (heat.png)"
e2e_log "relaunched: the view shows $shown columns of colour, the restored seconds beside the new ones"
e2e_log "PASS"
