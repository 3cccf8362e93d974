#!/usr/bin/python3
"""Writes the seed corpus of request_fuzz: one flags byte (1 other-request handler,
2 long status, 4 UTF-8 locale, 8 queue mode, 16 refresh), then a request as a daemon
reads it: the 118-byte return header, the 38-byte subsystem request and any extended
data, laid out from the field lists.

    make_corpus.py DIR
"""
import os
import struct
import sys

SVCHDR = "@110s4xhh"  # retaddr, pad, dversion, cont
SUBREQ = "@hhhh30s"   # object, action, parm1, parm2, objname


def request(flags, obj, action, parm1=0, parm2=0, data=b"", name=b"daedemo"):
    addr = struct.pack("@H108s", 1, b"/dev/.SVC-unix/SVCseed01")
    return bytes([flags]) + struct.pack(SVCHDR, addr, 1, 0) + struct.pack(SUBREQ, obj, action, parm1, parm2, name) + data


SEEDS = {
    "long_status": request(0x02, 17, 2, 1),
    "long_status_margin": request(0x06, 17, 2, 1, 0, b"\x0aabc\nline one\n\n%d 50% done\n" + "é".encode() * 70),
    "short_status": request(0x03, 17, 2, 0),
    "other_hello": request(0x01, 17, 256, 0, 0, b"hello\0"),
    "other_percent": request(0x01, 17, 257, 1, -1, b"50% done\0"),
    "other_long": request(0x05, 17, 258, 0, 0, b"x" * 136 + "é".encode() + b"y" * 300 + b"\0"),
    "other_unhandled": request(0x00, 17, 300, 0, 0, b"tail"),
    "stop": request(0x00, 17, 1, 0),
    "stop_cancel": request(0x00, 17, 1, 2),
    "trace_on": request(0x01, 17, 4, 1, 1, b"t\n"),
    "trace_bad": request(0x01, 17, 4, 0, 2),
    "refresh": request(0x18, 17, 5),
    "action_0": request(0x00, 17, 0),
    "action_3": request(0x00, 17, 3),
    "negative": request(0x00, 17, -1),
    "object_12": request(0x03, 12, 2, 1),
    "short_155": request(0x00, 17, 2, 1)[:156],
    "size_200": request(0x01, 17, 256, 0, 0, b"z" * 44),
    "unterminated_name": request(0x01, 17, 256, 0, 0, b"", b"n" * 30),
}

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
