#!/usr/bin/env bash
# The benchmark programs that keep scratch files (bench/scratch_folder.h), each run the given
# number of times (3 by default) with one short benchmark that makes its files, under a
# temporary folder of its own. Prints each run's exit status and what it left behind; fails
# when a run did not exit 0 or left anything. Run by hand after building the benchmarks.
#
#   bench/scratch_exit_check.sh [runs]
set -uo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
bench_dir=${KORVANEL_BUILD_DIR:-build}/bench
checks=(
  "clip_commands_bench --benchmark_filter=BM_AudioPeaks/korvanel --benchmark_min_time=0.01"
  "analysis_bench --benchmark_filter=BM_FileHash/korvanel --benchmark_min_time=0.01"
  "file_commands_bench --benchmark_filter=BM_SearchPaths/korvanel --benchmark_min_time=0.01"
  "project_bench --benchmark_filter=BM_ProjectLoadLegacy --benchmark_min_time=0.01"
  "project_commands_bench --benchmark_filter=BM_LoadProjectCommand/korvanel --benchmark_min_time=0.01"
  "project_files_bench --benchmark_filter=BM_ListAutosaves --benchmark_repetitions=1"
)
failed=0
for check in "${checks[@]}"; do
  read -r -a command <<<"$check"
  for ((run = 1; run <= runs; run++)); do
    scratch=$(mktemp -d)
    TMPDIR=$scratch "$bench_dir/${command[0]}" "${command[@]:1}" >/dev/null 2>"$scratch.log"
    status=$?
    left=$(ls -A "$scratch" | wc -l)
    echo "${command[0]} run $run: exit $status, $left entries left"
    if [ "$status" -ne 0 ] || [ "$left" -ne 0 ]; then
      failed=1
      tail -5 "$scratch.log" >&2
    fi
    rm -rf "$scratch" "$scratch.log"
  done
done
exit "$failed"
