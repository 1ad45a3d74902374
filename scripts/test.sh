#!/usr/bin/env bash
# Builds what changed and runs every test. Tests labelled "jack" run last, against a private
# JACK server with the dummy driver (2 in, 2 out, 48 kHz; scripts/with_private_jack.sh).
# KORVANEL_JOBS caps the build's and the tests' parallelism on a shared machine (default: the
# build tool's own and one test per core); ctest options given as arguments come after it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts=$(pwd)/scripts

build_dir=${KORVANEL_BUILD_DIR:-build}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
jobs=${KORVANEL_JOBS:-}
cmake --build "$build_dir" ${jobs:+-j "$jobs"}

cd "$build_dir"
# Nothing in the first pass reaches or starts a JACK server: the one named here runs only for
# the JACK tests. Those keep time against the dummy server, which misses cycles when the
# machine is saturated: they run after the others, one at a time, each pass with the caller's
# options.
export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="korvanel-test-$$"
status=0
ctest --output-on-failure -j "${jobs:-$(nproc)}" -LE jack --no-tests=ignore "$@" || status=$?
if ctest -N -L jack | grep -q 'Total Tests: [1-9]'; then
  if command -v jackd >/dev/null; then
    bash "$scripts/with_private_jack.sh" jackd.log \
      ctest --output-on-failure -L jack --no-tests=ignore "$@" || status=$?
  else
    echo "test: jackd not installed; JACK tests will be skipped"
  fi
fi
exit "$status"
