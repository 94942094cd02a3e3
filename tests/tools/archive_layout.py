"""Archives as the engine stores them, written independently of the engine: values and nested blocks in
writing order, laid out keyed (layout 0, optionally keyless) or with each block's table in front (layout 1)."""
import struct


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def text(s):
    b = s.encode('utf-8') if isinstance(s, str) else s
    return u32(len(b)) + b


class Block:
    """A block: a list of (key, bytes) values and (key, Block) nested blocks, in writing order."""

    def __init__(self):
        self.items = []

    def value(self, key, raw):
        self.items.append((key, raw))
        return self

    def obj(self, key, block):
        self.items.append((key, block))
        return self


def layout0(root, keyless=False):
    data = bytearray()
    tables = []  # (start, entries), in the order blocks close

    def emit(block):
        start = len(data)
        entries = []
        for key, item in block.items:
            if key and not keyless:
                entries.append((key, len(data)))
            if isinstance(item, Block):
                inner = emit(item)
                if not keyless:
                    tables.append(inner)
            else:
                data.extend(item)
        return (start, sorted(entries))

    tables.append(emit(root))
    out = bytearray(data)
    out += u32(len(tables))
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
            body = u32(len(inner_entries)) + b''.join(
                u32(k) + u32(4 + 8 * len(inner_entries) + p) for k, p in inner_entries) + inner_data
            data.extend(u32(len(body)) + body)
        else:
            data.extend(item)
    return entries, bytes(data)


def layout1(root):
    entries, data = layout1_parts(root)
    head = 4 + 8 * len(entries)
    return u32(len(entries)) + b''.join(u32(k) + u32(head + p) for k, p in entries) + data
