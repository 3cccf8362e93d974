"""Hand-computed bytes of the reliable messaging header and trailers in both orders,
and the receiver's measure of a datagram."""
import struct
import unittest

from gswire import prm


class HeaderTest(unittest.TestCase):
    def test_little_endian_sender(self):
        h = prm.Header(prm.DATA | prm.NOACK, 20, 1, 2, 0, 6, 7, 0)
        # MsgType 0x4001 with the mark 0x0800, big-endian; the rest little-endian
        self.assertEqual(h.encode(True).hex(), "4801" "1400" "0100" "0200" "0000" "0600" "0700" "0000")
        back, little = prm.Header.decode(h.encode(True))
        self.assertTrue(little)
        self.assertEqual(back, h)

    def test_big_endian_sender(self):
        h = prm.Header(prm.SYNACK, 16, 3, 0x7FFF, 0, 0, 0x1234, 0xFFFF)
        self.assertEqual(h.encode(False).hex(), "0008" "0010" "0003" "7fff" "0000" "0000" "1234" "ffff")
        back, little = prm.Header.decode(h.encode(False))
        self.assertFalse(little)
        self.assertEqual(back, h)

    def test_short(self):
        with self.assertRaises(prm.WireError):
            prm.Header.decode(b"\x08\x01" * 7)


class TrailerTest(unittest.TestCase):
    def test_short_form_in_both_orders(self):
        t = prm.SecTrailer(1, 1, 5, 0x01020304, bytes(range(8)))
        self.assertEqual(t.encode(True).hex(), "0100" "0100" "05000000" "04030201" "0001020304050607")
        self.assertEqual(t.encode(False).hex(), "0001" "0001" "00000005" "01020304" "0001020304050607")
        self.assertEqual(prm.SecTrailer.decode_short(t.encode(False), False), t)

    def test_cluster_form(self):
        t = prm.SecTrailer(2, 1, 1, 0x10, b"\xaa" * 16)
        raw = t.encode(True)
        self.assertEqual(len(raw), 32)
        self.assertEqual(raw[:16].hex(), "0200" "0100" "01000000" "10000000" "10000000")
        self.assertEqual(prm.SecTrailer.decode_cluster(raw), t)
        with self.assertRaises(prm.WireError):
            prm.SecTrailer.decode_cluster(raw[:-1])  # signLength says more than there is
        with self.assertRaises(prm.WireError):
            prm.SecTrailer(2, 1, 1, 0, b"x" * 125).encode()

    def test_short_block(self):
        h = prm.Header(prm.DATA | prm.SECURE, 40, 2)
        t = prm.SecTrailer(1, 1, 7, 100, b"\0" * 8)
        self.assertEqual(prm.short_signed_block(h, t).hex(),
                         "0101" "2800" "0200" "0100" "0100" "07000000" "64000000")

    def test_dynamic_trailer_in_both_orders(self):
        t = prm.DrcTrailer(1, prm.SESSION_UP, prm.HBACK, 0x0102, 0x1122334455667788, 0xA1A2A3A4B1B2B3B4, 5)
        little = t.encode(True)
        self.assertEqual(little.hex(), "01" "00" "0000" "0200" "0201" "8877665544332211"
                         "b4b3b2b1a4a3a2a1" "0500000000000000")
        big = t.encode(False)
        self.assertEqual(big[:16].hex(), "01" "00" "0000" "0002" "0102" "1122334455667788")
        # a big-endian sender's u64: the high half first, each half big-endian
        self.assertEqual(big[16:24].hex(), "a1a2a3a4b1b2b3b4")
        self.assertEqual(prm.DrcTrailer.decode(big, False), t)
        self.assertEqual(prm.DrcTrailer.decode(little, True), t)


class DatagramTest(unittest.TestCase):
    def test_measure(self):
        good = prm.encode(prm.Header(prm.DATA, 0, 2, 1, 0, 0xFFFF, 0), b"hello")
        self.assertEqual(struct.unpack("<h", good[2:4])[0], 21)
        self.assertEqual(prm.decode(good).data, b"hello")
        cases = [
            (good[:10], "shorter than a header"),
            (good + b"x", "more than Length"),
            (good[:-1], "less than Length"),
            (good[:2] + struct.pack("<h", 200) + good[4:], "200 stated"),
        ]
        for raw, why in cases:
            with self.subTest(why), self.assertRaises(prm.WireError):
                prm.decode(raw)

    def test_trailers_in_place(self):
        sec = prm.SecTrailer(2, 1, 3, 9, b"s" * 16)
        d = prm.decode(prm.encode(prm.Header(prm.DATA), b"abc", sec=sec))
        self.assertEqual((d.data, d.sec), (b"abc", sec))
        short = prm.SecTrailer(1, 1, 3, 9, b"t" * 8)
        raw = prm.encode(prm.Header(prm.DATA), b"abc", sec=short)
        self.assertEqual(struct.unpack("<h", raw[2:4])[0], 16 + 3 + 20)
        self.assertEqual(prm.decode(raw).sec, short)
        drc = prm.DrcTrailer(src_node_id=9)
        d = prm.decode(prm.encode(prm.Header(0), b"", little=False, drc=drc))
        self.assertEqual((d.little, d.drc), (False, drc))


if __name__ == "__main__":
    unittest.main()
