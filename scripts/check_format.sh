#!/usr/bin/env bash
# Fails when a C++ file of ours differs from what clang-format makes of it (.clang-format at the top).
#   scripts/check_format.sh         check every tracked file under src/, tests/, bench/ and fuzz/
#   scripts/check_format.sh --fix   rewrite them instead
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
mode=(--dry-run -Werror)
[ "${1:-}" = --fix ] && mode=(-i)
git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' \
  'fuzz/*.h' | xargs -0 -n 64 -P "$(nproc)" clang-format "${mode[@]}"
