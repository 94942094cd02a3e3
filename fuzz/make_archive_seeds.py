#!/usr/bin/env python3
"""Writes the seed archives of archive_fuzz: one record tree stored keyed (layout 0), keyless and in layout 1.

Usage: make_archive_seeds.py OUTPUT_DIR
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
from archive_layout import Block, layout0, layout1, text, u32  # noqa: E402


def count(n):
    return u32(n)


def script_block(line, name, params):
    b = Block().value(2, u32(line)).value(3, text(name))
    b.value(4, count(len(params)) + b''.join(text(k) + text(v) for k, v in sorted(params.items())))
    return b


def frame(quotes, variables, locals_):
    b = Block().value(1, count(len(quotes)) + bytes(sorted(quotes)))
    b.value(2, count(len(variables)) + b''.join(text(k) + text(v) for k, v in variables.items()))
    b.value(3, count(len(locals_)))
    for inner in locals_:
        b.obj(0, inner)
    return b


def sample():
    root = Block().value(1, u32(0xDEADBEEF)).value(2, text(b'a\x00b\xe3\x83\x86')).value(3, u32(-5))
    root.obj(7, frame(b'"\'', {'x': '1', 'name': 'Alice'},
                      [frame(b'', {'i': '0'}, [frame(b'`', {}, [])]), frame(b'', {}, [])]))
    caret = Block().value(1, u32(7)).value(2, b'\x01').value(3, text('first.ks')).value(4, b'\xfe')
    caret.value(5, struct.pack('<f', -1.5))
    caret.value(6, count(2))
    caret.obj(0, script_block(3, 'image', {'file': 'bg', 'layer': '0'}))
    caret.obj(0, script_block(0, '@', {}))
    caret.obj(8, script_block(12, 'print', {'data': 'hello'}))
    keys = {0: [13, 32], 1: [27], 5: []}
    caret.obj(9, Block().value(1, count(len(keys)) + b''.join(u32(k) + count(len(v)) + b''.join(u32(x) for x in v)
                                                     for k, v in sorted(keys.items()))))
    root.obj(8, caret)
    root.value(10, count(2) + text('g.a') + text('1') + text('g.b') + text('two'))
    root.value(11, count(1))
    root.obj(0, script_block(1, 'wait', {'time': '100'}))
    root.value(0, u32(42)).value(0, text('end'))
    return root


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    root = sample()
    for name, data in (('keyed', layout0(root)), ('keyless', layout0(root, keyless=True)),
                       ('layout1', layout1(root))):
        with open(os.path.join(out, name + '.bin'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
