#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header of a library later in the dependency order.

Usage: check_includes.py [SRC_DIR]   (default: the src/ folder next to this script's folder)

The libraries, lowest first; folders of one library may include each other. Display, audio and net are
siblings: none may include another. Every folder under SRC_DIR that holds sources must be listed,
so that a new folder is placed in the order on purpose.
"""
import os
import re
import sys

# (rank, library, folders): a file may include its own library's folders and those of lower ranks.
LIBRARIES = [
    (0, 'velisto_platform', ['platform']),
    (1, 'velisto_framework', ['framework']),
    (2, 'velisto_display', ['display']),
    (2, 'velisto_audio', ['audio']),
    (2, 'velisto_net', ['net']),
    (3, 'velisto_text', ['text']),
    (4, 'velisto_stage', ['stage']),
    (5, 'velisto_engine', ['core', 'script', 'tags', 'lua']),
    (6, 'velisto', ['app']),
]

# Folders of one library ranked among themselves, lowest first: a folder may not include one ranked above
# it. The interpreter's core (context, caret, variables, save data) sits under the tag families, which the
# interpreter composes; Lua binds the interpreter from above.
INNER_ORDER = {'velisto_engine': ['core', 'tags', 'script', 'lua']}

# Upward includes we know of and keep for now: (including file relative to SRC_DIR, included header,
# reason). Each entry must still match an include, so a fixed one is removed from here too.
ALLOWED = []

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.c', '.inl')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/([^"]+)"')


def library_of(folder):
    for rank, name, folders in LIBRARIES:
        if folder in folders:
            return rank, name
    return None


def comes_later(folder, target_folder, own, target):
    """Whether target_folder comes later than folder, its library ranking no lower than folder's."""
    if target[1] != own[1]:
        return True
    order = INNER_ORDER.get(own[1], [])
    return folder in order and target_folder in order and order.index(target_folder) > order.index(folder)


def check(src_dir):
    """Returns the list of problems found, as printable lines."""
    problems = []
    used_allowances = set()
    for folder in sorted(os.listdir(src_dir)):
        path = os.path.join(src_dir, folder)
        if not os.path.isdir(path):
            continue
        files = []
        for root, _, names in os.walk(path):
            files += [os.path.join(root, n) for n in names if n.endswith(SOURCE_SUFFIXES)]
        if not files:
            continue
        own = library_of(folder)
        if own is None:
            problems.append(f'{folder}/: folder not placed in the library order of {sys.argv[0]}')
            continue
        for file in sorted(files):
            relative = os.path.relpath(file, src_dir).replace(os.sep, '/')
            with open(file, encoding='utf-8', errors='replace') as stream:
                for number, line in enumerate(stream, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = library_of(match.group(1))
                    # Headers of other projects ("luabind/...") are no concern here.
                    if target is None or target[0] < own[0] or not comes_later(folder, match.group(1), own, target):
                        continue
                    header = f'{match.group(1)}/{match.group(2)}'
                    allowance = next((a for a in ALLOWED if a[0] == relative and a[1] == header), None)
                    if allowance is not None:
                        used_allowances.add(allowance)
                        continue
                    problems.append(f'{relative}:{number}: {folder} ({own[1]}) includes {header} '
                                    f'of {match.group(1)} ({target[1]}), which comes later')
    for allowance in ALLOWED:
        if allowance not in used_allowances:
            problems.append(f'{allowance[0]}: allowed include of {allowance[1]} is gone; drop it from ALLOWED')
    return problems


def main():
    default = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'src')
    src_dir = sys.argv[1] if len(sys.argv) > 1 else default
    if not os.path.isdir(src_dir):
        print(f'{src_dir}: not a folder', file=sys.stderr)
        return 2
    problems = check(src_dir)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
