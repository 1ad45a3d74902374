#!/usr/bin/env bash
# Builds the whole tree (tests, benchmarks and fuzz replays included) with Clang 14 and
# warnings as errors, in build-clang, so that the tree stays warning-free under both GCC and
# Clang. Nothing is run: the tests run in the GCC build (scripts/test.sh).
#   scripts/clang_check.sh [cmake --build options, e.g. -j3]
# The compiler launcher (ccache, see CMakeLists.txt) is the same as the GCC build's.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang++-14 >/dev/null || { echo "clang_check: clang++-14 is needed (scripts/setup.sh)" >&2; exit 1; }
build_dir=build-clang
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVANEL_WERROR=ON
cmake --build "$build_dir" "$@"
