#!/usr/bin/env python3
"""Writes the seed inputs of tpsv_protocol_body_fuzz from the body formats alone: one
state byte (bits 0-1 the kind: 0 proclaim, 1 JOIN_REQUEST, 2 DEATH_IN_FAMILY, 3
HEART_BEAT; bit 2 this daemon leads; bit 3 the sender claims our group; bit 4 the packet
comes from 10.0.0.30, where 10.0.0.2 moved, while 10.0.0.2 is out of the group), then the
body. The group is 10.0.0.1, 10.0.0.2 (the sender, node 3) and 10.0.0.3 on 10.0.0.0/24.
Run from this directory.
"""
import os
import socket
import struct

OUT = "corpus/protocol_body"


def word(ip):
    return struct.unpack("<I", socket.inet_aton(ip))[0]


def inst(n, maskbits=8):
    return (n & 0x7FFFFFF) | (maskbits << 27)


def ids(pairs, last=None):
    last = len(pairs) - 1 if last is None else last
    return struct.pack("<i", last) + b"".join(struct.pack("<II", word(a), inst(n)) for a, n in pairs)


def config(entries, last=None):
    last = len(entries) - 1 if last is None else last
    out = struct.pack("<i", last)
    for address, adapter, *current in entries:
        now = current[0] if current else address
        out += b"eth0".ljust(8, b"\0") + struct.pack("<Hh", adapter, 0) + struct.pack("<II", word(address), word(now))
    return out


def record(number, address, current=None):
    """The 112-byte adapter record: number, type[16], name[64], defined, address (the
    current one, by default the defined), devName[15], a zero, a word of the sender's own."""
    return (struct.pack("<i", number) + b"eth0".ljust(16, b"\0") + address.encode().ljust(64, b"\0") +
            struct.pack("<II", word(address), word(current or address)) + b"eth0".ljust(15, b"\0") + b"\0" +
            struct.pack("<I", 0))


def main():
    os.makedirs(OUT, exist_ok=True)
    me = [("10.0.0.2", 102)]
    seeds = {
        "proclaim_bare": bytes([0]) + ids(me),
        "proclaim_record": bytes([0]) + ids(me) + record(3, "10.0.0.2"),
        "proclaim_moved": bytes([0 | 8]) + ids(me) + record(3, "10.0.0.9"),
        "proclaim_cut_record": bytes([0]) + ids(me) + record(3, "10.0.0.2")[:60],
        "join_ids_only": bytes([1 | 4]) + ids(me),
        "join_configured": bytes([1 | 4]) + ids(me) + config([("10.0.0.2", 32)]),
        "join_two": bytes([1 | 4]) + ids(me + [("10.0.0.4", 104)]) + config([("10.0.0.2", 32), ("10.0.0.4", 64)]),
        "join_1026_ids": bytes([1 | 4]) + ids(me, last=1025),
        "join_65_entries": bytes([1 | 4]) + ids(me) + config([("10.0.0.2", 32)], last=64),
        "join_at_member": bytes([1]) + ids(me) + config([("10.0.0.2", 32)]),
        "death_of_member": bytes([2 | 4 | 8]) + struct.pack("<II", word("10.0.0.1"), inst(103)),
        "death_of_leader": bytes([2 | 8]) + struct.pack("<II", word("10.0.0.3"), inst(103)),
        "death_cut": bytes([2 | 4 | 8]) + struct.pack("<I", word("10.0.0.1")),
        "heartbeat_bare": bytes([3 | 8]),
        "heartbeat_grace": bytes([3 | 8]) + struct.pack("<iiii", 1699999990, 0, 5, 0),
        "heartbeat_grace_ahead": bytes([3 | 8]) + struct.pack("<iiii", 1700000000, 0, 30, 0),
        "heartbeat_cut": bytes([3 | 8]) + struct.pack("<iii", 1699999990, 0, 5),
        "heartbeat_stranger": bytes([3]) + struct.pack("<iiii", 1699999990, 0, 5, 0),
        "moved_proclaim": bytes([0 | 16]) + ids([("10.0.0.30", 102), ("10.0.0.30", 202)]) +
        record(3, "10.0.0.2", "10.0.0.30"),
        "moved_proclaim_of_member": bytes([0 | 16]) + ids([("10.0.0.30", 102), ("10.0.0.30", 202)]) +
        record(2, "10.0.0.1", "10.0.0.30"),
        "moved_join": bytes([1 | 4 | 16]) + ids([("10.0.0.30", 102)]) + config([("10.0.0.2", 32, "10.0.0.30")]),
        "moved_join_two": bytes([1 | 4 | 16]) + ids([("10.0.0.30", 102), ("10.0.0.1", 101)]) +
        config([("10.0.0.2", 32, "10.0.0.30"), ("10.0.0.1", 16, "10.0.0.31")]),
        "moved_heartbeat": bytes([3 | 16]),
    }
    for name, data in sorted(seeds.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
