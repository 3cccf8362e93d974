#!/usr/bin/env python3
"""Reads the DIZ daemon's message trace file (see msgtrace.py for its records) and prints,
in order, what went to resource managers and what clients were answered:

    rm ID CODE,CODE,... targets=N     a command group sent to a manager (kind 11): its
                                      tracking identifier, each command's code, its targets
    client CODE ID FLAGS ERRNUM       one record of a response group to a client (kind 5)

The manager's messages are read with rmwire (a stream of packets); a client's response
group with its 32-bit words: the record count at 24, the record offsets from 28, a record's
code at 4, command identifier at 8, flags at 12 and error number at 32.

  rmtrace.py FILE"""
import os
import struct
import sys

here = os.path.dirname(os.path.realpath(__file__))
for d in (os.path.join(here, "../../rmgrapi/tests"), "/usr/lib/zt-test/python"):
    sys.path.insert(0, d)
import rmwire  # noqa: E402

HEADER = struct.Struct("<4s7I")
CLIENT_RSP, RM_CMD = 5, 11


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def manager(body):
    for p in rmwire.decode_stream(body)["packets"]:
        if u32(p, 0) >> 24 != rmwire.COMMAND_GROUP:
            continue
        g = rmwire.decode_command_group(p)
        codes = ",".join(hex(struct.unpack_from("<H", c, 4)[0]) for c in g["commands"])
        print(f"rm {g['command_id']} {codes} targets={len(g['targets'])}")


def client(body):
    if len(body) < 28:
        return
    for i in range(u32(body, 24)):
        if 28 + 4 * i + 4 > len(body):
            return
        at = u32(body, 28 + 4 * i)
        if at + 36 > len(body):
            return
        print(f"client {u32(body, at + 4):#x} {u32(body, at + 8)} {u32(body, at + 12):#x} {u32(body, at + 32):#x}")


def main(path):
    data = open(path, "rb").read()
    at = 0
    while at + HEADER.size <= len(data):
        magic, _seq, length, kind, _flags, _label, _s, _us = HEADER.unpack_from(data, at)
        if magic != b"gMrT" or length < HEADER.size or at + length > len(data):
            sys.exit(f"{path}: damaged record at {at}")
        body = data[at + HEADER.size:at + length]
        if kind == RM_CMD:
            manager(body)
        elif kind == CLIENT_RSP:
            client(body)
        at += length


if __name__ == "__main__":
    main(sys.argv[1])
