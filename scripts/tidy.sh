#!/usr/bin/env bash
# clang-tidy over src/ (not tests, not third-party sources) with the checks in .clang-tidy.
#   scripts/tidy.sh BUILD_DIR   a configured build folder: its compile_commands.json gives the flags
# Fails on any finding. Runs one clang-tidy per source file, as many at once as there are cores (or JOBS).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: scripts/tidy.sh BUILD_DIR}
[ -f "$build/compile_commands.json" ] || { echo "no compile_commands.json in $build" >&2; exit 2; }
# GCC-only warning flags in the database are not errors for clang.
exec run-clang-tidy -quiet -p "$build" -j "${JOBS:-$(nproc)}" -extra-arg=-Wno-unknown-warning-option \
  "^$top/src/.*\.cpp\$"
