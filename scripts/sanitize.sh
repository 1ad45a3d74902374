#!/usr/bin/env bash
# Builds the whole tree with a sanitizer in a build folder of its own and runs the whole
# suite there as scripts/test.sh runs it (the JACK and X server tests included).
#   scripts/sanitize.sh address [ctest options]   AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread  [ctest options]   ThreadSanitizer
# The compiler is the default one (GCC); CXX=clang++ picks Clang. On a shared machine
# KORVANEL_JOBS=3 caps the build and the tests at three at a time. Suppressions, each with its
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

source scripts/sanitizers/common.sh
sanitizer_configure "$mode"
KORVANEL_BUILD_DIR=$build_dir exec scripts/test.sh "$@"
