#!/usr/bin/env python3
# Digests from Python's standard library, for cross-checking the engine's own.
# Reads lines "KEYHEX MESSAGEHEX" (either may be "-" for empty) on stdin and writes, per line,
# "HMAC_SHA1_BASE64 BASE64_OF_MESSAGE CRC32HEX_OF_MESSAGE".
import base64
import hashlib
import hmac
import sys
import zlib


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


for line in sys.stdin:
    fields = line.split()
    if len(fields) != 2:
        continue
    key, message = unhex(fields[0]), unhex(fields[1])
    mac = base64.b64encode(hmac.new(key, message, hashlib.sha1).digest()).decode()
    encoded = base64.b64encode(message).decode() or "-"
    print(mac, encoded, format(zlib.crc32(message) & 0xFFFFFFFF, "x"))
