#!/usr/bin/env python3
"""Writes the seed fonts of rft_fuzz: a grey rft1 font and an rft3 font whose header asks for colour glyphs.

Usage: make_rft_seeds.py OUTPUT_DIR
"""
import os
import struct
import sys
import zlib

SHIFT_JIS = [(0x21, 0x7E), (0xA1, 0xDF), (0x8140, 0x9FFC), (0xE040, 0xEAA4), (0xF040, 0xF9FC)]


def png(width, height, colour, pixel):
    """An 8-bit PNG, grey (colour type 0) or RGBA (colour type 6); pixel(x, y) gives the sample bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(width)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if colour else 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def rft(magic, ranges, glyphs):
    entries = sum(last - first + 1 for first, last in ranges)
    index, data = b"", b""
    for first, last in ranges:
        for code in range(first, last + 1):
            glyph = glyphs.get(code, b"")
            index += struct.pack("<II", 4 + 8 * entries + len(data) if glyph else 0, len(glyph))
            data += glyph
    return magic + index + data


def main():
    out = sys.argv[1]
    grey = png(4, 8, False, lambda x, y: bytes([x * 60]))
    with open(os.path.join(out, "grey.rft"), "wb") as f:
        f.write(rft(b"rft1", SHIFT_JIS, {0x41: grey, 0x8140: grey}))
    colour = png(3, 8, True, lambda x, y: bytes([x * 80, y * 30, 200, 255 - y]))
    header = b"[FONT]\nCOLOR_32=1\nUNDERSCORE_SIZE=1\nUNDERSCORE_POSITION=7\n"
    with open(os.path.join(out, "colour.rft"), "wb") as f:
        f.write(rft(b"rft3", [(0, 0)] + SHIFT_JIS, {0: header, 0x41: colour}))


if __name__ == "__main__":
    main()
