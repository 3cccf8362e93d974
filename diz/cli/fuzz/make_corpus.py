#!/usr/bin/env python3
"""Writes the seeds of mccli_syntax_fuzz into corpus/: byte 0 the choice (a data type 0 to
22, 23 attribute names, 24 and 25 name-value lists without and with a second list, 26 node
names, 27 handle text; plus 28 for a type with the terminators ",]"), the rest the text.

    make_corpus.py [DIR]"""
import os
import sys

SEEDS = [
    (2, "-0x10 "), (3, "4294967296"), (4, "9223372036854775807"), (5, "0xffffffffffffffff"),
    (6, "1.5e3"), (7, "1e309"), (8, '"a\\"b" x'), (8, "'x y'"), (28 + 8, "ab,c"),
    (9, "0x0A0b"), (9, "0x123"), (10, "0x6001 0xffff 1 2 3 4"), (11, '[1,"x",{a,b}]'),
    (11, "[1]"), (13, "{1, 2 ,3}"), (13, "{1 2}"), (19, '{a,"b,c", d}'), (20, "{0x01,0xff}"),
    (21, "{1 2 3 4 5 6,0 0 0 0 0 0}"), (22, "{[1,x,{}],[2,\"y,z]\",{q}]}"),
    (23, "Name::*p0x20::*x"), (23, "Name::::NodeList"), (24, "A::1::B"), (25, "A::1::::B::2"),
    (25, "A::1::::::B"), (26, 'n1, "a b",n3'), (26, "n1,,n2"), (27, "0x10000 0 0 0 0 0"),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    for i, (choice, text) in enumerate(SEEDS):
        with open(os.path.join(out, f"seed{i:02}"), "wb") as f:
            f.write(bytes([choice]) + text.encode())


if __name__ == "__main__":
    main()
