#!/usr/bin/env python3
"""Writes the compiled-script ("KSB") fixtures of the script tests.

Layout: "KSB", one byte not read, a 0 byte, a signed 32-bit little-endian record count, then
records: kind, text length L, L text bytes and a 0; blocks (kind 0) go on with the line, a
parameter count and (key length, key, 0, value length, value, 0) per parameter.

usage: make_ksb.py OUTPUT_DIR
"""
import os
import struct
import sys


def i32(value):
    return struct.pack("<i", value)


def text(data, length=None):
    data = data if isinstance(data, bytes) else data.encode("utf-8")
    return i32(len(data) if length is None else length) + data + b"\0"


def block(name, line, params, count=None):
    out = i32(0) + text(name) + i32(line) + i32(len(params) if count is None else count)
    for key, value in params:
        out += text(key) + text(value)
    return out


def label(name):
    return i32(1) + text(name)


def other(kind, name):
    return i32(kind) + text(name)


def script(records, count=None, byte3=b"\0"):
    return b"KSB" + byte3 + b"\0" + i32(len(records) if count is None else count) + b"".join(records)


FIXTURES = {
    "records.ksb": script([
        label("start"),
        block("bg", 3, [("left", "10"), ("file", "a.png")]),
        other(2, "skipped"),
        block("print", 4, [("data", "\u8868\u30bd"), ("data", "later")]),
        block("wait", 5, [], count=-1),
        other(-7, "also skipped"),
        label("start"),
        # A text is taken up to its first 0 byte.
        block(b"ch\0junk", 6, [(b"na\0x", b"v\0w")]),
        block("\x0bgoto", 0, [("\x0bindex", "1")]),
        label("end"),
    ], byte3=b"X"),
    "empty.ksb": script([]),
    "negative_count.ksb": script([block("never", 1, [])], count=-3),
    "fewer_records_than_counted.ksb": script([block("only", 1, [])], count=2),
    "count_below_records.ksb": script([block("first", 1, []), block("second", 2, [])], count=1),
    "negative_length.ksb": script([block("ok", 1, []), i32(0) + i32(-2) + b"\0"]),
    "huge_length.ksb": script([block("ok", 1, []), i32(0) + i32(0x7FFFFFFF) + b"abc\0"]),
    "huge_parameter_count.ksb": script([block("ok", 1, []), i32(0) + text("p") + i32(1) + i32(0x7FFFFFFF) + text("k") + text("v")]),
    "not_compiled.ksb": b"KSB\0\x01" + i32(1) + block("x", 1, []),
}


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, data in FIXTURES.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
