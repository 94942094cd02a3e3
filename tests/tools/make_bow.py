#!/usr/bin/env python3
"""Writes a small save file of a given type and container version, built independently of the engine.

Usage: make_bow.py OUTPUT TYPE VERSION [OUTPUT TYPE VERSION ...]
  TYPE     S (slot), G (global file) or X (system file)
  VERSION  1000 (layout-1 archive, uncompressed), 1001 (layout 0, uncompressed) or 1002 and up
           (plain size and a zlib stream)
The contents are fixed; the tests that run this script expect them:
  S: caret at main.iet index 2, current message layer "msg", slot variable hero=Alice
  G: g.score=42, g.name=py, already read main.iet {1, 3}
  X: s.flag=7
"""
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_layout import Block, layout0, layout1, text, u32  # noqa: E402


def string_map(entries):
    return u32(len(entries)) + b''.join(text(k) + text(v) for k, v in entries.items())


def slot():
    caret = Block().value(1, u32(0)).value(2, u32(0)).value(3, text('main.iet')).value(4, u32(2))
    variables = Block().value(1, u32(0)).value(2, string_map({'hero': 'Alice'})).value(3, u32(0))
    # As in the engine's slots a value comes first: in layout 0 a block starting at offset 0 could not be
    # told from the root.
    return Block().value(1, b'\x00').obj(3, caret).value(11, text('msg')).obj(30, variables)


def global_file():
    read = u32(1) + text('main.iet') + u32(2) + u32(1) + u32(3)
    return Block().value(1, read).value(2, string_map({'g.score': '42', 'g.name': 'py'}))


def system_file():
    return Block().value(1, string_map({'s.flag': '7'}))


def write(out, kind, version):
    root = {'S': slot, 'G': global_file, 'X': system_file}[kind]()
    head = b'BOW' + kind.encode('ascii') + u32(version)
    if version == 1000:
        body = layout1(root)
    elif version == 1001:
        body = layout0(root)
    else:
        plain = layout0(root)
        packer = zlib.compressobj(9, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
        body = u32(len(plain)) + packer.compress(plain) + packer.flush()
    with open(out, 'wb') as f:
        f.write(head + body)


def main():
    # Several files per run: starting Python costs more than writing them.
    args = sys.argv[1:]
    if not args or len(args) % 3:
        sys.exit(__doc__)
    for i in range(0, len(args), 3):
        write(args[i], args[i + 1], int(args[i + 2]))


if __name__ == '__main__':
    main()
