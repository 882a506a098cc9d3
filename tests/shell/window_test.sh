#!/bin/sh
# The real program's window on a private X server with a window manager: title, size, minimum
# size, icon, the page's dark background on screen, the start-up log line, memory use, and
# exit status 0 when the window is closed.
#   window_test.sh /path/to/quire
set -u
BIN=${1:?usage: window_test.sh /path/to/quire}
WORK=$(mktemp -d)
# The history store and the web view's cache of this run, not the user's.
export XDG_DATA_HOME="$WORK/data"
export XDG_CACHE_HOME="$WORK/cache"
XVFB_PID= WM_PID= APP_PID=
failures=0

cleanup() {
  for pid in $APP_PID $WM_PID $XVFB_PID; do kill "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Retries a command every 0.2 s until it succeeds or $1 tries have passed.
retry() {
  n=$1; shift
  while [ "$n" -gt 0 ]; do
    if "$@"; then return 0; fi
    n=$((n - 1)); sleep 0.2
  done
  return 1
}

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.err" &
XVFB_PID=$!
retry 100 test -s "$WORK/display" || { echo "Xvfb did not start"; cat "$WORK/xvfb.err"; exit 1; }
DISPLAY=":$(cat "$WORK/display")"
export DISPLAY
unset WAYLAND_DISPLAY

openbox --sm-disable >/dev/null 2>&1 &
WM_PID=$!
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
retry 100 wm_ready || { echo "openbox did not start"; exit 1; }

NO_COLOR=1 "$BIN" >"$WORK/out" 2>"$WORK/err" &
APP_PID=$!

# A search stops at once with BadWindow when a window goes away while it looks (a starting GTK
# program makes and drops several): look again until 30 s have passed.
W=
end=$(($(date +%s) + 30))
while [ -z "$W" ] && [ "$(date +%s)" -lt "$end" ]; do
  W=$(timeout $((end - $(date +%s))) xdotool search --sync --onlyvisible --name '^Quire$' 2>/dev/null | head -n 1)
  [ -n "$W" ] || sleep 0.2
done
[ -n "$W" ] || { echo "no window titled Quire"; cat "$WORK/out" "$WORK/err"; exit 1; }

title=$(xdotool getwindowname "$W")
[ "$title" = "Quire" ] && pass "title is Quire" || fail "title is '$title'"

geometry() { xdotool getwindowgeometry "$W" | sed -n 's/.*Geometry: //p'; }
has_size() { [ "$(geometry)" = "$1" ]; }
retry 50 has_size 1100x600 && pass "size 1100x600" || fail "size is $(geometry)"

hints=$(xprop -id "$W" WM_NORMAL_HINTS)
echo "$hints" | grep -q 'program specified minimum size: 700 by 300' &&
  pass "minimum size 700x300" || fail "hints: $hints"
if echo "$hints" | grep -q 'maximum size'; then fail "a maximum size is set"; else pass "no maximum size"; fi

xprop -id "$W" _NET_WM_ICON | grep -q 'Icon (32 x 32)' && pass "32x32 icon" || fail "no 32x32 icon"

# The window manager enforces the minimum: a request below it ends at 700x300.
xdotool windowsize "$W" 300 200
retry 50 has_size 700x300 && pass "cannot shrink below 700x300" || fail "shrunk to $(geometry)"
xdotool windowsize "$W" 1100 600
retry 50 has_size 1100x600 || fail "did not grow back: $(geometry)"

# The page is loaded and styled once the middle of the window shows its dark background
# (WebKit paints white until then).
pixel() {
  import -window root "$WORK/shot.png" 2>/dev/null || return 1
  pos=$(xdotool getwindowgeometry "$W" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
  set -- $pos
  convert "$WORK/shot.png" -crop "1x1+$(($1 + 550))+$(($2 + 450))" -depth 8 txt:- |
    sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tail -n 1
}
dark() {
  hex=$(pixel) || return 1
  [ -n "$hex" ] || return 1
  r=$((0x$(echo "$hex" | cut -c1-2))); g=$((0x$(echo "$hex" | cut -c3-4))); b=$((0x$(echo "$hex" | cut -c5-6)))
  [ "$r" -le 48 ] && [ "$g" -le 48 ] && [ "$b" -le 48 ]
}
retry 100 dark && pass "page background is dark (#$(pixel))" || fail "pixel is #$(pixel)"

grep -q ' INFO quire_gui: ' "$WORK/out" && pass "start-up line logged" || fail "no start-up line: $(cat "$WORK/out")"
grep -qF "History kept in $WORK/data/quire/history.sqlite3" "$WORK/out" &&
  pass "history kept in the data folder given" || fail "history store: $(grep -i 'history' "$WORK/out")"

# Memory: the program and the web engine's helper processes it started.
total=0
for pid in $APP_PID $(pgrep -P "$APP_PID"); do
  rss=$(ps -o rss= -p "$pid" 2>/dev/null | tr -d ' ')
  [ -n "$rss" ] || continue
  echo "rss: $(ps -o comm= -p "$pid") ${rss} KiB"
  total=$((total + rss))
done
echo "rss: total ${total} KiB"

# Closing through the window manager, as the title bar's close button does.
xdotool windowactivate --sync "$W" key --clearmodifiers alt+F4
exited() { ! kill -0 "$APP_PID" 2>/dev/null; }
if retry 150 exited; then
  wait "$APP_PID"; status=$?
  APP_PID=
  [ "$status" -eq 0 ] && pass "exit status 0 after close" || fail "exit status $status"
else
  fail "still running after the window was closed"
fi

[ "$failures" -eq 0 ] || { echo "stderr of the program:"; cat "$WORK/err"; exit 1; }
