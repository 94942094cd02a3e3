#!/usr/bin/env python3
"""Writes ".pfs" pack archives of every version (0-9) for tests, fuzz seeds and benchmarks.

Independent of the engine's code (Python's standard library only: struct, hashlib), so the
engine's reader is checked against bytes it did not produce itself.

Usage:
  make_pack.py OUT --version V [--key HEX] [--exe header|tail] ENTRY...
  make_pack.py --json PACKS.json        (or "-" for standard input)

ENTRY is NAME=TEXT, NAME=@FILE (the bytes of FILE) or NAME=#HEX. Names may repeat; they are
stored as given (use backslashes as the packs of the engine do).

A JSON description is an object {"out", "version", "key", "exe", "entries"}, or a list of them
(one run writes many packs). Each entry has "name" (or "name_hex" for raw bytes) and one of
"text", "hex", "file" or "random" (a byte count, with an optional "seed"). "exe" appends the
pack to a stub executable whose base stands at 0x1C ("header") or in the last 4 bytes ("tail").
"""

import argparse
import hashlib
import json
import os
import random
import struct
import sys

# The engine's built-in index key; tests normally pass the key explicitly.
DEFAULT_KEY = bytes.fromhex("3b9e5a0c71d4f2286ec1a7430f95d8b26a1e7c54")

RECORD_PATH_SIZE = 260
EXE_STUB_SIZE = 0x80


class RandomBytes:
    """Entry data made only when written, so big packs never sit in memory at once."""

    def __init__(self, size, seed):
        self.size, self.seed = size, seed

    def __len__(self):
        return self.size

    def make(self):
        return random.Random(self.seed).randbytes(self.size)


def materialize(data):
    return data.make() if isinstance(data, RandomBytes) else data


def u32(value):
    return struct.pack("<I", value)


def xor_with_key(data, key, phase=0):
    """XORs data with key repeated, key byte (phase + i) % len(key) for data byte i."""
    if not data:
        return data
    n = len(data)
    reps = (phase + n) // len(key) + 1
    stream = (key * reps)[phase:phase + n]
    mixed = int.from_bytes(data, "little") ^ int.from_bytes(stream, "little")
    return mixed.to_bytes(n, "little")


def text(value):
    return u32(len(value)) + value


def index_layout0(version, records):
    """The index as an archive whose key tables follow the data (every value without key)."""
    data = bytearray(u32(len(records)))
    nested_starts = []
    for name, offset, size in records:
        data += text(name)
        if version == 1:
            data += u32(offset) + u32(size)
        else:
            nested_starts.append(len(data))
            data += text(name) + u32(offset) + u32(size)
    table_offset = len(data)
    # Tables in the order the blocks closed: every nested block, then the root; none has keys.
    tables = bytearray(u32(len(nested_starts) + 1))
    for start in nested_starts:
        tables += u32(start) + u32(0)
    tables += u32(0) + u32(0)
    return bytes(data + tables + u32(table_offset))


def index_layout1(version, records):
    """The index as an archive that keeps every key table in front of its block."""
    data = bytearray(u32(0))  # the root's (empty) key table
    data += u32(len(records))
    for name, offset, size in records:
        data += text(name)
        if version == 1:
            data += u32(offset) + u32(size)
        else:
            body = u32(0) + text(name) + u32(offset) + u32(size)
            data += u32(len(body)) + body
    return bytes(data)


def build_index(version, records):
    layout = index_layout1 if version <= 5 else index_layout0
    return layout(version, records)


