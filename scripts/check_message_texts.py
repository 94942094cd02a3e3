#!/usr/bin/env python3
"""Fails when one message text stands in more than one place under src/.

Usage: check_message_texts.py [SRC_DIR]   (default: the src/ folder next to this script's folder)
       check_message_texts.py --self-test

A message text is a string literal (adjacent literals joined) holding a non-ASCII character or three
words that spaces part (names like "a_b_c" are no message); a text shown or logged from two places belongs in framework/engine_messages.h, once.
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.cpp')
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|"((?:[^"\\\n]|\\.)*)"|\'(?:[^\'\\\n]|\\.)*\'|(\s+)|#\s*include[^\n]*|.',
                   re.S)
WORD = re.compile(r'[A-Za-z]{2,}(?=[ ,.;:!?]|$)')


def is_message(text):
    return any(ord(c) > 127 for c in text) or (text.count(' ') >= 2 and len(WORD.findall(text)) >= 3)


def texts_of(source):
    """Yields (text, line) for every literal, adjacent ones joined."""
    text, start = None, 0
    for match in TOKEN.finditer(source):
        token = match.group(0)
        if token.startswith('"'):
            if text is None:
                text, start = '', match.start()
            text += match.group(1)
        elif match.group(2) is not None or token.startswith(('//', '/*')):
            continue
        elif text is not None:
            yield text, source.count('\n', 0, start) + 1
            text = None
    if text is not None:
        yield text, source.count('\n', 0, start) + 1


def check(files):
    """files: {name: source}. Returns the problems found, as printable lines."""
    places = {}
    for name in sorted(files):
        for text, line in texts_of(files[name]):
            if is_message(text):
                places.setdefault(text, []).append(f'{name}:{line}')
    return [f'{" ".join(where)}: the same message text stands here {len(where)} times: "{text[:60]}"'
            for text, where in places.items() if len(where) > 1]


def self_test():
    cases = [
        ('one text in two files', {'a.cpp': 'f("読み込めません");', 'b.cpp': 'g("読み込めません");'}, 1),
        ('joined literals match', {'a.cpp': 'f("the file " "is gone here");', 'b.cpp': 'f("the file is gone here");'}, 1),
        ('keys and formats are no messages',
         {'a.cpp': 'f("file"); f("%s(%d): [%s]"); f("a_key_name");', 'b.cpp': 'f("file"); f("a_key_name");'}, 0),
        ('comments and includes are skipped', {'a.cpp': '// "読み込めません"\n#include "a b c d.h"\nf("読み込めません");',
                                               'b.cpp': '/* "読み込めません" */ #include "a b c d.h"'}, 0),
    ]
    failed = [name for name, files, expected in cases if len(check(files)) != expected]
    for name in failed:
        print(f'self-test failed: {name}', file=sys.stderr)
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    default = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'src')
    src_dir = sys.argv[1] if len(sys.argv) > 1 else default
    if not os.path.isdir(src_dir):
        print(f'{src_dir}: not a folder', file=sys.stderr)
        return 2
    files = {}
    for root, _, names in os.walk(src_dir):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(root, name)
                with open(path, encoding='utf-8', errors='replace') as stream:
                    files[os.path.relpath(path, src_dir).replace(os.sep, '/')] = stream.read()
    problems = check(files)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
