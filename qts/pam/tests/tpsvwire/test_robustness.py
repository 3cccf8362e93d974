"""Every decoder over damaged copies of good records (bytes changed, cut, added): it
returns a record or raises WireError, never an IndexError, struct.error or the like,
which would mean a length read without a check."""

import random
import unittest

from tpsvwire import bodies as b, client as c, nim, shm
from tpsvwire.packet import Id, Packet, WireError, Kind

A, B = Id.of("10.0.0.1", 0x40000001), Id.of("10.0.0.2", 0x40000002)
ENTRY = b.ConfigEntry("eth0", 17, 1, 1, 2)
GOOD = [
    (b.Proclaim.decode, b.Proclaim(A, B, b.AdapterRecord(1, "eth0", "n1", 1, 2)).encode()),
    (b.JoinRequest.decode, b.JoinRequest([A, B], [ENTRY]).encode()),
    (b.Ptc.decode, b.Ptc([ENTRY, ENTRY]).encode()),
    (b.Commit.decode, b.Commit([A, B], (1, 2)).encode()),
    (b.Heartbeat.decode, b.Heartbeat(b.HeartbeatGrace(1, 2, 3, 4)).encode()),
    (b.GraceRequest.decode, b.GraceRequest(5).encode()),
    (b.NodeConnectivity.decode, b.NodeConnectivity(1, [A] * 16).encode()),
    (b.GroupConnectivity.decode, b.GroupConnectivity(1, A, B, [
        b.GcEntry(B, 0, frozenset({1, 2, 3})), b.GcEntry(B, 1, frozenset(range(0, 2049, 7)))]).encode()),
    (b.DaemonRouting.decode, b.DaemonRouting(5999, [1, 2], b"hello").encode()),
    (b.AdapterConfiguration.decode, b.AdapterConfiguration(B, 1, [ENTRY]).encode()),
    (Packet.decode, Packet(Kind.PING, b.Ping(A, B).encode()).encode()),
    (nim.Message.decode, nim.Message(nim.MsgType.HA_NIM_OPEN, dict(
        addr=nim.Addr.device("tty0"), local=[nim.Addr.ipv4("10.0.0.1")], remote=[],
        open_data=nim.OpenData())).encode()),
    (nim.Message.decode, nim.Message(nim.MsgType.HA_NIM_START_HB, dict(
        packet=(nim.Addr.ipv4("10.0.0.2", 4890), bytes(92)), send_info=nim.HbSendInfo())).encode()),
    (c.Record.decode, c.Record(c.Reply.HB_ROUTE, value=1, body=bytes(44)).encode()),
    (lambda raw: c.Record.decode(raw).decoded(),
     c.Record(c.Reply.HB_CONFIGURATION_INFO, body=c.Configuration(1, [c.Adapter(1, 0, "e", 16)]).encode()).encode()),
    (c.Subscription.decode, c.Subscription(3, 7, "s").encode()),
    (shm.MarshalledKey.decode, shm.MarshalledKey(0x00010101, 1, bytes(8)).encode()),
]


def damaged(raw, rng):
    raw = bytearray(raw)
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(4)
        if op == 0 and raw:
            raw[rng.randrange(len(raw))] = rng.randrange(256)
        elif op == 1 and raw:
            # The fields that steer a decoder sit near the front.
            raw[rng.randrange(min(len(raw), 64))] = rng.choice((0, 1, 0x7F, 0x80, 0xFF))
        elif op == 2:
            del raw[rng.randrange(len(raw) + 1):]
        else:
            raw += bytes(rng.randrange(256) for _ in range(rng.randint(1, 40)))
    return bytes(raw)


class Damaged(unittest.TestCase):
    def test_decoders_fail_only_with_wire_errors(self):
        rng = random.Random(20240607)
        for decode, good in GOOD:
            decode(good)  # the undamaged record decodes
            for _ in range(400):
                raw = damaged(good, rng)
                try:
                    decode(raw)
                except WireError:
                    pass
                except Exception as e:  # noqa: BLE001
                    self.fail(f"{decode.__qualname__} on {raw.hex()}: {type(e).__name__}: {e}")


if __name__ == "__main__":
    unittest.main()
