"""The shared segments' records against bytes laid out by hand (the live segments are
read in the harness by ../installed_test.py)."""

import unittest

from tpsvwire import shm
from tpsvwire.packet import WireError, ip_word
from tpsvwire.test_hex import h

DES_V3 = "00010101 00000003 00000008 0123456789abcdef"   # a marshalled DES key, big-endian
DES_V2 = "00010101 00000002 00000008 fedcba9876543210"


def key_buffer(marshalled):
    raw = h(marshalled)
    return len(raw).to_bytes(4, "little") + raw + bytes(256 - len(raw))


class Routes(unittest.TestCase):
    def test_configuration_segment(self):
        cfg = shm.ConfigSegment.decode(h("07000000 01080000 10000000"))
        self.assertEqual((cfg.sequence_number, cfg.number_of_nodes, cfg.number_of_adapters), (7, 2049, 16))

    def test_route_entry(self):
        raw = h("07000000 0200 0000  0a000002 0a000103" + " 00000000" * 9)
        self.assertEqual(len(raw), 52)
        r = shm.Route.decode(raw)
        self.assertEqual((r.sequence_number, r.length, r.nonip), (7, 2, 0))
        self.assertEqual((r.hops, r.text()), ([ip_word("10.0.0.2"), ip_word("10.0.1.3")], "10.0.0.2,10.0.1.3"))

    def test_own_node_and_long_routes(self):
        own = shm.Route.decode(h("07000000 0100 0000  0100007f" + " 00000000" * 10))
        self.assertEqual(own.text(), "127.0.0.1")
        long = shm.Route.decode(h("07000000 0c00 0100" + " 0a000001" * 11))
        self.assertEqual(len(long.hops), 11)

    def test_segment_is_2049_entries_by_node(self):
        raw = bytearray(106548)
        raw[52 * 2048:52 * 2048 + 6] = h("05000000 0100")
        routes = shm.decode_routes(bytes(raw))
        self.assertEqual((len(routes), routes[2048].sequence_number, routes[2047].sequence_number), (2049, 5, 0))
        with self.assertRaises(WireError):
            shm.decode_routes(bytes(106547))


class Keys(unittest.TestCase):
    def segment(self, cache_count=2):
        raw = (h("01000000")                                    # sequence number
               + h("00000000 00000000 01000000") + key_buffer("")  # previous: off, compatible
               + h("01000000 02000000 00000000") + key_buffer(DES_V3)  # current: on, 2 keys, realm
               + key_buffer(DES_V3) + key_buffer(DES_V2) + bytes(260 * 8)
               + cache_count.to_bytes(4, "little"))
        self.assertEqual(len(raw), 3152)
        return raw

    def test_layout(self):
        raw = self.segment()
        self.assertEqual((raw[288:292], raw[292:296]), (h("14000000"), h("00010101")))  # offsets 288, 292
        seg = shm.KeySegment.decode(raw)
        self.assertEqual(seg.sequence_number, 1)
        self.assertEqual((seg.previous.security_on, seg.previous.wolq_compatible, seg.previous.key), (0, 1, None))
        cur = seg.current
        self.assertEqual((cur.security_on, cur.key_count, cur.key.type_name, cur.key.version, cur.key.value),
                         (1, 2, "des_cbc", 3, h("0123456789abcdef")))
        self.assertEqual([k.version for k in seg.cache], [3, 2])

    def test_only_counted_cache_entries_are_read(self):
        self.assertEqual(len(shm.KeySegment.decode(self.segment(1)).cache), 1)

    def test_malformed(self):
        raw = self.segment()
        cases = [
            ("cache count 11", raw[:3148] + h("0b000000")),
            ("key length 257", raw[:276 + 12] + h("01010000") + raw[292:]),
            ("marshalled length past its buffer", raw[:292] + h("00010101 00000003 00000009") + raw[304:]),
            ("segment of 3151 bytes", raw[:-1]),
        ]
        for what, data in cases:
            with self.subTest(what), self.assertRaises(WireError):
                shm.KeySegment.decode(data)

    def test_marshalled_key_round_trip(self):
        k = shm.MarshalledKey(0x00050306, 1, bytes(131))
        self.assertEqual(k.encode()[:12], h("00050306 00000001 00000083"))
        self.assertEqual(shm.MarshalledKey.decode(k.encode()).type_name, "rsa1024_sha")


if __name__ == "__main__":
    unittest.main()
