#!/usr/bin/env python3
"""Random integer expressions with their values under 32-bit wraparound, for the evaluator tests.

Each output line is: expression, a tab, the expected text (empty when the expression must fail,
here only by division or remainder by zero). The values come from a tree walk written
independently of the engine's list-and-passes evaluator.

usage: gen_expressions.py [count] [seed] > tests/data/script/expressions.txt
"""
import random
import sys

INT_MIN, INT_MAX = -2**31, 2**31 - 1

# Operators by binding strength, strongest first; each level is left-associative.
LEVELS = [["*", "/", "%"], ["+", "-"], ["<", ">", "<=", ">="], ["==", "!="], ["&&"], ["||"]]
LEVEL_OF = {op: i for i, ops in enumerate(LEVELS) for op in ops}


class Fail(Exception):
    pass


def wrap(v):
    return (v + 2**31) % 2**32 - 2**31


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def apply(op, a, b):
    if op == "*": return wrap(a * b)
    if op in ("/", "%"):
        if b == 0: raise Fail()
        q = trunc_div(a, b)
        return wrap(q) if op == "/" else wrap(a - b * q)
    if op == "+": return wrap(a + b)
    if op == "-": return wrap(a - b)
    if op == "<": return int(a < b)
    if op == ">": return int(a > b)
    if op == "<=": return int(a <= b)
    if op == ">=": return int(a >= b)
    if op == "==": return int(a == b)
    if op == "!=": return int(a != b)
    if op == "&&": return int(a != 0 and b != 0)
    if op == "||": return int(a != 0 or b != 0)
    raise ValueError(op)


def literal(rng):
    kind = rng.random()
    if kind < 0.5:
        magnitude = rng.randint(0, 20)
    elif kind < 0.8:
        magnitude = rng.randint(0, 100000)
    elif kind < 0.95:
        magnitude = rng.randint(2**31 - 5, 2**31 + 5)
    else:
        magnitude = rng.randint(0, 2**40)
    sign = rng.choice(["", "", "", "-", "+"])
    if rng.random() < 0.15:
        digits = rng.choice(["0x", "0X"]) + format(magnitude, rng.choice(["x", "X"]))
    else:
        digits = str(magnitude)
    value = -magnitude if sign == "-" else magnitude
    # A literal is read by a saturating signed conversion.
    return sign + digits, max(INT_MIN, min(INT_MAX, value))


def space(rng):
    return rng.choice(["", "", "", " ", "  ", "\t"])


def build(rng, depth):
    """Returns (text, level, value); level 99 for atoms. Value may be a Fail instance."""
    if depth <= 0 or rng.random() < 0.3:
        text, value = literal(rng)
        if rng.random() < 0.1:
            return "(" + space(rng) + text + space(rng) + ")", 99, value
        return text, 99, value
    op = rng.choice([op for ops in LEVELS for op in ops])
    level = LEVEL_OF[op]
    lt, ll, lv = build(rng, depth - 1)
    rt, rl, rv = build(rng, depth - 1)
    if ll != 99 and ll > level:
        lt = "(" + lt + ")"
    if rl != 99 and rl >= level:
        rt = "(" + rt + ")"
    value = lv if isinstance(lv, Fail) else rv if isinstance(rv, Fail) else None
    if value is None:
        try:
            value = apply(op, lv, rv)
        except Fail as failure:
            value = failure
    return lt + space(rng) + op + space(rng) + rt, level, value


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 3000
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 20240601)
    for _ in range(count):
        text, _, value = build(rng, rng.randint(1, 6))
        expected = "" if isinstance(value, Fail) else str(value)
        sys.stdout.write(text + "\t" + expected + "\n")


if __name__ == "__main__":
    main()
