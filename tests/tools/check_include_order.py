#!/usr/bin/env python3
"""Fails when a source under src/ includes a header of a library above its own (or of its sibling).

Usage: check_include_order.py SRC_DIR
The order is the order of the CMake targets; folders of one target may include each other.
"""
import pathlib
import re
import sys

# Folder -> (rank, target). A folder may include folders of a lower rank, or of its own target.
LAYERS = {
    "platform": (0, "velisto_platform"),
    "framework": (1, "velisto_framework"),
    "display": (2, "velisto_display"),
    "audio": (2, "velisto_audio"),
    "text": (3, "velisto_text"),
    "stage": (4, "velisto_stage"),
    "script": (5, "velisto_engine"),
    "tags": (5, "velisto_engine"),
    "lua": (5, "velisto_engine"),
    "net": (5, "velisto_engine"),
    "app": (6, "velisto"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')


def violations(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in LAYERS:
            found.append(f"{path.relative_to(src)}: folder '{folder}' has no place in the order")
            continue
        rank, target = LAYERS[folder]
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or match.group(1) not in LAYERS:
                continue
            other_rank, other_target = LAYERS[match.group(1)]
            if other_target != target and other_rank >= rank:
                found.append(f"{path.relative_to(src)}:{number}: {target} includes {match.group(1)}/ ({other_target})")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = violations(pathlib.Path(sys.argv[1]))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
