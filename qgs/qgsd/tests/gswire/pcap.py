"""A tcpdump capture (-w, Ethernet frames of UDP datagrams of the
reliable messaging library) read frame by frame; run, its meta-group messages one a
line: "T SRC DST D=N.I HWM=S ..." and mg.py's reading,
SRC and DST the last byte of the IPv4 addresses (the node numbers of a test cluster).

  python3 pcap.py FILE"""
import os
import struct
import sys

if not __package__:
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from gswire import mg, pb, prm  # noqa: E402


def frames(path):
    """(seconds, src node, dst node, UDP payload) of each captured frame."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return
    e = "<" if data[:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    nano = data[:4] in (b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d")
    at = 24
    while at + 16 <= len(data):
        sec, frac, caplen, _ = struct.unpack(e + "IIII", data[at:at + 16])
        frame = data[at + 16:at + 16 + caplen]
        at += 16 + caplen
        if len(frame) < 34:
            continue
        ihl = (frame[14] & 0x0F) * 4
        yield sec + frac / (1e9 if nano else 1e6), frame[29], frame[33], frame[14 + ihl + 8:]


def broadcast_layer(path):
    """(seconds, src, dst, the pb.Message) of each data datagram that holds one."""
    for t, src, dst, udp in frames(path):
        try:
            d = prm.decode(udp)
            if d.header.kind != prm.DATA:
                continue
            yield t, src, dst, pb.Message.decode(d.data)
        except (prm.WireError, pb.WireError):
            continue


def messages(path):
    """(seconds, src, dst, pb head, mg.Message or the refusal's text) of each meta-group message."""
    for t, src, dst, m in broadcast_layer(path):
        if m.head.type not in (pb.MG_BCAST, pb.MG_MSG):
            continue
        try:
            yield t, src, dst, m.head, mg.decode(m.encode())
        except pb.WireError as e:
            yield t, src, dst, m.head, f"refused: {e}"


if __name__ == "__main__":
    for t, src, dst, h, m in messages(sys.argv[1]):
        print(f"{t:.6f} {src} {dst} D={h.domain_node}.{h.domain_inc} HWM={h.seq} ack={h.ack} "
              + (m if isinstance(m, str) else m.describe()))
