"""The daemon packet header against bytes laid out by hand from its field table."""

import unittest

from tpsvwire.test_hex import h
from tpsvwire.packet import (Packet, Id, Kind, Version, WireError, kind_name, ip_word,
                             word_ip, is_loopback, instance_word, UNKNOWN_KIND_NAME,
                             UNKNOWN_IP_ADDR, DISABLED_IP_ADDR)


# A HEART_BEAT with a grace body, every header field distinct (92 bytes).
HEARTBEAT = h("""
    00000000 00000000            # Treceive: unsigned
    0a000000 10000000            # kind 10, len 16
    0100 0600                    # version 1.6
    0a000001 23010040            # from_id 10.0.0.1, maskbits 8, instance 0x123
    0a000003 00010040            # from_group 10.0.0.3
    0a000002 56040040            # to_id 10.0.0.2
    0a000003 00010040            # to_group
    0a000001                     # requestor 10.0.0.1
    00f15365                     # reserved 1700000000
    01000000                     # status unstable
    44332211 02000000 07000000   # machinesId, fromOffset 2, machinesInst 7
    64000000 05000000 1e000000 00000000   # body: grace start 100.000005, length 30 s
""")


def heartbeat():
    return Packet(Kind.HEART_BEAT, h("64000000 05000000 1e000000 00000000"), vers=(1, 6),
                  from_id=Id.of("10.0.0.1", 0x40000123), from_group=Id.of("10.0.0.3", 0x40000100),
                  to_id=Id.of("10.0.0.2", 0x40000456), to_group=Id.of("10.0.0.3", 0x40000100),
                  requestor=ip_word("10.0.0.1"), reserved=1700000000, status=1,
                  machines_id=0x11223344, from_offset=2, machines_inst=7)


class Header(unittest.TestCase):
    def test_encoding_is_the_hand_layout(self):
        self.assertEqual(len(HEARTBEAT), 92)
        self.assertEqual(heartbeat().encode(), HEARTBEAT)

    def test_decoding_gives_each_field(self):
        p = Packet.decode(HEARTBEAT)
        self.assertEqual((p.kind, p.length, p.vers), (10, 16, Version(1, 6)))
        self.assertEqual(p.from_id, Id.of("10.0.0.1", 0x40000123))
        self.assertEqual((p.from_id.ip, p.from_id.maskbits, p.from_id.number), ("10.0.0.1", 8, 0x123))
        self.assertEqual(p.to_id.ip, "10.0.0.2")
        self.assertEqual(word_ip(p.requestor), "10.0.0.1")
        self.assertEqual((p.reserved, p.status), (1700000000, 1))
        self.assertEqual((p.machines_id, p.from_offset, p.machines_inst), (0x11223344, 2, 7))
        self.assertEqual(p.body, HEARTBEAT[76:])
        self.assertEqual(p.trailer, b"")

    def test_signed_part_is_bytes_8_to_75(self):
        self.assertEqual(heartbeat().signed_header(), HEARTBEAT[8:76])

    def test_malformed_datagrams(self):
        cases = [
            ("shorter than the header", HEARTBEAT[:75]),
            ("len passes the bytes received", HEARTBEAT[:91]),
            ("negative len", HEARTBEAT[:12] + h("ffffffff") + HEARTBEAT[16:]),
            ("len above 9488", HEARTBEAT[:12] + h("11250000") + HEARTBEAT[16:] + bytes(9489)),
        ]
        for what, data in cases:
            with self.subTest(what), self.assertRaises(WireError):
                Packet.decode(data)

    def test_signing_overhead_past_the_body_is_kept_apart(self):
        # An unused signature area (zero bytes) may follow the body in the datagram.
        p = Packet.decode(HEARTBEAT + bytes(4))
        self.assertEqual((len(p.body), p.trailer), (16, bytes(4)))


