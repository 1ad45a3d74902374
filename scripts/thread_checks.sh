#!/usr/bin/env bash
# CI: the tests written to show that concurrent work does not race run under ThreadSanitizer:
# overlapping mirror commands reach the engine in commit order, and readers on other threads
# hold versions of the mirror's project while batches apply. Only their two test programs and
# what they link are built (in build-thread, which scripts/sanitize.sh thread also uses), so
# that CI does not pay for a second build of the whole tree.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/sanitizers/common.sh
sanitizer_configure thread
cmake --build "$build_dir" --target app_project_mirror_tests app_interface_mirror_commands_tests

cd "$build_dir"
ctest --output-on-failure --no-tests=error \
  -R '^(ProjectMirror\.HoldersOnOtherThreadsReadWhileBatchesApply|MirrorCommandsTest\.OverlappingCommandsReachTheEngineInCommitOrder)$' \
  --repeat until-fail:5 "$@"
