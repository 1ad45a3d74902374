#!/usr/bin/env bash
# Builds every fuzz entry point (fuzz/*_fuzz.cc) with Clang as a libFuzzer program, with
# AddressSanitizer and UndefinedBehaviorSanitizer and warnings as errors, and runs each for
# the given number of seconds (60 by default) on a copy of its seed corpus, one at a time.
# Findings are written to build-fuzz/findings/<area>/; the script fails when there is one.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
command -v clang++-14 >/dev/null || { echo "fuzz: clang++-14 is needed (scripts/setup.sh)" >&2; exit 1; }
build_dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANEL_FUZZ=ON -DKORVANEL_WERROR=ON -DKORVANEL_BUILD_TESTS=OFF -DKORVANEL_BUILD_BENCH=OFF
areas=()
for source in fuzz/*_fuzz.cc; do
  name=$(basename "$source" .cc)
  areas+=("${name%_fuzz}")
done
cmake --build "$build_dir" --target "${areas[@]/%/_fuzzer}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for area in "${areas[@]}"; do
  corpus=$build_dir/corpus/$area
  findings=$build_dir/findings/$area
  rm -rf "$corpus" && mkdir -p "$corpus" "$findings"
  cp fuzz/corpus/"$area"/* "$corpus"/
  echo "fuzz: $area for ${seconds}s"
  if ! "$build_dir/fuzz/${area}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" \
      >"$build_dir/findings/$area.log" 2>&1; then
    echo "fuzz: $area found something; see $build_dir/findings/$area.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build_dir/findings/$area.log" | tail -1 || true
done
exit "$status"
