#!/usr/bin/python3
"""Prints the topology daemon's packets in a capture (tcpdump -w, Ethernet, IPv4/UDP),
one a line: time source destination kind body-in-hex. For the cluster scripts."""

import struct
import sys

sys.path.insert(0, "/usr/lib/zt-test")
from tpsvwire.packet import Kind, Packet, WireError  # noqa: E402


def packets(data):
    """(time, source, destination, Packet) of every UDP datagram that reads as a packet."""
    if len(data) < 24:
        return
    e = "<" if data[:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    at = 24
    while at + 16 <= len(data):
        sec, usec, caplen, _ = struct.unpack(e + "IIII", data[at:at + 16])
        frame = data[at + 16:at + 16 + caplen]
        at += 16 + caplen
        if len(frame) < 34 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
            continue
        ihl = (frame[14] & 0x0F) * 4
        src = ".".join(str(b) for b in frame[26:30])
        dst = ".".join(str(b) for b in frame[30:34])
        try:
            yield sec + usec / 1e6, src, dst, Packet.decode(frame[14 + ihl + 8:])
        except (WireError, ValueError, struct.error):
            continue


if __name__ == "__main__":
    for t, src, dst, p in packets(open(sys.argv[1], "rb").read()):
        try:
            kind = Kind(p.kind).name
        except ValueError:
            kind = str(p.kind)
        print(f"{t:.6f} {src} {dst} {kind} {p.body.hex()}")
