#!/bin/sh
# Without any display the program says so on stderr and exits with status 101.
#   no_display_test.sh /path/to/quire
set -u
BIN=${1:?usage: no_display_test.sh /path/to/quire}
ERR=$(mktemp)
trap 'rm -f "$ERR"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY NO_COLOR=1 "$BIN" >/dev/null 2>"$ERR"
status=$?
[ "$status" -eq 101 ] || { echo "FAIL: exit status $status, expected 101"; cat "$ERR"; exit 1; }
[ -s "$ERR" ] || { echo "FAIL: nothing on stderr"; exit 1; }
echo "ok: status 101, stderr: $(cat "$ERR")"
