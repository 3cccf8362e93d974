#!/usr/bin/env python3
"""Writes the seed inputs of tpsv_nim_message_fuzz: one controller-state byte, then one
or two messages a module sends (every type the daemon handles, built with tpsvwire) and
a few hostile ones; and those of the module's ifmod_input_fuzz (qts/pam/nim/fuzz): a
mode byte, then the daemon's commands, a datagram, an ICMP packet, a serial line's bytes,
a heartbeat or an echo reply from the watched address, or the frames the serial writer
makes. Run from this directory."""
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


def module_seeds():
    out = os.path.join("..", "..", "nim", "fuzz", "corpus", "ifmod_input")
    os.makedirs(out, exist_ok=True)
    own, peer = Addr.ipv4("10.0.0.1", 4890), Addr.ipv4("10.0.0.2", 4890)
    commands = [
        Message(T.HA_NIM_OPEN, {"addr": own, "local": [Addr.ipv4("10.1.0.1")], "remote": [peer, Addr.device("tty0")],
                                "open_data": nim.OpenData(min_packet_size=16, num_send_retries=3)}),
        Message(T.HA_NIM_CLOSE, {"addr": own}),
        Message(T.HA_NIM_ARE_YOU_ALIVE),
        Message(T.HA_NIM_DMS_START),
        Message(T.HA_NIM_DMS_STOP),
        Message(T.HA_NIM_START_HB, {"packet": (peer, packet(10)), "send_info": nim.HbSendInfo()}),
        Message(T.HA_NIM_MONITOR_HB, {"addr": peer, "monitor_info": nim.HbMonitorInfo()}),
        Message(T.HA_NIM_SEND_MSG, {"packet": (peer, packet(23))}),
        Message(T.HA_NIM_STOP_HB, {"addr": peer}),
        Message(T.HA_NIM_STOP_MONITOR, {"addr": peer}),
        Message(T.HA_NIM_EXIT),
    ]
    seeds = [bytes([0]) + m.encode() for m in commands]
    seeds.append(bytes([0]) + b"".join(m.encode() for m in commands[:5]))
    seeds.append(bytes([0]) + nim.raw_message(T.HA_NIM_OPEN, own.encode() + struct.pack("<i", 1000)))
    seeds.append(bytes([0]) + nim.raw_message(T.HA_NIM_ARE_YOU_ALIVE, b"", size=nim.MSG_MAX_SIZE))
    seeds.append(bytes([1]) + packet(10))
    seeds.append(bytes([1]) + b"x" * 15)
    # ICMP: 20-byte IP header from 10.0.0.2, an echo reply, and a header of 15 words.
    ip = bytes([0x45]) + bytes(11) + bytes([10, 0, 0, 2, 10, 0, 0, 1])
    reply = bytes([0, 0, 0, 0]) + struct.pack("<HH", 0x1234, 1) + b"THIS IS A NIM ECHO PACKET"
    seeds.append(bytes([2]) + ip + reply)
    seeds.append(bytes([2]) + bytes([0x4F]) + ip[1:] + reply[:20])
    seeds.append(bytes([2]) + ip + reply[:4])
    # A serial line: a frame, one whose payload holds start bytes (doubled), a length of
    # 10242, a frame cut by the next one's start, a wrong checksum, garbage first.
    def frame(payload, length=None, checksum=None):
        length = len(payload) if length is None else length
        checksum = sum(payload) & 0xFFFFFFFF if checksum is None else checksum
        return b"\xa5" + (struct.pack("<II", length, checksum) + payload).replace(b"\xa5", b"\xa5\xa5")
    hb = packet(10)
    seeds.append(bytes([3]) + frame(hb))
    seeds.append(bytes([3]) + frame(b"\xa5\xa5" + hb + b"\xa5") + frame(hb))
    seeds.append(bytes([3]) + frame(bytes(16), length=10242) + frame(hb))
    seeds.append(bytes([3]) + frame(bytes(30), length=300) + frame(hb) + frame(hb))
    seeds.append(bytes([3]) + b"zz" + frame(hb, checksum=1) + frame(hb))
    # From the watched address: a heartbeat of the group its first 8 bytes name (both
    # group ids), one of another from_group; an echo reply to the probe (identifier 0).
    group = bytes(hb[28:36])
    beat = group + hb[8:44] + group + hb[52:]
    seeds.append(bytes([4]) + beat)
    seeds.append(bytes([4]) + beat[:28] + bytes(8) + beat[36:])
    probe = bytes([0x45]) + bytes(11) + bytes([10, 0, 0, 2, 10, 0, 0, 1])
    seeds.append(bytes([5]) + probe + bytes([0, 0, 0, 0]) + struct.pack("<HH", 0, 3) + b"THIS IS A NIM ECHO")
    seeds.append(bytes([5]) + probe + bytes([3, 1, 0, 0, 0, 0, 0, 0]) + probe)
    # Frames the serial writer makes (length, fill; an odd fill is all 0xA5): one beyond
    # the limit of start bytes only, then a short one; a refused one of other bytes.
    def written(limit_byte, *frames):
        return bytes([6, limit_byte]) + b"".join(struct.pack("<HB", n, fill) for n, fill in frames)
    seeds.append(written(0, (9589, 1), (5, 2)))
    seeds.append(written(0x80, (300, 4), (10, 1), (201, 1), (200, 8)))
    for i, s in enumerate(seeds):
        with open(os.path.join(out, f"seed{i:03d}"), "wb") as f:
            f.write(s)


if __name__ == "__main__":
    main()
    module_seeds()
