#!/usr/bin/env python3
"""Writes a glyph-cache index ("index.dat") from its record table, independently of the engine.

Usage: make_glyph_index.py OUTPUT [RECORD ...]
Each RECORD is "face,colour,shadow,outline,code,page,left,top,right,bottom": the key's face text, four
unsigned words (decimal or 0x hex), the page number and four floats. The values follow one another
without keys in the archive's root block.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_layout import Block, layout0, text, u32  # noqa: E402


def record(spec):
    parts = spec.split(',')
    face, words, floats = parts[0], parts[1:6], parts[6:10]
    raw = text(face) + b''.join(u32(int(w, 0)) for w in words)
    return raw + b''.join(struct.pack('<f', float(f)) for f in floats)


def main():
    root = Block().value(0, u32(len(sys.argv) - 2))
    for spec in sys.argv[2:]:
        root.value(0, record(spec))
    with open(sys.argv[1], 'wb') as out:
        out.write(layout0(root))


if __name__ == '__main__':
    main()
