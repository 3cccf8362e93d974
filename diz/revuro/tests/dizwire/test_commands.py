"""The family commands and responses: hand-laid command bytes described, the responses
laid out as the client reads them, in both byte orders, and the refusals."""
import struct
import unittest

from dizwire import commands as C
from dizwire.response import Attribute
from dizwire import values as V
from dizwire.wire import BIG, LITTLE, WireError, unpack_handle


def command(order, code, words, tail=b"", area=(0xFFFFFFFF, 0)):
    f = "<" if order == LITTLE else ">"
    body = struct.pack(f + "I" * len(words), *words) + tail
    n = (32 + len(body) + 7) & ~7
    return struct.pack(f + "8I", n, code, 0x10000, 0, 0xFFFFFFFF, area[0], area[1], 0) + body + bytes(
        n - 32 - len(body))


class DescribeTest(unittest.TestCase):
    def test_enumerate_in_both_orders(self):
        for order in (LITTLE, BIG):
            b = command(order, 9, [42, 40], b"S\0Cls\0")
            self.assertEqual(C.describe(b, order),
                             "enumerate code=0x9 len=48 area=0xffffffff/0 class=42:436c73 select=40:53")

    def test_query_slots(self):
        b = command(LITTLE, 0x8000000C, [1, 5, 0, 0, 0, 0, 2, 68, 0xFFFFFFFF], b"a\0")
        self.assertEqual(C.describe(b, LITTLE), "query-handle code=0x8000000c len=72 area=0xffffffff/0 "
                                                "handle=1.5.0.0.0 word52=0 count=2 slot60=0x44 names=68:61,none")

    def test_online_without_nodes(self):
        # big-endian: the handle header's halves are 16-bit fields, 00 01 00 00 for class 1
        b = command(BIG, 0x80000035, [0x00010000, 2, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0], area=(0xFFFFFFFF, 0))
        self.assertEqual(C.describe(b, BIG), "online code=0x80000035 len=72 area=0xffffffff/0 handle=1.2.0.0.0 "
                                             "word52=0 anchor=0xffffffff/0 count=0 slot68=0x0 nodes=")

    def test_refusals(self):
        with self.assertRaises(WireError):  # a name offset past the end
            C.describe(command(LITTLE, 9, [400, 0xFFFFFFFF]), LITTLE)
        with self.assertRaises(WireError):  # a string inside the header
            C.describe(command(LITTLE, 9, [8, 0xFFFFFFFF]), LITTLE)
        with self.assertRaises(WireError):  # more names than the command holds
            C.describe(command(LITTLE, 0x0000000D, [0] * 6 + [1000, 0]), LITTLE)


class ResponseTest(unittest.TestCase):
    def test_enumerate_layout(self):
        for order in (LITTLE, BIG):
            f = "<" if order == LITTLE else ">"
            b = C.enumerate_response(0x10000, [(1, 2, 3, 4, 5), (1, 6, 0, 0, 0)], b"C", order=order)
            self.assertEqual(len(b), 128)  # 84 + 40, the class name, padded
            self.assertEqual(unpack_handle(b, 56, order), (1, 2, 3, 4, 5))
            self.assertEqual(struct.unpack_from(f + "II", b, 76), (124, 2))
            self.assertEqual(unpack_handle(b, 104, order), (1, 6, 0, 0, 0))
            if order == BIG:  # the header's halves as 16-bit fields
                self.assertEqual(b[56:60].hex(), "00010000")
            self.assertEqual(b[124:126], b"C\0")

    def test_query_attributes_inline_from_88(self):
        b = C.query_response(0x0400000F, 1, (0, 0, 0, 0, 0), [Attribute(name=b"n", ident=3, dtype=V.INT32,
                                                                        value=(V.INT32, -1))], b"K")
        self.assertEqual(struct.unpack_from("<I", b, 84)[0], 1)
        name, ident, dtype, spare, value = struct.unpack_from("<4Ii4x", b, 88)
        self.assertEqual((b[name:name + 2], ident, dtype, spare, value), (b"n\0", 3, V.INT32, 0, -1))
        self.assertEqual(b[struct.unpack_from("<I", b, 76)[0]:][:2], b"K\0")

    def test_cut_response_says_its_length(self):
        b = C.rsrc_response(0x80000028, 1, (1, 1, 0, 0, 0), length=79)
        self.assertEqual((len(b), struct.unpack_from("<I", b, 0)[0]), (79, 79))


if __name__ == "__main__":
    unittest.main()
