#!/usr/bin/env python3
"""Writes a small save file of a given type and container version, built independently of the engine.

Usage: make_bow.py OUTPUT TYPE VERSION
  TYPE     S (slot), G (global file) or X (system file)
  VERSION  1000 (layout-1 archive, uncompressed), 1001 (layout 0, uncompressed) or 1002 and up
           (plain size and a zlib stream)
The contents are fixed; the tests that run this script expect them:
  S: caret at main.iet index 2, current message layer "msg", slot variable hero=Alice
  G: g.score=42, g.name=py, already read main.iet {1, 3}
  X: s.flag=7
"""
import struct
import sys
import zlib


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def text(s):
    b = s.encode('utf-8')
    return u32(len(b)) + b


def string_map(entries):
    return u32(len(entries)) + b''.join(text(k) + text(v) for k, v in entries.items())


class Block:
    """Values (key, bytes) and nested blocks (key, Block) in writing order."""

    def __init__(self):
        self.items = []

    def value(self, key, raw):
        self.items.append((key, raw))
        return self

    def obj(self, key, block):
        self.items.append((key, block))
        return self


def layout0(root):
    """Every block's table at the end, in the order the blocks close; positions are absolute."""
    data = bytearray()
    tables = []

    def emit(block):
        start = len(data)
        entries = []
        for key, item in block.items:
            if key:
                entries.append((key, len(data)))
            if isinstance(item, Block):
                tables.append(emit(item))
            else:
                data.extend(item)
        return start, sorted(entries)

    tables.append(emit(root))
    out = bytearray(data) + u32(len(tables))
    for start, entries in tables:
        out += u32(start) + u32(len(entries))
        for key, pos in entries:
            out += u32(key) + u32(pos)
    return bytes(out + u32(len(data)))


def layout1_parts(block):
    data = bytearray()
    entries = []
    for key, item in block.items:
        if key:
            entries.append((key, len(data)))
        if isinstance(item, Block):
            inner_entries, inner_data = layout1_parts(item)
            head = 4 + 8 * len(inner_entries)
            body = u32(len(inner_entries)) + b''.join(u32(k) + u32(head + p) for k, p in inner_entries) + inner_data
            data.extend(u32(len(body)) + body)
        else:
            data.extend(item)
    return entries, bytes(data)


def layout1(root):
    """Each block's table in front of its data; positions relative to the table's start."""
    entries, data = layout1_parts(root)
    head = 4 + 8 * len(entries)
    return u32(len(entries)) + b''.join(u32(k) + u32(head + p) for k, p in entries) + data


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


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    out, kind, version = sys.argv[1], sys.argv[2], int(sys.argv[3])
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


if __name__ == '__main__':
    main()
