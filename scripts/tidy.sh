#!/usr/bin/env bash
# clang-tidy over src/ (not tests, not third-party sources) with the checks in .clang-tidy.
#   scripts/tidy.sh BUILD_DIR   a configured build folder: its compile_commands.json gives the flags
# Fails on any finding. Runs one clang-tidy per source file, as many at once as there are cores (or JOBS).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: scripts/tidy.sh BUILD_DIR}
[ -f "$build/compile_commands.json" ] || { echo "no compile_commands.json in $build" >&2; exit 2; }
# The libraries compile in batches, so the database names batch files; clang-tidy checks each source
# file of a batch on its own, with the batch's flags.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
python3 - "$build/compile_commands.json" "$db/compile_commands.json" <<'PY'
import json, re, sys
entries = []
for entry in json.load(open(sys.argv[1])):
    batch = entry["file"]
    if "/Unity/unity_" not in batch:
        entries.append(entry)
        continue
    for source in re.findall(r'^#include "(.+)"$', open(batch).read(), re.M):
        entries.append(dict(entry, file=source, command=entry["command"].replace(batch, source)))
json.dump(entries, open(sys.argv[2], "w"), indent=0)
PY
# GCC-only warning flags in the database are not errors for clang.
run-clang-tidy -quiet -p "$db" -j "${JOBS:-$(nproc)}" -extra-arg=-Wno-unknown-warning-option \
  "^$top/src/.*\.cpp\$"
