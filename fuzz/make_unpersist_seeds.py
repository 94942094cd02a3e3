#!/usr/bin/env python3
"""Writes the seed streams of lua_unpersist_fuzz: one of every item kind, shared parts and cycles, closures
sharing an upvalue, a permanent, literal and custom userdata and tables, and threads with and without frames.
Streams that carry code are signed as the engine signs them (the trailer: a magic, then HMAC-SHA256 over the
item and the magic), with the fixed key of the fuzz target and the unit tests; two more carry code signed with
another key and code without a trailer, which the reader refuses.

Usage: make_unpersist_seeds.py OUTPUT_DIR
"""
import hashlib
import hmac
import os
import struct
import sys

# The fixed key of the fuzz target and the unit tests, and the trailer's magic.
KEY = b'velisto test key for persistence'
MAGIC = b'VSIGNED1'

# Lua 5.1 instruction fields: opcode 6 bits, A 8 bits, C 9 bits, B 9 bits; Bx is B and C together.
OP_LOADNIL, OP_GETUPVAL, OP_SETUPVAL, OP_CALL, OP_RETURN = 3, 4, 8, 28, 30


def abc(op, a, b, c):
    return op | a << 6 | c << 14 | b << 23


def i32(v):
    return struct.pack('<i', v)


def item(ref, tag):
    return i32(1) + i32(ref) + i32(tag)


NIL = i32(0) + i32(0)


def ref(n):
    return i32(0) + i32(n)


def string(n, text):
    return item(n, 4) + i32(len(text)) + text


def proto(n, code, source_ref, nups=0, max_stack=2, params=0):
    out = item(n, 9) + i32(0) + i32(0) + i32(len(code)) + b''.join(i32(w) for w in code)
    out += i32(0) + i32(0) + string(source_ref, b'=seed') + i32(len(code)) + i32(1) * len(code)
    return out + i32(0) + i32(0) + bytes([nups, params, 2, max_stack])


RETURN = abc(OP_RETURN, 0, 1, 0)


def signed(data, key=KEY):
    return data + MAGIC + hmac.new(key, data + MAGIC, hashlib.sha256).digest()


def seeds():
    yield 'nil', NIL
    yield 'true', item(1, 1) + i32(1)
    yield 'number', item(1, 3) + struct.pack('<d', 0.5)
    yield 'light', item(1, 2) + i32(0x1234)
    yield 'string', string(1, b'text\0zero')
    yield 'self_table', item(1, 5) + i32(0) + NIL + string(2, b'me') + ref(1) + NIL
    yield 'shared_string', (item(1, 5) + i32(0) + NIL + item(2, 3) + struct.pack('<d', 1) + string(3, b'a')
                            + item(4, 3) + struct.pack('<d', 2) + ref(3) + NIL)
    yield 'permanent', item(1, 101) + string(2, b'print')
    yield 'metatable', (item(1, 5) + i32(0) + item(2, 5) + i32(0) + NIL + string(3, b'__persist') + item(4, 1)
                        + i32(1) + NIL + NIL)
    # Two closures over one upvalue: get returns it, set stores its argument in it.
    get = proto(4, [abc(OP_GETUPVAL, 0, 0, 0), abc(OP_RETURN, 0, 2, 0), RETURN], 5, nups=1)
    set_ = proto(10, [abc(OP_SETUPVAL, 0, 0, 0), RETURN], 11, nups=1, params=1)
    yield 'shared_upvalue', signed(item(1, 5) + i32(0) + NIL + string(2, b'get') + item(3, 6) + bytes([1]) + get
                             + item(6, 10) + item(7, 3) + struct.pack('<d', 7) + NIL
                             + string(8, b'set') + item(9, 6) + bytes([1]) + set_ + ref(6) + NIL + NIL)
    yield 'userdata', (item(1, 7) + i32(0) + i32(3) + b'abc' + item(2, 5) + i32(0) + NIL + string(3, b'__persist')
                       + item(4, 1) + i32(1) + NIL)
    custom = item(1, 5) + i32(1) + item(2, 6) + bytes([0]) + proto(3, [RETURN], 4) + NIL
    yield 'custom', signed(custom)
    yield 'refused_foreign_key', signed(custom, b'another installation key 32 byte')
    yield 'refused_unsigned', custom
    yield 'data_foreign_trailer', signed(item(1, 1) + i32(1), b'another installation key 32 byte')
    function = item(2, 6) + bytes([0]) + proto(3, [abc(OP_LOADNIL, 0, 0, 0), RETURN], 4) + NIL
    base_frame = i32(1) + i32(0) + i32(21) + i32(0) + i32(0)
    yield 'thread_unstarted', signed(item(1, 8) + i32(2) + NIL + function + i32(1) + base_frame + bytes([0]) + i32(1) + i32(2) + i32(0) + NIL)
    lua_frame = i32(2) + i32(1) + i32(4) + i32(-1) + i32(1)
    # Dead of an error raised in a C function (the permanent print stands for it).
    yield 'thread_error_in_c', signed(item(1, 8) + i32(2) + NIL + item(2, 101) + string(3, b'print') + i32(2)
                                      + base_frame + i32(2) + i32(1) + i32(22) + i32(-1) + i32(0) + bytes([2])
                                      + i32(2) + i32(2) + i32(0) + NIL)
    # Waiting in coroutine.yield (the permanent "yield"), called by its function's CALL at pc 1.
    caller = item(2, 6) + bytes([0]) + proto(3, [abc(OP_LOADNIL, 0, 0, 0), abc(OP_CALL, 0, 1, 1), RETURN], 4) + NIL
    yield 'thread_suspended', signed(item(1, 8) + i32(3) + NIL + caller + item(5, 101) + string(6, b'yield')
                                     + i32(3) + base_frame + i32(2) + i32(1) + i32(4) + i32(-1) + i32(2)
                                     + i32(3) + i32(2) + i32(23) + i32(0) + i32(0) + bytes([1])
                                     + i32(3) + i32(3) + i32(0) + NIL)
    yield 'thread_error', signed(item(1, 8) + i32(2) + NIL + function + i32(2) + base_frame + lua_frame + bytes([2])
                           + i32(2) + i32(2) + i32(0) + NIL)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(out, name + '.bin'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
