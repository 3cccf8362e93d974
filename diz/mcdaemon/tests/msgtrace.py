#!/usr/bin/env python3
"""Reads the DIZ daemon's message trace file and prints one line per record:

    SEQ KIND FLAGS LABEL LENGTH CODE

LENGTH is the message bytes recorded, CODE the code word of the first command or response
of a client group message (kinds 4 and 5) when the record holds it; for a peer fragment
(kinds 6 from a peer, 8 to a peer) "PK/C/H": its message kind K (1 command, 2 responses,
3 match-set result, 4 reject), C the command's kind in the first fragment of a command
("-" otherwise) and H the entries of its handle area; else "-".

A record is a 32-byte header in the writer's byte order (little-endian here): the bytes
"gMrT", u32 sequence number, u32 record length (message bytes + 32), u32 message kind,
u32 flag byte of the chain, u32 label, u32 seconds, u32 microseconds; then the message.
Exit 1 on a damaged file (bad magic, a record beyond the end).

  msgtrace.py --commands [--from BYTES] FILE
prints instead one line "CODE/MSGID" per message a client sent (kind 4): the code of its
first command and its group identifier, from the record at byte BYTES of the file on;
with --options a start session's (code 1) line adds ":OPTIONS", its session options."""
import struct
import sys

HEADER = struct.Struct("<4s7I")
CLIENT_KINDS = (4, 5)
PEER_KINDS = (6, 8)
FRAGMENT_HEADER = 48


def code_of(body):
    if len(body) < 32:
        return "-"
    first, = struct.unpack_from("<I", body, 28)
    if first < 32 or first + 8 > len(body):
        return "-"
    code, = struct.unpack_from("<I", body, first + 4)
    return str(code)


def fragment_of(body):
    if len(body) < FRAGMENT_HEADER:
        return "-"
    kind = body[3]
    number, = struct.unpack_from("<H", body, 20)
    data, = struct.unpack_from("<I", body, 24)
    handles, = struct.unpack_from("<H", body, 30)
    command = "-"
    if kind == 1 and number == 1 and data >= 8 and len(body) >= FRAGMENT_HEADER + 8:
        command = str(body[FRAGMENT_HEADER + 4])
    return f"P{kind}/{command}/{handles}"


def command_line(body, options):
    """CODE/MSGID of a client's message, or None when the record is too short for them."""
    code = code_of(body)
    if code == "-" or len(body) < 20:
        return None
    msgid, = struct.unpack_from("<I", body, 16)
    line = f"{code}/{msgid}"
    first, = struct.unpack_from("<I", body, 28)
    if options and code == "1" and first + 92 <= len(body):
        line += ":" + str(struct.unpack_from("<I", body, first + 88)[0])
    return line


def main(path, commands=False, start=0, options=False):
    data = open(path, "rb").read()
    at = start
    while at < len(data):
        if len(data) - at < HEADER.size:
            sys.exit(f"{path}: {len(data) - at} bytes after the last record")
        magic, seq, length, kind, flags, label, _sec, _usec = HEADER.unpack_from(data, at)
        if magic != b"gMrT" or length < HEADER.size or at + length > len(data):
            sys.exit(f"{path}: damaged record at {at}")
        body = data[at + HEADER.size:at + length]
        if commands:
            line = command_line(body, options) if kind == 4 else None
            if line is not None:
                print(line)
        else:
            code = code_of(body) if kind in CLIENT_KINDS else fragment_of(body) if kind in PEER_KINDS else "-"
            print(seq, kind, flags, label, len(body), code)
        at += length


if __name__ == "__main__":
    args = sys.argv[1:]
    commands = "--commands" in args
    options = "--options" in args
    start = int(args[args.index("--from") + 1]) if "--from" in args else 0
    main(args[-1], commands, start, options)