def build_pack(version, entries, key, base):
    """Yields the pack's bytes piece by piece; base is where the pack will stand in the file."""
    magic = b"pf" + str(version).encode()
    if version == 0:
        header_size = 3 + 4 + 268 * len(entries)
        records = bytearray(u32(len(entries)))
        offset = header_size
        for name, data in entries:
            if len(name) > RECORD_PATH_SIZE:
                raise ValueError("name longer than 260 bytes: %r" % name)
            records += name.ljust(RECORD_PATH_SIZE, b"\0") + u32(offset) + u32(len(data))
            offset += len(data)
        yield magic + bytes(records)
        for _, data in entries:
            yield materialize(data)
        return

    def records_at(start):
        result, offset = [], start
        for name, data in entries:
            result.append((name, offset, len(data)))
            offset += len(data)
        return result

    # Offsets are fixed-width, so a first pass with dummy offsets gives the index length.
    index_length = len(build_index(version, records_at(0)))
    plain_index = build_index(version, records_at(base + 3 + 4 + index_length))
    assert len(plain_index) == index_length
    stored_index = xor_with_key(plain_index, key) if version in (3, 5, 7, 9) else plain_index
    yield magic + u32(index_length) + stored_index
    content_key = hashlib.sha1(plain_index).digest() if version in (4, 5, 8, 9) else None
    for _, data in entries:
        data = materialize(data)
        yield xor_with_key(data, content_key) if content_key else data


def exe_stub():
    stub = bytearray(b"MZ" + b"\x90" * (EXE_STUB_SIZE - 2))
    stub[0x1C:0x20] = u32(0)
    return stub


def write_pack(out, version, entries, key=DEFAULT_KEY, exe=None):
    if not 0 <= version <= 9:
        raise ValueError("version must be 0-9")
    if len(key) != 20:
        raise ValueError("the index key has 20 bytes")
    if exe not in (None, "header", "tail"):
        raise ValueError("exe must be header or tail")
    with open(out, "wb") as handle:
        base = 0
        if exe is not None:
            stub = exe_stub()
            base = len(stub)
            if exe == "header":
                stub[0x1C:0x20] = u32(base)
            handle.write(stub)
        for piece in build_pack(version, entries, key, base):
            handle.write(piece)
        if exe == "tail":
            handle.write(u32(base))


def entry_from_argument(argument):
    name, sep, value = os.fsencode(argument).partition(b"=")
    if not sep:
        raise ValueError("entry without '=': %s" % argument)
    if value.startswith(b"@"):
        with open(value[1:], "rb") as handle:
            return name, handle.read()
    if value.startswith(b"#"):
        return name, bytes.fromhex(value[1:].decode())
    return name, value


def entry_from_json(item):
    name = bytes.fromhex(item["name_hex"]) if "name_hex" in item else item["name"].encode()
    if "text" in item:
        data = item["text"].encode()
    elif "hex" in item:
        data = bytes.fromhex(item["hex"])
    elif "file" in item:
        with open(item["file"], "rb") as handle:
            data = handle.read()
    elif "random" in item:
        data = RandomBytes(item["random"], item.get("seed", 0))
    else:
        data = b""
    return name, data


def main(argv):
    parser = argparse.ArgumentParser(description="Writes .pfs pack archives for tests.")
    parser.add_argument("out", nargs="?")
    parser.add_argument("entries", nargs="*")
    parser.add_argument("--version", type=int, default=0)
    parser.add_argument("--key", help="20-byte index key in hexadecimal")
    parser.add_argument("--exe", choices=["header", "tail"])
    parser.add_argument("--json", help="a JSON description file, or - for standard input")
    args = parser.parse_intermixed_args(argv)

    if args.json:
        source = sys.stdin if args.json == "-" else open(args.json, encoding="utf-8")
        with source:
            recipes = json.load(source)
        for recipe in recipes if isinstance(recipes, list) else [recipes]:
            key = bytes.fromhex(recipe["key"]) if recipe.get("key") else DEFAULT_KEY
            entries = [entry_from_json(item) for item in recipe.get("entries", [])]
            write_pack(recipe["out"], int(recipe.get("version", 0)), entries, key, recipe.get("exe"))
        return 0
    if not args.out:
        parser.error("an output file is needed")
    key = bytes.fromhex(args.key) if args.key else DEFAULT_KEY
    entries = [entry_from_argument(item) for item in args.entries]
    write_pack(args.out, args.version, entries, key, args.exe)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
