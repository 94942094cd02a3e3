#!/usr/bin/env python3
# Writes url_encode.tsv: percent-encoding cases with results from Python's urllib.parse.
# Regenerate from this folder with: python3 make_url_encode.py > url_encode.tsv
# Columns: kind (encode/decode), case name, input bytes in hex, expected output bytes in hex.
# Inputs hold no NUL byte: the engine's coders stop at the first one.
from urllib.parse import quote, unquote_to_bytes

ENCODE = [
    ("empty", b""),
    ("space_and_tilde", b"a b~"),
    ("unreserved", b"AZaz09-._~"),
    ("reserved", b"!*'();:@&=+$,/?#[]%\"<>\\^`{|}"),
    ("controls", bytes(range(1, 0x20)) + b"\x7f"),
    ("high_bytes", bytes(range(0x80, 0x100))),
    ("utf8_japanese", "日本語のテキスト".encode("utf-8")),
    ("sjis_with_5c_trail", "表示ソ".encode("cp932")),
    ("url", b"http://example.com/a b?x=1&y=2#frag"),
]

DECODE = [
    ("empty", b""),
    ("plus_and_escape", b"a+b%41"),
    ("lower_hex", b"%e3%81%82"),
    ("upper_hex", b"%E3%81%82"),
    ("escaped_plus_stays_plus", b"%2B+%2b"),
    ("not_hex", b"%zz"),
    ("second_digit_not_hex", b"%4g"),
    ("trailing_percent", b"abc%"),
    ("trailing_one_digit", b"abc%4"),
    ("double_percent", b"%%41"),
    ("high_bytes_literal", bytes(range(0x80, 0x100))),
]

for name, data in ENCODE:
    print("encode\t%s\t%s\t%s" % (name, data.hex(), quote(data, safe="-._~").encode("ascii").hex()))
for name, data in DECODE:
    expected = unquote_to_bytes(data.replace(b"+", b" "))
    print("decode\t%s\t%s\t%s" % (name, data.hex(), expected.hex()))
