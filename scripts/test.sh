#!/usr/bin/env bash
# Builds what changed and runs every test. Tests labelled "jack" get one private JACK
# server with the dummy driver (2 in, 2 out, 48 kHz) for the whole run, and run last.
# KORVANEL_JOBS caps the build's and the tests' parallelism on a shared machine (default: the
# build tool's own and one test per core); ctest options given as arguments come after it.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${KORVANEL_BUILD_DIR:-build}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
jobs=${KORVANEL_JOBS:-}
cmake --build "$build_dir" ${jobs:+-j "$jobs"}

jack_pid=""
jack_name=""
stop_jack() {
  if [ -n "$jack_pid" ]; then
    kill -TERM "$jack_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$jack_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$jack_pid" 2>/dev/null || true
    rm -rf /dev/shm/jack_*"$jack_name"* /dev/shm/jack-*"$jack_name"* 2>/dev/null || true
  fi
}
trap stop_jack EXIT

start_jack() {
  command -v jackd >/dev/null || { echo "test: jackd not installed; JACK tests will be skipped"; return; }
  jack_name="korvanel-test-$$"
  export JACK_NO_START_SERVER=1
  export JACK_DEFAULT_SERVER="$jack_name"
  jackd -n "$jack_name" --no-realtime -d dummy -r 48000 -p 256 -C 2 -P 2 \
    >"$build_dir/jackd.log" 2>&1 &
  jack_pid=$!
  for _ in $(seq 100); do
    if jack_lsp >/dev/null 2>&1; then return; fi
    kill -0 "$jack_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "test: the private JACK server did not answer; its log:"
  cat "$build_dir/jackd.log" || true
  exit 1
}

if (cd "$build_dir" && ctest -N -L jack | grep -q 'Total Tests: [1-9]'); then
  start_jack
fi

cd "$build_dir"
# The JACK tests keep time against the dummy server, which misses cycles when the machine is
# saturated: they run after the others, one at a time, each pass with the caller's options.
status=0
ctest --output-on-failure -j "${jobs:-$(nproc)}" -LE jack --no-tests=ignore "$@" || status=$?
if [ -n "$jack_pid" ]; then
  ctest --output-on-failure -L jack --no-tests=ignore "$@" || status=$?
fi
exit "$status"
