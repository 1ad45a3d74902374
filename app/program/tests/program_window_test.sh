#!/usr/bin/env bash
# The workstation program under an X server (with_xvfb.sh): its window "korvanel" at
# 1280x800 with a minimum of 720x480 (read back with xwininfo and xprop), the missing-page
# line and no other than a start without a device gives, exit status 0 after SIGTERM; with
# the probe flag first no window and the probe's code; with the flag second the window opens.
#   program_window_test.sh <korvanel>
set -uo pipefail
program=$1
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME"
# No audio device: a JACK server that is not there, none started for us.
export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="korvanel-absent-$$"

# The id of the viewable top-level window named korvanel, waiting up to 60 s.
find_window() {
  for _ in $(seq 600); do
    for id in $(xwininfo -root -tree 2>/dev/null | awk '/"korvanel": \(/ {print $1}'); do
      if xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable"; then
        echo "$id"
        return 0
      fi
    done
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Sends SIGTERM (or the signal given) and waits up to 30 s; sets status. A program still
# running then fails the test with its threads and what each waits in, and is killed.
stop_program() {
  kill "-${1:-TERM}" "$pid"
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "still running 30 s after SIG${1:-TERM}; its threads:"
    for task in /proc/"$pid"/task/*; do
      echo "  $(cat "$task/comm" 2>/dev/null) waits in $(cat "$task/wchan" 2>/dev/null)"
    done
    command -v gdb >/dev/null &&
      gdb -p "$pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E "^(Thread|#)"
    kill -KILL "$pid"
  fi
  wait "$pid"
  status=$?
  pid=""
}

# 1. No arguments: the window, its size and limits, the missing-page line, status 0.
"$program" >"$work/out1" 2>"$work/err1" &
pid=$!
if window=$(find_window); then
  geometry=$(xwininfo -id "$window")
  grep -q "Width: 1280" <<<"$geometry" || fail "width: $geometry"
  grep -q "Height: 800" <<<"$geometry" || fail "height: $geometry"
  hints=$(xprop -id "$window" WM_NORMAL_HINTS)
  grep -q "program specified minimum size: 720 by 480" <<<"$hints" || fail "minimum: $hints"
  grep -q "maximum size" <<<"$hints" && fail "a maximum size was set: $hints"
  xprop -id "$window" WM_NAME | grep -q '"korvanel"' || fail "title"
else
  fail "no window korvanel appeared"
fi
stop_program
[ "$status" = 0 ] || fail "exit status after SIGTERM: $status"
if [ -f "$(dirname "$program")/../../dist/index.html" ]; then
  echo "note: a page bundle is present; the missing-page line is not expected"
else
  grep -qx "\[shell\] page bundle missing: .*" "$work/err1" || fail "no missing-page line: $(cat "$work/err1")"
fi
# A clean start and exit without a device says only what its steps mean to say: no held
# transport request at exit, nothing printed by a library.
unexpected=$(grep -vE '^\[shell\] page bundle missing: |^\[audio\] audio engine start failed: audio device not found: |^\[meter\] attach bus meters failed: audio engine not started$|^\[device_event_subscriber\] ' "$work/err1" || true)
[ -z "$unexpected" ] || fail "unexpected lines at start or exit: $unexpected"

# 2. The probe flag first: the probe child, no window. An unknown task is an invalid
# invocation (64, one line, nothing on stdout); a bundle that is not there is answered in
# the envelope on stdout (0).
"$program" --korvanel-plugin-scan-probe-v1 '{"malformed' >"$work/out2" 2>"$work/err2" &
pid=$!
wait "$pid"
status=$?
pid=""
[ "$status" = 64 ] || fail "probe exit status: $status"
[ -s "$work/out2" ] && fail "the probe path wrote: $(cat "$work/out2")"
grep -qF '[plugin-scan-probe] invalid invocation: unknown command: {"malformed' "$work/err2" ||
  fail "no invalid-invocation line: $(cat "$work/err2")"
status=0
"$program" --korvanel-plugin-scan-probe-v1 scan-bundle "$work/missing.vst3" >"$work/out2b" 2>"$work/err2b" ||
  status=$?
[ "$status" = 0 ] || fail "probe of a missing bundle: $status $(cat "$work/err2b")"
grep -q 'korvanel-plugin-scan-probe' "$work/out2b" || fail "no envelope: $(cat "$work/out2b")"
xwininfo -root -tree | grep -q '"korvanel": (' && fail "a window appeared in probe mode"

# 3. The flag second (and the flag with a suffix first): the application starts.
for args in "--other --korvanel-plugin-scan-probe-v1" "--korvanel-plugin-scan-probe-v1x"; do
  # shellcheck disable=SC2086
  "$program" $args >"$work/out3" 2>"$work/err3" &
  pid=$!
  find_window >/dev/null || fail "no window with arguments: $args; its stderr: $(cat "$work/err3")"
  stop_program
  [ "$status" = 0 ] || fail "exit status with arguments $args: $status"
done

# SIGINT takes the same way out.
"$program" >"$work/out4" 2>"$work/err4" &
pid=$!
find_window >/dev/null || fail "no window before SIGINT; its stderr: $(cat "$work/err4")"
stop_program INT
[ "$status" = 0 ] || fail "exit status after SIGINT: $status"

if [ "$failures" -ne 0 ]; then
  echo "stderr of the first run:"
  cat "$work/err1"
  exit 1
fi
echo "ok"
