"""Packet bodies against bytes laid out by hand from their tables: one encoding per
layout, both directions, then the malformed forms each decoder must refuse."""

import unittest

from tpsvwire import bodies as b
from tpsvwire.packet import Id, Kind, WireError, ip_word, UNKNOWN_IP_ADDR, DISABLED_IP_ADDR
from tpsvwire.test_hex import h

A = Id.of("10.0.0.1", 0x40000001)
B = Id.of("10.0.0.2", 0x40000002)
ENTRY = b.ConfigEntry("eth0", 17, 1, ip_word("10.0.0.1"), ip_word("10.0.0.9"))
ENTRY_HEX = "65746830 00000000  1100 0100  0a000001 0a000009"
A_HEX = "0a000001 01000040"
B_HEX = "0a000002 02000040"


class Encodings(unittest.TestCase):
    """(record, hand bytes): encode gives the bytes, decode gives the record back."""

    CASES = [
        ("empty id array", None, "ffffffff"),
        ("proclaim without record", b.Proclaim(A, B), f"01000000 {A_HEX} {B_HEX}"),
        ("join request without configuration", b.JoinRequest([A, B]), f"01000000 {A_HEX} {B_HEX}"),
        ("join request with configuration", b.JoinRequest([A], [ENTRY]),
         f"00000000 {A_HEX}  00000000 {ENTRY_HEX}"),
        ("PTC, recipient in the last stable group", b.Ptc([ENTRY], True),
         f"00000000 {ENTRY_HEX}  02000000 0c000000 01 000000"),
        ("PTC, newcomer", b.Ptc([ENTRY], False),
         f"00000000 {ENTRY_HEX}  02000000 0c000000 00 000000"),
        ("commit", b.Commit([A, B]), f"01000000 {A_HEX} {B_HEX}"),
        ("commit with grace 30.5 s", b.Commit([A, B], (30, 500000)),
         f"01000000 {A_HEX} {B_HEX}  01000000 10000000 1e000000 20a10700"),
        ("heartbeat without grace", b.Heartbeat(), ""),
        ("heartbeat with grace", b.Heartbeat(b.HeartbeatGrace(100, 5, 30, 0)),
         "64000000 05000000 1e000000 00000000"),
        ("death in family", b.DeathInFamily(B), B_HEX),
        ("grace request of 60 s", b.GraceRequest(60), "01000000 10000000 3c000000 00000000"),
        ("ping", b.Ping(A, B), f"01000000 {A_HEX} {B_HEX}"),
        ("routing body", b.DaemonRouting(5999, [3], b"hi"),
         "6f170000 14000000 01000000" + " 00000000" * 10 + " 01000000 03000000 02000000 6869"),
        ("adapter configuration", b.AdapterConfiguration(B, 2, [ENTRY]),
         f"{B_HEX} 02000000 00000000 {ENTRY_HEX}"),
        ("adapter configuration, none", b.AdapterConfiguration(B, 0, []), f"{B_HEX} 00000000 ffffffff"),
    ]

    def test_table(self):
        for what, record, text in self.CASES:
            if record is None:
                continue
            with self.subTest(what):
                raw = h(text)
                self.assertEqual(record.encode(), raw)
                self.assertEqual(type(record).decode(raw), record)

    def test_sizes_follow_the_length_rules(self):
        # PTC 36 + 20 L, commit 8 N + 12 (+16), adapter configuration 36 + 20 L.
        three = [ENTRY] * 3
        self.assertEqual(len(b.Ptc(three).encode()), 36 + 20 * 2)
        self.assertEqual(len(b.Commit([A] * 5).encode()), 8 * 4 + 12)
        self.assertEqual(len(b.Commit([A] * 5, (1, 0)).encode()), 8 * 4 + 28)
        self.assertEqual(len(b.AdapterConfiguration(B, 1, three).encode()), 36 + 20 * 2)
        self.assertEqual(len(b.DaemonRouting(1, [1, 2, 3], bytes(100)).encode()), 60 + 12 + 100)
        self.assertEqual(len(b.Ptc([ENTRY] * 64).encode()), 1296)

    def test_ptc_without_section(self):
        self.assertIsNone(b.Ptc.decode(h(f"00000000 {ENTRY_HEX}")).prev_stable)

    def test_ids(self):
        self.assertEqual(b.encode_ids([]), h("ffffffff"))
        full = b.encode_ids([A], full=True)
        self.assertEqual((len(full), full[:12], set(full[12:])), (8204, h(f"00000000 {A_HEX}"), {0}))
        self.assertEqual(b.decode_ids(full, full=True), ([A], 8204))

    def test_config_entry_type_fills_its_eight_bytes(self):
        e = b.ConfigEntry("abcdefghij", 1, 0, 0, 0)
        self.assertEqual(e.encode()[:8], b"abcdefgh")
        self.assertEqual(b.ConfigEntry.decode(e.encode()).type, "abcdefgh")
        self.assertEqual(b.encode_config([], full=True), h("ffffffff") + bytes(1280))

    def test_node_bitmap(self):
        self.assertEqual(b.NodeBitmap(frozenset({0, 9, 2048})).encode(), h(
            "00000000 00080000 03000000  80 40" + " 00" * 254 + " 80  000000"))
        empty = b.NodeBitmap().encode()
        self.assertEqual((len(empty), empty[:12]), (272, h("01080000 ffffffff 00000000")))
        self.assertEqual(b.NodeBitmap.decode(empty).nodes, frozenset())


