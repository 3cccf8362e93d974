#!/usr/bin/python3
"""The daemon packets of a tcpdump capture (pcap of Ethernet frames), for the cluster
scripts: frames(path) yields (time, source, source port, destination, payload) of every
UDP datagram, datagrams(path) (time, source, destination, Packet) of every one that
reads as a daemon packet; other frames are passed over. Run as a program
on a capture, it prints them one a line: time source destination kind body-in-hex."""

import os
import socket
import struct
import sys

sys.path.insert(0, "/usr/lib/zt-test")
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from tpsvwire.packet import Kind, Packet, WireError  # noqa: E402

_MAGIC = {b"\xd4\xc3\xb2\xa1": ("<", 1e6), b"\xa1\xb2\xc3\xd4": (">", 1e6),
          b"\x4d\x3c\xb2\xa1": ("<", 1e9), b"\xa1\xb2\x3c\x4d": (">", 1e9)}


def frames(path):
    """(time, source, source port, destination, UDP payload) of every IPv4 UDP frame of
    the capture that is not a later fragment."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24 or data[:4] not in _MAGIC:
        return
    order, scale = _MAGIC[data[:4]]
    at = 24
    while at + 16 <= len(data):
        sec, frac, caplen, _ = struct.unpack_from(order + "IIII", data, at)
        frame = data[at + 16:at + 16 + caplen]
        at += 16 + caplen
        # IPv4 (0x0800) carrying UDP (17), not a later fragment
        if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
            continue
        if struct.unpack_from(">H", frame, 20)[0] & 0x1FFF:
            continue
        ihl = (frame[14] & 0x0F) * 4
        if len(frame) < 14 + ihl + 8:
            continue
        src, dst = socket.inet_ntoa(frame[26:30]), socket.inet_ntoa(frame[30:34])
        sport = struct.unpack_from(">H", frame, 14 + ihl)[0]
        yield sec + frac / scale, src, sport, dst, frame[14 + ihl + 8:]


def datagrams(path):
    for t, src, _, dst, payload in frames(path):
        try:
            packet = Packet.decode(payload)
        except (WireError, ValueError, struct.error):
            continue
        yield t, src, dst, packet

if __name__ == "__main__":
    for t, src, dst, p in datagrams(sys.argv[1]):
        try:
            kind = Kind(p.kind).name
        except ValueError:
            kind = str(p.kind)
        print(f"{t:.6f} {src} {dst} {kind} {p.body.hex()}")
