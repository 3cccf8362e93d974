#!/usr/bin/env python3
"""Writes the seeds of resmond_stream_fuzz into corpus/stream: byte 0 the mode and chunk
size, then messages as clients (both byte orders) and resource managers send them."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "stream")
os.makedirs(out, exist_ok=True)


def group(order, code, body=b""):
    """A command group of one command, in the byte order order ("<" or ">")."""
    arch = 2 if order == "<" else 1
    cmd_len = 32 + len(body)
    cmd_len += -cmd_len % 8
    total = 32 + cmd_len
    head = struct.pack(order + "IBBBBIHHIII", total, 17, arch, 1, 0, 0x524D4350, 0x4344, 0, 0, 32, 1)
    head += struct.pack(order + "I", 32)
    cmd = struct.pack(order + "8I", cmd_len, code, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF) + body
    return head + cmd + bytes(cmd_len - len(cmd))


def rm_message(length):
    return struct.pack("<IBBBB", length, 1, 2, 0, 0) + bytes(length - 8)


seeds = {
    "eight_le": bytes([1 | (127 << 1)]) + struct.pack("<IBBBB", 8, 16, 2, 1, 0),
    "group_le_two": bytes([1 | (3 << 1)]) + group("<", 1, b"\x01\x00\x00\x00") + group("<", 44),
    "group_be": bytes([1 | (31 << 1)]) + group(">", 1, b"\x00\x00\x00\x01"),
    "rm_messages": bytes([0 | (7 << 1)]) + rm_message(16) + rm_message(64) + rm_message(8),
    "short_length": bytes([0]) + struct.pack("<I", 7) + b"\x00" * 4,
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