class AdapterRecord(unittest.TestCase):
    def test_layout(self):
        rec = b.AdapterRecord(3, "eth0", "node3-ring-a-adapter", ip_word("10.0.0.3"),
                              ip_word("10.0.0.13"), "ttyS0123456789XYZ", 0)
        want = h("03000000" + "65746830" + " 00" * 12                # number, type[16]
                 + b"node3-ring-a-adap".hex() + " 00" * 47          # name: 17 characters kept
                 + "0a000003 0a00000d"                               # defined, address
                 + b"ttyS0123456789".hex() + " 00" + " 00"           # devName[15], zero byte
                 + "00000000")                                       # objectPointer
        self.assertEqual(len(want), 112)
        self.assertEqual(rec.encode(), want)
        back = b.AdapterRecord.decode(want)
        self.assertEqual((back.name, back.dev_name, back.address), ("node3-ring-a-adap",
                         "ttyS0123456789", ip_word("10.0.0.13")))

    def test_proclaim_carries_it_after_the_head(self):
        rec = b.AdapterRecord(1, "eth0", "n1", A.addr, A.addr)
        raw = b.Proclaim(A, B, rec).encode()
        self.assertEqual((len(raw), raw[20:]), (132, rec.encode()))
        self.assertEqual(b.Proclaim.decode(raw).record, rec)


class NodeConnectivity(unittest.TestCase):
    def test_layout(self):
        entries = [Id.of("10.0.0.5", 0x40000010), Id(DISABLED_IP_ADDR, 0x40000011)] + \
            [Id(UNKNOWN_IP_ADDR, 0)] * 14
        want = h("10000000 05000000 00000000"      # last index 16, serial 5, reserved
                 " 0a000005 10000040"               # offset 0: in group 10.0.0.5
                 " ffffffff 11000040"               # offset 1: disabled
                 + " feffffff 00000000" * 14)       # offsets 2-15: unknown
        self.assertEqual(len(want), 140)
        self.assertEqual(b.NodeConnectivity(5, entries).encode(), want)
        self.assertEqual(b.NodeConnectivity.decode(want), b.NodeConnectivity(5, entries))


LEADER = Id.of("10.0.0.3", 0x40000003)
GID = Id.of("10.0.0.3", 0x40000002)
GC_HEAD = "0a000003 03000040  0a000003 02000040"


class GroupConnectivity(unittest.TestCase):
    def test_three_nodes_give_one_packed_entry(self):
        want = h(f"""
            01000000 2c000000 01000000   # serial 1, msg_len 44, one entry
            {GC_HEAD}                    # leader, group id
            0a000003 02000040            # entry: the group id
            00 10 01 01                  # offset 0, len 16, packed, 1 byte
            70 00 0000                   # value 0x70 (nodes 1, 2, 3) at position 0, padding
        """)
        gcm = b.GroupConnectivity(1, LEADER, GID, [b.GcEntry(GID, 0, frozenset({1, 2, 3}))])
        self.assertEqual(gcm.encode(), want)
        back = b.GroupConnectivity.decode(want)
        self.assertEqual((back.entries[0].nodes, back.entries[0].packed), (frozenset({1, 2, 3}), True))

    def test_entries_that_stay_unpacked(self):
        many = frozenset(8 * i for i in range(119))         # 119 non-zero bytes
        last = frozenset({2047})                             # byte 255, bit 0x01
        top = frozenset({2048})                              # byte 256: no packed position
        gcm = b.GroupConnectivity(9, LEADER, GID, [
            b.GcEntry(GID, 0, many), b.GcEntry(GID, 1, last), b.GcEntry(GID, 2, top)])
        want = h("09000000 4c020000 03000000 " + GC_HEAD
                 + " 0a000003 02000040 00 10 00 77" + " 80" * 119 + " 00" * 138 + " 000000"
                 + " 0a000003 02000040 01 10 01 01  01 ff 0000"
                 + " 0a000003 02000040 02 10 00 01" + " 00" * 256 + " 80 000000")
        self.assertEqual(len(want), 28 + 272 + 16 + 272)
        self.assertEqual(gcm.encode(), want)
        self.assertEqual([e.nodes for e in b.GroupConnectivity.decode(want).entries], [many, last, top])

    def test_full_bitmap_is_not_packed_by_a_wrapped_count(self):
        # 257 non-zero bytes wrap the one-byte count to 1; the entry must stay whole.
        every = frozenset(range(2049))
        raw = b.GcEntry(GID, 0, every).encode()
        self.assertEqual((len(raw), raw[10], raw[11]), (272, 0, 1))
        self.assertEqual(b.GcEntry.decode(raw, 0)[0].nodes, every)

    def test_malformed(self):
        good = b.GroupConnectivity(1, LEADER, GID, [b.GcEntry(GID, 0, frozenset({1}))]).encode()
        cases = [
            ("msg_len above the body", good[:4] + h("2d000000") + good[8:]),
            ("msg_len below the body", good + bytes(4)),
            ("600 entries", good[:8] + h("58020000") + good[12:]),
            ("entry past the body", good[:8] + h("02000000") + good[12:]),
            ("offset 16", good[:36] + b"\x10" + good[37:]),
            ("packed length not 12 + 2n rounded", good[:37] + b"\x14" + good[38:]),
            ("packed flag 2", good[:38] + b"\x02" + good[39:]),
            ("cut header", good[:27]),
        ]
        for what, data in cases:
            with self.subTest(what), self.assertRaises(WireError):
                b.GroupConnectivity.decode(data)

    def test_relays_read_msg_len_from_the_second_word(self):
        self.assertEqual(b.gc_msg_len(h("01000000 2c000000")), 44)


