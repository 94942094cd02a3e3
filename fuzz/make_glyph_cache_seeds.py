#!/usr/bin/env python3
"""Writes the seed indexes of glyph_cache_fuzz: records on the fuzz target's one 16 x 8 page, some refused.

Usage: make_glyph_cache_seeds.py OUTPUT_DIR
"""
import os
import subprocess
import sys

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools", "make_glyph_index.py")

SEEDS = {
    "empty.dat": [],
    "one.dat": ["MS Gothic,4294967295,0,0,0x00104141,0,0,0,4,5"],
    "mixed.dat": ["a,1,2,3,65,0,0,0,3,3", "bc,1,2,3,66,0,4,0,7,3", "far,1,2,3,67,1,0,0,1,1",
                  "wide,1,2,3,68,0,10,0,16,7", "zero,1,2,3,69,0,5,0,4,7"],
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, records in SEEDS.items():
        subprocess.run([sys.executable, TOOL, os.path.join(out, name)] + records, check=True)


if __name__ == "__main__":
    main()
