#!/usr/bin/env python3
"""Reads the DIZ daemon's message trace file and prints one line per record:

    SEQ KIND FLAGS LABEL LENGTH CODE

LENGTH is the message bytes recorded, CODE the code word of the first command or response
of a client group message (kinds 4 and 5) when the record holds it, else "-".

A record is a 32-byte header in the writer's byte order (little-endian here): the bytes
"gMrT", u32 sequence number, u32 record length (message bytes + 32), u32 message kind,
u32 flag byte of the chain, u32 label, u32 seconds, u32 microseconds; then the message.
Exit 1 on a damaged file (bad magic, a record beyond the end)."""
import struct
import sys

HEADER = struct.Struct("<4s7I")
CLIENT_KINDS = (4, 5)


def code_of(body):
    if len(body) < 32:
        return "-"
    first, = struct.unpack_from("<I", body, 28)
    if first < 32 or first + 8 > len(body):
        return "-"
    code, = struct.unpack_from("<I", body, first + 4)
    return str(code)


def main(path):
    data = open(path, "rb").read()
    at = 0
    while at < len(data):
        if len(data) - at < HEADER.size:
            sys.exit(f"{path}: {len(data) - at} bytes after the last record")
        magic, seq, length, kind, flags, label, _sec, _usec = HEADER.unpack_from(data, at)
        if magic != b"gMrT" or length < HEADER.size or at + length > len(data):
            sys.exit(f"{path}: damaged record at {at}")
        body = data[at + HEADER.size:at + length]
        code = code_of(body) if kind in CLIENT_KINDS else "-"
        print(seq, kind, flags, label, len(body), code)
        at += length


if __name__ == "__main__":
    main(sys.argv[1])