class Refused(unittest.TestCase):
    """Bodies whose counts or lengths do not fit their bytes."""

    def test_table(self):
        entry = h(ENTRY_HEX)
        cases = [
            (b.JoinRequest, "last_id 1025", h("01040000") + bytes(8 * 1026)),
            (b.JoinRequest, "last_id -2", h("feffffff")),
            (b.JoinRequest, "ids past the body", h(f"01000000 {A_HEX}")),
            (b.JoinRequest, "configuration last_node 64", h(f"00000000 {A_HEX} 40000000") + entry * 65),
            (b.JoinRequest, "configuration cut", h(f"00000000 {A_HEX} 00000000") + entry[:19]),
            (b.Proclaim, "record cut", b.Proclaim(A, B).encode() + bytes(50)),
            (b.Proclaim, "three ids", b.encode_ids([A, B, A])),
            (b.Proclaim, "bytes after the record", b.Proclaim(A, B, b.AdapterRecord(1, "", "", 0, 0)).encode() + b"x"),
            (b.Ptc, "section length 4", h("ffffffff 02000000 04000000")),
            (b.Ptc, "section cut", h("ffffffff 02000000 0c000000 01")),
            (b.Commit, "grace section cut", b.Commit([A]).encode() + h("01000000 10000000 1e000000")),
            (b.Commit, "grace section of 12 bytes", b.Commit([A]).encode() + h("01000000 0c000000 1e000000")),
            (b.Heartbeat, "8-byte body", bytes(8)),
            (b.DeathInFamily, "4-byte body", bytes(4)),
            (b.DeathInFamily, "12-byte body", bytes(12)),
            (b.GraceRequest, "no section", b""),
            (b.Ping, "16 bytes", b.Ping(A, B).encode()[:16]),
            (b.NodeConnectivity, "last index 17", h("11000000 00000000 00000000") + bytes(8 * 17)),
            (b.NodeConnectivity, "entries cut", h("10000000 00000000 00000000") + bytes(8 * 15)),
            (b.DaemonRouting, "three destinations, one sent",
             b.DaemonRouting(1, [3], b"x").encode()[:52] + h("03000000 03000000 01000000 78")),
            (b.DaemonRouting, "payload past the body", b.DaemonRouting(1, [3], b"xy").encode()[:-1]),
            (b.AdapterConfiguration, "last_node 64", h(f"{B_HEX} 00000000 40000000") + entry * 65),
            (b.Empty, "a body on an acknowledgement", b"\0"),
        ]
        for cls, what, data in cases:
            with self.subTest(what), self.assertRaises(WireError):
                cls.decode(data)

    def test_kinds_without_a_body_layout(self):
        for kind in (Kind.NEW_GROUP, Kind.GROUP_CONNECTIVITY_FORWARD, 0, 99):
            with self.subTest(kind), self.assertRaises(WireError):
                b.decode_body(kind, b"")

    def test_decode_body_by_kind(self):
        self.assertEqual(b.decode_body(Kind.PING_BROADCAST, b.Ping(A, B).encode()), b.Ping(A, B))
        self.assertEqual(b.decode_body(Kind.COMMIT_BROADCAST, b.Commit([A], (2, 0)).encode()).grace, (2, 0))


if __name__ == "__main__":
    unittest.main()
