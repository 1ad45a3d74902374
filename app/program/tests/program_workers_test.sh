#!/usr/bin/env bash
# The workers the set-up hook starts and the exit callback stops, in the real program under an
# X server (with_xvfb.sh): after start-up the engine thread, the meter emit worker, the panic
# monitor and the device-change poller run ("daw-engine", "kvl-meter", "kvl-panic-mon",
# "kvl-devpoll" in /proc/<pid>/task/*/comm); SIGTERM ends the program with status 0 and no
# line on stderr but the expected ones; the tests' program reports the threads still alive
# after the exit callback, and none of the workers is among them.
#   program_workers_test.sh <korvanel> <korvanel_page_test_program>
set -uo pipefail
program=$1
test_program=$2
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
workers=(daw-engine kvl-param-thr kvl-meter kvl-panic-mon kvl-devpoll)

threads_of() { cat /proc/"$1"/task/*/comm 2>/dev/null; }

# Waits up to 60 s until every worker thread runs in the process.
wait_for_workers() {
  for _ in $(seq 600); do
    local names missing=0
    names=$(threads_of "$pid")
    for worker in "${workers[@]}"; do
      grep -qx "$worker" <<<"$names" || missing=1
    done
    [ "$missing" = 0 ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

stop_program() {
  kill -TERM "$pid"
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid"
  status=$?
  pid=""
}

# 1. The workstation itself.
"$program" >"$work/out1" 2>"$work/err1" &
pid=$!
wait_for_workers || fail "the workers did not all start: $(threads_of "$pid" | sort | tr '\n' ' ')"
stop_program
[ "$status" = 0 ] || fail "exit status after SIGTERM: $status"
# Only the lines the program is expected to write: the subscriber's start line, without a
# page bundle the missing-page line, the output stream's format when audio starts; without a
# sound server the audio start's line, the bus meters' that follows from it and the engine's
# note of a transport command it holds; and without an ALSA sequencer the MIDI library's own
# line (between empty lines).
unexpected=$(grep -v -e '^\[device_event_subscriber\] Windows native start failed: ' \
                     -e '^\[shell\] page bundle missing: ' \
                     -e '^\[audio\] output stream: ' \
                     -e '^\[audio\] audio engine start failed: ' \
                     -e '^\[meter\] attach bus meters failed: audio engine not started$' \
                     -e '^\[engine\] [0-9]* transport commands held for the next turn: ' \
                     -e '^MidiOutAlsa::initialize: error creating ALSA sequencer client object\.$' \
                     -e '^$' \
                     "$work/err1")
[ -z "$unexpected" ] || fail "unexpected lines on stderr: $unexpected"
[ "$(grep -c '^\[device_event_subscriber\] ' "$work/err1")" = 1 ] ||
  fail "no single subscriber line: $(cat "$work/err1")"
[ -s "$work/out1" ] && fail "stdout: $(cat "$work/out1")"

# 2. The tests' program: the threads alive once the exit callback returned.
KORVANEL_TEST_THREADS_AT_EXIT="$work/threads" "$test_program" >"$work/out2" 2>"$work/err2" &
pid=$!
wait_for_workers || fail "the test program's workers did not all start"
stop_program
[ "$status" = 0 ] || fail "test program exit status after SIGTERM: $status"
if [ -f "$work/threads" ]; then
  for worker in "${workers[@]}"; do
    grep -qx "$worker" "$work/threads" && fail "$worker still ran after the exit callback"
  done
  grep -qx main "$work/threads" || fail "no thread list: $(cat "$work/threads")"
else
  fail "the exit callback did not run"
fi

if [ "$failures" -ne 0 ]; then
  echo "stderr of the first run:"
  cat "$work/err1"
  exit 1
fi
echo "ok"
