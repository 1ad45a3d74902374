#!/usr/bin/env bash
# The headroom scene on a real server: starts a private JACK server (dummy driver, 48 kHz,
# 64-frame periods), plays the scene of bench/headroom_scene.h through the program's engine
# for the given number of seconds (60 by default) and prints the server's xrun count and the
# engine's worst callback time. Not a test: its output is a measurement to keep.
#
#   bench/headroom_jack.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build_dir=${KORVANEL_BUILD_DIR:-build}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build_dir" --target headroom_jack_runner >/dev/null
command -v jackd >/dev/null || { echo "headroom: jackd is not installed" >&2; exit 1; }

source scripts/jack_server.sh
jack_log=$(mktemp)
trap 'stop_jack_server; rm -f "$jack_log"' EXIT
# Real-time scheduling where the system grants it; the server carries on without it otherwise.
if ! start_jack_server "korvanel-headroom-$$" "$jack_log" -R -d dummy -r 48000 -p 64 -C 2 -P 2; then
  echo "headroom: the server stopped:" >&2
  cat "$jack_log" >&2
  exit 1
fi

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
if grep -qi "cannot use real-time\|operation not permitted" "$jack_log"; then
  echo "server: no real-time scheduling granted"
fi
# The dummy driver's timer misses its own deadlines on a busy machine: what the server
# reports with no client at all, for comparison.
sleep 10
echo "idle server, 10 s: $(grep -ac 'XRun' "$jack_log" || true) xruns"
idle_lines=$(wc -l <"$jack_log")
status=0
"$build_dir/bench/headroom_jack_runner" "$seconds" || status=$?
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
run_log=$(tail -n +"$((idle_lines + 1))" "$jack_log")
echo "server log during the run: $(grep -ac 'XRun' <<<"$run_log" || true) xruns," \
  "the latest $(grep -ao 'XRun = [0-9]* usec' <<<"$run_log" | awk '{print $3}' | sort -n | tail -1) us late"
exit "$status"
