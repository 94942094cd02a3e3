#!/usr/bin/env python3
"""Writes the crafted seed slots of slot_fuzz: blocks queued on the carets and event handlers a slot may not
run, a mode event a load fires, and one slot naming a scenario outside the game.

Usage: make_slot_seeds.py OUTPUT_DIR
"""
import os
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
from archive_layout import Block, layout0, text, u32  # noqa: E402


def script_block(name, params):
    b = Block().value(2, u32(0)).value(3, text(name))
    return b.value(4, u32(len(params)) + b''.join(text(k) + text(v) for k, v in sorted(params.items())))


def caret(file, index, pending):
    b = Block().value(1, u32(0)).value(2, u32(0)).value(3, text(file)).value(4, u32(index))
    b.value(6, u32(len(pending)))
    for name, params in pending:
        b.obj(0, script_block(name, params))
    return b


def slot(scenario):
    root = Block().value(1, b'\x01').value(72, b'\x01')
    root.obj(3, caret(scenario, 1, [("callnative", {"module": "m", "method": "f"}), ("print", {"data": "x"})]))
    root.value(4, u32(1)).obj(0, caret(scenario, 0, [("var", {"name": "g.x", "data": "1"})]))
    root.value(56, u32(1) + u32(13)).obj(0, script_block("setonpush", {"key": "13", "handler": "openbrowser"}))
    root.obj(41, script_block("setonautomodeout", {"handler": "file"}))
    root.obj(77, script_block("setonwindowbutton", {"handler": "rp"}))
    return root


def bow(root):
    plain = layout0(root)
    packer = zlib.compressobj(9, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    return b'BOWS' + u32(1002) + u32(len(plain)) + packer.compress(plain) + packer.flush()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for name, scenario in (("crafted1002.bow", "main.iet"), ("outside1002.bow", "/etc/hostname")):
        with open(os.path.join(sys.argv[1], name), 'wb') as f:
            f.write(bow(slot(scenario)))


if __name__ == '__main__':
    main()
