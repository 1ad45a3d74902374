#!/usr/bin/env bash
# The native menu of the real program on a small desktop (support/with_desktop.sh): after the
# tests' page has reported, accelerators pressed with xdotool reach the page as their "menu:"
# events, and Quit (Ctrl+Q) closes the window and ends the program with status 0.
#   native_menu_test.sh <korvanel_page_test_program>
set -uo pipefail
program=$1
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
report="$XDG_DATA_HOME/com.korvanel.daw/preferences.json"

fail() {
  echo "FAIL: $*"
  echo "program stderr:"
  cat "$work/err"
  exit 1
}

# Waits up to 30 s for the jq condition on the report.
wait_report() {
  for _ in $(seq 300); do
    jq -e "$1" "$report" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

"$program" >"$work/out" 2>"$work/err" &
pid=$!
wait_report '.done == true' || fail "no report from the page"
jq -e '.ok == true' "$report" >/dev/null || fail "page checks failed: $(jq -c '.checks[] | select(.ok | not)' "$report")"

window=$(xdotool search --onlyvisible --name '^korvanel$' | head -1)
[ -n "$window" ] || fail "no window named korvanel"
xdotool windowactivate --sync "$window" || fail "the window could not be activated"

press() {  # press <keys> <event> <count>
  xdotool key --clearmodifiers "$1"
  wait_report "[.menu[] | select(.event == \"$2\")] | length == $3" ||
    fail "$1 did not arrive as $2: $(jq -c .menu "$report")"
  echo "ok   $1 -> $2"
}
press ctrl+n menu:file-new 1
press ctrl+shift+s menu:file-save-as 1
press ctrl+comma menu:open-preferences 1
press ctrl+z menu:edit-undo 1
press ctrl+n menu:file-new 2
jq -e '[.menu[] | select(.payload != null)] | length == 0' "$report" >/dev/null ||
  fail "a payload where none belongs: $(jq -c .menu "$report")"

xdotool key --clearmodifiers ctrl+q
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Quit did not end the program"
wait "$pid"
status=$?
pid=""
[ "$status" = 0 ] || fail "exit status $status after Quit"
grep -q 'CRITICAL' "$work/err" && fail "GLib criticals"
echo "ok   ctrl+q ends the program with status 0"
