#!/usr/bin/env python3
"""Writes the seed inputs of the pending-moves record reader from its layout: magic
"SRMV", total length, count, per move four texts (u16 length and bytes), FNV-1a."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def fnv1a(data):
    h = 2166136261
    for c in data:
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return h


def record(moves):
    body = b"".join(struct.pack("<H", len(t)) + t for m in moves for t in m)
    head = b"SRMV" + struct.pack("<II", 16 + len(body), len(moves))
    return head + body + struct.pack("<I", fnv1a(head + body))


def main():
    seeds = {
        "one_move": record([(b"/a", b"1.0.2.3.4", b"/b", b"-5.0.6.7.8")]),
        "two_moves": record([(b"/d/a__tmp", b"9.0.1.2.3", b"/d/a", b"4.0.5.6.7"), (b"/x", b"1.0.1.1.1", b"/y", b"")]),
        "none": record([]),
    }
    out = os.path.join(HERE, "moves_corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
