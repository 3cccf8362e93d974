#!/usr/bin/env python3
"""Reads the DIZ daemon's message trace file (see msgtrace.py for its records) and prints,
in order, what went to resource managers and what clients were answered:

    rm ID CODE,CODE,... targets=N     a command group sent to a manager (a stream's
                                      header, kind 11, then its packets, kinds 0 and 1):
                                      its tracking identifier, each command's code, its
                                      number of targets
    ntf CODE class=N                  a notification sent to a manager, its target's class
    rsp ID CODE command=N target=TYPE/COMMAND/CLASS/INDEX/TOKEN flags=F
                                      a response packet from a manager (kind 10)
    client CODE ID FLAGS ERRNUM       one record of a response group to a client (kind 5)

The managers' streams are read with rmwire; a client's response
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
CLIENT_RSP, RM_RSP, RM_CMD = 5, 10, 11
# The packets of a stream to a manager follow its header (kind 11) as records of their own.
CMD_LISTS = (0, 1)


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


class Streams:
    """A direction's streams, which the trace may hold in pieces (a stream's header and
    its packets written as separate records)."""

    def __init__(self):
        self.held = b""

    def add(self, body):
        self.held += body
        while len(self.held) >= 16 and 16 <= u32(self.held, 0) <= len(self.held):
            n = u32(self.held, 0)
            stream, self.held = self.held[:n], self.held[n:]
            yield from rmwire.decode_stream(stream)["packets"]


def manager(packets):
    for p in packets:
        if u32(p, 0) >> 24 == rmwire.NOTIFICATION and len(p) >= 20:
            print(f"ntf {struct.unpack_from('<H', p, 4)[0]:#x} class={struct.unpack_from('<H', p, 12)[0]}")
            continue
        if u32(p, 0) >> 24 != rmwire.COMMAND_GROUP:
            continue
        g = rmwire.decode_command_group(p)
        codes = ",".join(hex(struct.unpack_from("<H", c, 4)[0]) for c in g["commands"])
        print(f"rm {g['command_id']} {codes} targets={len(g['targets'])}")


def responses(packets):
    for p in packets:
        if u32(p, 0) >> 24 != rmwire.RESPONSE or len(p) < 32:
            continue
        code, flags = struct.unpack_from("<HH", p, 4)
        t = rmwire.decode_target(p, 20)
        target = "/".join(str(t[k]) for k in ("type", "command", "class_id", "handle_index", "rcp_token"))
        print(f"rsp {u32(p, 8)} {code:#x} command={u32(p, 16)} target={target} flags={flags:#x}")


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
    sent, received = Streams(), Streams()
    while at + HEADER.size <= len(data):
        magic, _seq, length, kind, _flags, _label, _s, _us = HEADER.unpack_from(data, at)
        if magic != b"gMrT" or length < HEADER.size or at + length > len(data):
            sys.exit(f"{path}: damaged record at {at}")
        body = data[at + HEADER.size:at + length]
        if kind == RM_CMD or kind in CMD_LISTS:
            manager(sent.add(body))
        elif kind == RM_RSP:
            responses(received.add(body))
        elif kind == CLIENT_RSP:
            client(body)
        at += length


if __name__ == "__main__":
    main(sys.argv[1])