class Signature(unittest.TestCase):
    def packet(self, usec, body):
        return Packet(Kind.PTC_ACK, body, treceive_sec=3, treceive_usec=usec)

    def test_realm_signature_opens_the_body(self):
        p = self.packet(3, b"SIGbody")
        self.assertTrue(p.is_signed)
        self.assertEqual((p.key_version(), p.realm_signature()), (3, (b"SIG", b"body")))

    def test_signature_lengths_refused(self):
        for what, usec, body in [("zero", 0, b"abc"), ("above 1024", 1025, bytes(2000)),
                                 ("past the body", 4, b"abc")]:
            with self.subTest(what), self.assertRaises(WireError):
                self.packet(usec, body).realm_signature()

    def test_compatible_signature_is_the_second_word_as_it_lies(self):
        raw = h("07000000 a1b2c3d4") + Packet(Kind.PTC_ACK).encode()[8:]
        p = Packet.decode(raw)
        self.assertEqual((p.key_version(), p.compat_signature()), (7, h("a1b2c3d4")))

    def test_unsigned_packet(self):
        self.assertFalse(Packet(Kind.PTC_ACK).is_signed)


class Names(unittest.TestCase):
    def test_kind_names(self):
        table = [(0, UNKNOWN_KIND_NAME), (1, "PTC_NAK"), (10, "HEART_BEAT"),
                 (24, "GRACE_REQUEST"), (30, "DAEMON_ROUTING_PRM_MESSAGE"),
                 (31, "NOT_YOUR_NEIGHBOR"), (32, "GROUP_CONNECTIVITY_FORWARD"),
                 (33, UNKNOWN_KIND_NAME), (-1, UNKNOWN_KIND_NAME), (131, UNKNOWN_KIND_NAME)]
        for kind, name in table:
            with self.subTest(kind):
                self.assertEqual(kind_name(kind), name)


class Addresses(unittest.TestCase):
    def test_address_words(self):
        table = [("10.0.0.1", 0x0100000A), ("192.168.1.20", 0x1401A8C0),
                 ("255.255.255.255", DISABLED_IP_ADDR), ("254.255.255.255", UNKNOWN_IP_ADDR)]
        for ip, word in table:
            with self.subTest(ip):
                self.assertEqual(ip_word(ip), word)
                self.assertEqual(word_ip(word), ip)

    def test_special_words_print_by_name(self):
        self.assertEqual(Id(UNKNOWN_IP_ADDR, 0).text(), "UNKNOWN:0x00000000")
        self.assertEqual(Id(DISABLED_IP_ADDR, 0x40000011).text(), "DISABLED:0x40000011")
        self.assertEqual(Id.of("10.0.0.1", 0xDEADBEEF).text(), "10.0.0.1:0xdeadbeef")

    def test_loopback_marker_in_either_order(self):
        self.assertTrue(is_loopback(0x7F000001))        # bytes 01 00 00 7f
        self.assertTrue(is_loopback(ip_word("127.0.0.1")))  # bytes 7f 00 00 01
        self.assertEqual(word_ip(0x7F000001), "127.0.0.1")
        self.assertFalse(is_loopback(ip_word("10.0.0.1")))

    def test_instance_word(self):
        # 24-bit prefix: 8 host bits in bits 27-31; only 27 bits of the seconds stay.
        self.assertEqual(instance_word(0xFFFFFFFF, 8), 0x47FFFFFF)
        self.assertEqual(instance_word(1700000000, 0), 1700000000 & 0x7FFFFFF)

    def test_prm_port_is_the_low_half_of_to_group(self):
        p = Packet.decode(Packet(Kind.DAEMON_ROUTING_PRM_MESSAGE, b"x",
                                 to_group=Id(5999, 0xDEADBEEF)).encode())
        self.assertEqual(p.encode()[44:48], h("6f170000"))
        self.assertEqual(p.prm_port(), 5999)


if __name__ == "__main__":
    unittest.main()
