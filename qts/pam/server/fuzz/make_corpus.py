#!/usr/bin/env python3
"""Writes the seed inputs of tpsv_packet_header_fuzz from the packet format alone: one
state byte (bits 0-1 realm, 2 quiescing, 3 refresh grace, 4 grace period, 5 no current
network), then a packet. The daemon under fuzzing has configuration id 10 (11 being
refreshed in), instance 5, and the adapter 10.0.0.1/24. Run from this directory.
"""
import os
import socket
import struct

OUT = "corpus/packet_header"


def word(ip):
    return struct.unpack("<I", socket.inet_aton(ip))[0]


def inst(n, maskbits=8):
    return (n & 0x7FFFFFF) | (maskbits << 27)


def packet(kind, body=b"", *, length=None, vers=(1, 6), frm="10.0.0.2", to="10.0.0.1", mid=10, minst=5,
           status=0, offset=0):
    length = len(body) if length is None else length
    head = struct.pack("<iiiihhIIIIIIIIIIiIiI", 0, 0, kind, length, vers[0], vers[1], word(frm), inst(500),
                       word(frm), inst(501), word(to), inst(100), word(to), inst(101), word(frm), 1700000000,
                       status, mid, offset, minst)
    assert len(head) == 76
    return head + body


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "same_instance": bytes([0]) + packet(14),
        "no_configuration": bytes([0]) + packet(14, mid=0, minst=9),
        "other_configuration": bytes([2]) + packet(14, mid=12, minst=9),
        "incoming_while_quiescing": bytes([4]) + packet(14, mid=11, minst=9),
        "other_instance_wolq": bytes([0]) + packet(10, struct.pack("<iiii", 1, 2, 3, 4), minst=9),
        "other_instance_cluster_no_network": bytes([2 | 32]) + packet(20, minst=9, offset=3),
        "any_instance": bytes([0]) + packet(14, minst=0x7FFFFFFF),
        "mirva_stable_older": bytes([1]) + packet(14, minst=3, status=0),
        "old_version": bytes([2 | 32]) + packet(14, minst=9, vers=(1, 0), offset=15),
        "broadcast": bytes([3]) + packet(21, to="10.0.0.255"),
        "from_myself": bytes([3]) + packet(18, frm="10.0.0.1", to="10.0.0.1"),
        "len_past_bytes": bytes([0]) + packet(13, b"abc", length=40),
        "len_too_large": bytes([0]) + packet(13, length=9489),
        "negative_len": bytes([0]) + packet(13, length=-1),
        "header_cut": bytes([0]) + packet(13)[:50],
        "full_body": bytes([0]) + packet(19, bytes(9488)),
        "trailer": bytes([0]) + packet(10, bytes(16)) + bytes(20),
    }
    for name, data in sorted(seeds.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
