#!/usr/bin/env bash
# The tests' page program under an X server (with_xvfb.sh): its page (tests/page) calls
# commands through the real WebKit engine and the real bridge and writes its report with
# preferences_save; this script reads the report from the data folder, then ends the program
# with SIGTERM (status 0).
#   page_bridge_test.sh <korvanel_page_test_program>
set -uo pipefail
program=$1
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME"
report="$XDG_DATA_HOME/com.korvanel.daw/preferences.json"

"$program" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1200); do
  if [ -f "$report" ] && jq -e '.done == true' "$report" >/dev/null 2>&1; then break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done

failed=0
if ! [ -f "$report" ] || ! jq -e '.done == true' "$report" >/dev/null 2>&1; then
  echo "FAIL: no report from the page within 120 s"
  failed=1
else
  jq -r '.checks[] | (if .ok then "ok   " else "FAIL " end) + .name + (if .ok then "" else ": " + .detail end)' "$report"
  jq -e '.ok == true and (.checks | length) >= 15' "$report" >/dev/null || failed=1
  [ -f "$XDG_DATA_HOME/com.korvanel.daw/songs/bridge.korvanel" ] ||
    { echo "FAIL: save_project wrote no file"; failed=1; }
  grep -q '^\[shell\] blocked navigation to https://example.invalid/link$' "$work/err" ||
    { echo "FAIL: the navigation away was not refused"; failed=1; }
  grep -q 'CRITICAL' "$work/err" && { echo "FAIL: GLib criticals"; failed=1; }
fi

if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
fi
wait "$pid"
status=$?
pid=""
[ "$status" = 0 ] || { echo "FAIL: exit status $status"; failed=1; }

if [ "$failed" -ne 0 ]; then
  echo "program stderr:"
  cat "$work/err"
  exit 1
fi
echo "ok"
