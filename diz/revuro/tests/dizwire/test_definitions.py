"""The definition queries: hand-laid command bytes described, the definitions laid out
at the offsets the client reads, in both byte orders, and the cut responses."""
import struct
import unittest

from dizwire import definitions as D
from dizwire.test_commands import command
from dizwire.wire import BIG, LITTLE, WireError


class DescribeTest(unittest.TestCase):
    def test_class_definition(self):
        for order in (LITTLE, BIG):
            b = command(order, 0x10, [1, 40], b"Cls\0")
            self.assertEqual(D.describe(b, order), "qdef-class code=0x10 len=48 area=0xffffffff/0 options=1 "
                                                   "class=40:436c73")

    def test_named_bodies(self):
        # two names, the second null: slots at 52 and 56, the first name at 60, the class after it
        b = command(LITTLE, 0x11, [0, 62, 1, 0, 2, 60, 0xFFFFFFFF], b"a\0C\0")
        self.assertEqual(D.describe(b, LITTLE), "qdef-pattr code=0x11 len=64 area=0xffffffff/0 options=0 "
                                                "class=62:43 selector=1 word44=0 count=2 slot52=0x3c "
                                                "names=60:61,none")
        b = command(BIG, 0x14, [0, 56, 9, 0, 0, 0], b"C\0")
        self.assertEqual(D.describe(b, BIG), "qdef-sd code=0x14 len=64 area=0xffffffff/0 options=0 class=56:43 "
                                             "selector=9 word44=0 count=0 slot52=0x0 names=")

    def test_refusals(self):
        with self.assertRaises(WireError):  # three names counted, the command ends after one slot
            D.describe(command(LITTLE, 0x16, [0, 0xFFFFFFFF, 0, 0, 3, 0xFFFFFFFF]), LITTLE)


class ResponseTest(unittest.TestCase):
    def test_class_definition_offsets(self):
        desc = {"kind": "qdef-class", "props": 6, "class": "Cls", "class_id": 0x1234, "display": "D",
                "counts": [1, 2, 3, 4, 5, 6, 7], "mgrs": [["RMa", 1, 2], ["RMb", 3, 4]]}
        for order in (LITTLE, BIG):
            f = "<" if order == LITTLE else ">"
            b = D.response(desc, 0x10000, order)
            self.assertEqual(len(b) % 8, 0)
            self.assertEqual(struct.unpack_from(f + "I", b, 0)[0], len(b))
            self.assertEqual(struct.unpack_from(f + "I", b, 4)[0], 16)
            self.assertEqual(struct.unpack_from(f + "HH", b, 64), (0x1234, 0))
            self.assertEqual(struct.unpack_from(f + "7I", b, 80), (1, 2, 3, 4, 5, 6, 7))
            self.assertEqual(struct.unpack_from(f + "I", b, 112)[0], 2)
            self.assertEqual(struct.unpack_from(f + "II", b, 132), (3, 4))  # second manager's keys
            got = D.read(b, order)
            self.assertEqual(got["mgrs"], [[b"RMa", 1, 2], [b"RMb", 3, 4]])
            self.assertEqual((got["class"], got["description"]), (b"Cls", None))

    def test_fixed_sizes_and_cuts(self):
        for kind, size in (("qdef-pattr", 104), ("qdef-dattr", 152), ("qdef-sd", 80), ("qdef-vv", 80),
                           ("qdef-actions", 64)):
            b = D.response({"kind": kind}, 1)
            self.assertEqual(len(b), size, kind)
        b = D.response({"kind": "qdef-sd", "elements": [["e", None, None, 8, 0]], "length": 95}, 1)
        self.assertEqual((len(b), struct.unpack_from("<I", b, 0)[0], struct.unpack_from("<I", b, 72)[0]),
                         (95, 95, 1))
        b = D.response({"kind": "qdef-class", "count": 1, "length": 127}, 1)
        with self.assertRaises(WireError):
            D.read(b, LITTLE)

    def test_dattr_values(self):
        b = D.response({"kind": "qdef-dattr", "dtype": 2, "init": -1, "min": -5, "max": 9}, 1, BIG)
        self.assertEqual(struct.unpack_from(">i4xi4xi", b, 104), (-1, -5, 9))
        b = D.response({"kind": "qdef-dattr", "dtype": 8, "init": "x", "raw": {"112": "ff" * 16}}, 1)
        self.assertEqual(b[112:128], b"\xff" * 16)
        off, n = struct.unpack_from("<II", b, 104)
        area = struct.unpack_from("<I", b, 20)[0]
        self.assertEqual(b[area + off:area + off + 2], b"x\0")

    def test_actions_and_valid_values(self):
        desc = {"kind": "qdef-actions", "class_id": 0x1234,
                "actions": [{"name": "Stop", "id": 3, "varieties": [[1, 2]], "timeout": 60}]}
        for order in (LITTLE, BIG):
            f = "<" if order == LITTLE else ">"
            b = D.response(desc, 1, order)
            got = D.read(b, order)
            self.assertEqual((got["class_id"], got["actions"]), (0x1234, [{"name": b"Stop", "id": 3}]))
            vat, vcount, timeout = struct.unpack_from(f + "3I", b, 64 + 24)
            self.assertEqual((vcount, timeout), (1, 60))
            self.assertEqual(struct.unpack_from(f + "II", b, vat), (1, 2))
        b = D.response({"kind": "qdef-vv", "dtype": 3, "values": [{"low": 1, "high": 7, "label": "one"}]}, 1)
        self.assertEqual(struct.unpack_from("<I4xI4x", b, 80), (1, 7))
        self.assertEqual(struct.unpack_from("<I", b, 76)[0], 1)


if __name__ == "__main__":
    unittest.main()
