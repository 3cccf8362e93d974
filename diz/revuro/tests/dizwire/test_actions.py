"""Handle validation, define, undefine, refresh, set and action commands: hand-laid command
bytes described in both byte orders, the responses laid out as the client reads them, and
the refusals."""
import struct
import unittest

from dizwire import actions as A
from dizwire import commands as C
from dizwire.response import ErrorAttr, ErrorData
from dizwire import values as V
from dizwire.wire import BIG, LITTLE, WireError, unpack_handle
from dizwire.test_commands import command


class DescribeTest(unittest.TestCase):
    def test_validate_two_handles(self):
        for order in (LITTLE, BIG):
            h = [0x00010000 if order == BIG else 1]
            b = command(order, 0x19, [2] + h + [5, 0, 0, 0] + h + [6, 0, 0, 0])
            self.assertEqual(C.describe(b, order),
                             "validate code=0x19 len=80 area=0xffffffff/0 count=2 handles=1.5.0.0.0,1.6.0.0.0")

    def test_define_one_int32_in_its_slot(self):
        # anchor, class at 77, count 1, the record: name 72, id 3, type 2, 0, value 5
        b = command(LITTLE, 0x1A, [0xFFFFFFFF, 0, 77, 1, 72, 3, 2, 0, 5, 0], b"Size\0Cls\0")
        self.assertEqual(C.describe(b, LITTLE),
                         "define code=0x1a len=88 area=0xffffffff/0 anchor=0xffffffff/0 data=none class=77:436c73 "
                         "count=1 attrs=72:53697a65/3/2/0500000000000000/5")

    def test_action_with_input_in_the_area(self):
        # structured data of one ZT_UINT32 77: count 1, pad, {type 3, pad, 77, 0}
        sd = struct.pack("<IIII2I", 1, 0, 3, 0, 77, 0)
        b = command(LITTLE, 0x80000033, [1, 5, 0, 0, 0, 96, 0, 24, 0, 0], sd + b"go\0", area=(72, 24))
        self.assertEqual(C.describe(b, LITTLE),
                         "action code=0x80000033 len=104 area=0x48/24 handle=1.5.0.0.0 action=96:676f anchor=0x0/24 "
                         "input=[3:77] word64=0 word68=0")

    def test_class_action_52_nodes(self):
        b = command(BIG, 0x04000034, [79, 0, 0, 0, 0, 76, 0xFFFFFFFF, 0, 2, 83, 0xFFFFFFFF], b"go\0Cls\0n1\0")
        self.assertEqual(C.describe(b, BIG),
                         "class-action code=0x4000034 len=88 area=0xffffffff/0 class=79:436c73 zeros=" + "0" * 32 +
                         " action=76:676f anchor=0xffffffff/0 input=none count=2 slot68=0x53 nodes=83:6e31,none")

    def test_refusals(self):
        with self.assertRaises(WireError):  # more handles than the command holds
            C.describe(command(LITTLE, 0x19, [3, 1, 5, 0, 0, 0]), LITTLE)
        with self.assertRaises(WireError):  # an input anchor outside the area
            C.describe(command(LITTLE, 0x80000021, [1, 5, 0, 0, 0, 0xFFFFFFFF, 16, 8, 0, 0], area=(72, 8)),
                       LITTLE)


class ResponseTest(unittest.TestCase):
    def test_define_handles_at_56_and_80(self):
        b = A.define_response(0x1A, 1, (1, 42, 0, 0, 7), b"Cls", ordering=(1, 9, 0, 0, 0))
        self.assertEqual(len(b), 112)  # 104 and the class name, padded
        self.assertEqual(unpack_handle(b, 56, LITTLE), (1, 9, 0, 0, 0))
        self.assertEqual(unpack_handle(b, 80, LITTLE), (1, 42, 0, 0, 7))
        self.assertEqual(b[struct.unpack_from("<I", b, 76)[0]:][:4], b"Cls\0")

    def test_set_error_attributes_from_88(self):
        for order in (LITTLE, BIG):
            f = "<" if order == LITTLE else ">"
            b = A.set_response(0x04000020, 1, (0,) * 5, [ErrorAttr(error=ErrorData(7), name=b"Size")], b"C",
                               order=order)
            self.assertEqual(struct.unpack_from(f + "I", b, 84)[0], 1)
            self.assertEqual(struct.unpack_from(f + "I", b, 88)[0], 7)
            name = struct.unpack_from(f + "I", b, 108)[0]
            self.assertEqual(b[name:name + 5], b"Size\0")

    def test_action_results_and_node(self):
        b = A.action_response(0x04000034, 1, (0,) * 5, [[(V.INT32, 5)], None], b"Cls", b"n1")
        self.assertEqual(struct.unpack_from("<I", b, 84)[0], 2)
        self.assertEqual(struct.unpack_from("<II", b, 96), (0xFFFFFFFF, 0))  # the null result
        area = b[struct.unpack_from("<I", b, 20)[0]:]
        self.assertEqual(V.read(area, b[88:96], V.SD, LITTLE), (V.SD, [(V.INT32, 5)]))
        self.assertEqual(b[struct.unpack_from("<I", b, 80)[0]:][:3], b"n1\0")
        self.assertEqual(len(A.action_response(0x80000021, 1, (0,) * 5, [])), 96)


if __name__ == "__main__":
    unittest.main()
