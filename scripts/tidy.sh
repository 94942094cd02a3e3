#!/usr/bin/env bash
# clang-tidy over src/ (not tests, not third-party sources) with the checks in .clang-tidy.
#   scripts/tidy.sh BUILD_DIR   a configured build folder: its compile_commands.json gives the flags
# Fails on any finding. Runs one clang-tidy per compiled unit, as many at once as there are cores (or JOBS).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/tidy.sh BUILD_DIR}" && pwd)
[ -f "$build/compile_commands.json" ] || { echo "no compile_commands.json in $build" >&2; exit 2; }
# The libraries compile in batches of files: each batch is checked as the build compiled it, so the
# headers a batch shares are parsed once for all its files, as in the build. The findings in every
# source file of a batch are reported as in that file (the header filter names src/); the batch file
# itself, which only includes them, is left out by the line filter, which lets through only our own
# .cpp and .h files. Files compiled on their own are checked on their own.
run-clang-tidy -quiet -p "$build" -j "${JOBS:-$(nproc)}" -extra-arg=-Wno-unknown-warning-option \
  -line-filter='[{"name":".cpp"},{"name":".h"}]' \
  "^($top/src/.*\.cpp|$build/src/CMakeFiles/[^/]+/Unity/unity_[0-9]+_cxx\.cxx)\$"
