#!/usr/bin/env bash
# Builds the whole tree with a sanitizer in a build folder of its own and runs the whole
# suite there as scripts/test.sh runs it (the JACK and X server tests included).
#   scripts/sanitize.sh address [ctest options]   AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread  [ctest options]   ThreadSanitizer
# The compiler is the default one (GCC); CXX=clang++ picks Clang. Suppressions, each with its
# reason, are in scripts/sanitizers/.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  address | thread) shift ;;
  *)
    echo "usage: scripts/sanitize.sh address|thread [ctest options]" >&2
    exit 64
    ;;
esac

build_dir=build-$mode
suppressions=$PWD/scripts/sanitizers
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANEL_SANITIZE="$mode" -DKORVANEL_BUILD_BENCH=OFF

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$suppressions/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0
KORVANEL_BUILD_DIR=$build_dir exec scripts/test.sh "$@"
