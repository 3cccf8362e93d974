#!/usr/bin/env python3
"""Writes the seed inputs of tpsv_nim_message_fuzz: one controller-state byte, then one
or two messages a module sends (every type the daemon handles, built with tpsvwire) and
a few hostile ones. Run from this directory."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from tpsvwire import nim  # noqa: E402
from tpsvwire.nim import Addr, Message, MsgType as T  # noqa: E402


def packet(kind, to="10.0.0.1", frm="10.0.0.2", body=b"zt-test!", from_offset=0):
    def ident(ip):
        return Addr.ipv4(ip).data[4:8] + struct.pack("<I", (8 << 27) | 1)
    head = (b"\0" * 8 + struct.pack("<ii", kind, len(body)) + b"\0" * 4 + ident(frm) + ident(frm)
            + ident(to) + ident(to) + b"\0" * 12 + struct.pack("<iiI", 0, from_offset, 0))
    assert len(head) == 76
    return head + body


def main():
    out = "corpus/nim_message"
    os.makedirs(out, exist_ok=True)
    src = Addr.ipv4("10.0.0.2", 4890)
    msgs = [
        Message(T.HA_NIM_OPEN_RESPONSE, {"response": nim.OpenResponse(), "addr": Addr.ipv4("10.0.0.1", 4890)}),
        Message(T.HA_NIM_OPEN_RESPONSE, {"response": nim.OpenResponse(status=5, fct_name="bind"),
                                         "addr": Addr.ipv4("10.0.0.1", 4890)}),
        Message(T.HA_NIM_ADAPTER_STATUS, {"status": nim.AdapterStatus(state=3)}),
        Message(T.HA_NIM_ADAPTER_STATUS, {"status": nim.AdapterStatus(state=5, fct_name="netmon")}),
        Message(T.HA_NIM_REMOTE_ADAPTER_STAT, {"addr": src, "status": nim.AdapterStatus(state=3)}),
        Message(T.HA_NIM_INCOMING_MSG, {"packet": (src, packet(10))}),
        Message(T.HA_NIM_INCOMING_MSG, {"packet": (src, packet(23, to="10.0.0.9", frm="10.0.0.1"))}),
        Message(T.HA_NIM_INCOMING_MSG, {"packet": (src, packet(11, to="10.0.0.255"))}),
        Message(T.HA_NIM_INCOMING_MSG, {"packet": (Addr.device("tty0"), packet(10))}),
        Message(T.HA_NIM_I_AM_ALIVE, {"statistics": nim.Statistics(), "vendor": nim.VendorInfo(vendor="v")}),
        Message(T.HA_NIM_ERROR, {"error": nim.ErrorData(error_code=6, error_string="traffic")}),
    ]
    seeds = []
    for i, m in enumerate(msgs):
        seeds.append(bytes([i % 8]) + m.encode())
    seeds.append(bytes([2]) + msgs[5].encode() + msgs[9].encode())
    hostile = [
        nim.raw_message(32, src.encode() + struct.pack("<i", 0x7fffffff)),
        nim.raw_message(32, src.encode() + struct.pack("<i", 80) + packet(10)[:60]),
        nim.raw_message(32, src.encode() + struct.pack("<i", 84) + packet(10)[:8] + struct.pack("<i", 9000)
                        + packet(10)[12:]),
        nim.raw_message(33, struct.pack("<HH", 2, 16) + b"\0" * 16 + b"\0" * 76),
        nim.raw_message(31, b"", size=19953),
        nim.raw_message(99, b"x" * 10),
    ]
    seeds += [bytes([3]) + h for h in hostile]
    for i, s in enumerate(seeds):
        with open(os.path.join(out, f"seed{i:03d}"), "wb") as f:
            f.write(s)


if __name__ == "__main__":
    main()
