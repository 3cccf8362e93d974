"""Responses, error data, arguments, sub-records and values: hand-laid bytes in both byte
orders read back, what response builds read back equal, refusals of what the client must
refuse, and Perl's unpack as a second reader of the error data and the arguments."""
import shutil
import struct
import subprocess
import unittest

from dizwire import response as R
from dizwire import values as V
from dizwire.response import Arg, ErrorData, Response
from dizwire.wire import BIG, LITTLE, NONE32, WireError


def error_response(order: str) -> bytes:
    r = Response(order, code=9, cmd_id=0x10000)
    ErrorData(0x30044, b"FFDC1", b"%1$s failed: %2$d", [Arg(R.CHAR_STR, b"node7"), Arg(R.INT, -2)]).place(r, 32)
    return r.encode()


class ErrorDataTest(unittest.TestCase):
    def test_hand_laid_little_endian(self):
        # Strings from 56: "FFDC1\0" at 56, the format at 62 (18 bytes), the arguments at 80
        # (8-aligned), "node7\0" at 112; 120 bytes in all.
        raw = error_response(LITTLE)
        self.assertEqual(len(raw), 120)
        self.assertEqual(raw[:32].hex(), "78000000" "09000000" "00000100" "01000000" "ffffffff" "ffffffff"
                                         "00000000" "00000000")
        self.assertEqual(raw[32:52].hex(), "44000300" "38000000" "3e000000" "50000000" "02000000")
        self.assertEqual(raw[80:112].hex(), "05000000" "00000000" "70000000" "00000000"
                                            "00000000" "00000000" "feffffff" "00000000")
        self.assertEqual(raw[56:62], b"FFDC1\0")
        self.assertEqual(raw[112:118], b"node7\0")

    def test_both_orders_read_the_same(self):
        for order in (LITTLE, BIG):
            e = ErrorData.read(error_response(order), 32, order)
            self.assertEqual((e.number, e.ffdc, e.message), (0x30044, b"FFDC1", b"%1$s failed: %2$d"))
            self.assertEqual([(a.type, a.value) for a in e.args], [(R.CHAR_STR, b"node7"), (R.INT, -2)])
        be = error_response(BIG)
        self.assertEqual(be[32:52].hex(), "00030044" "00000038" "0000003e" "00000050" "00000002")

    def test_every_argument_type(self):
        args = [Arg(R.INT, -7), Arg(R.LONG, -8), Arg(R.LONG_LONG, -(1 << 40)), Arg(R.DOUBLE, 0x400921FB54442D18),
                Arg(R.CHAR_STR, b""), Arg(R.VOID_PTR, 0xDEADBEEF)]
        for order in (LITTLE, BIG):
            r = Response(order)
            ErrorData(1, None, b"m", args).place(r, 32)
            e = ErrorData.read(r.encode(), 32, order)
            self.assertEqual([(a.type, a.value) for a in e.args], [(a.type, a.value) for a in args])

    def test_number_zero_reads_nothing_else(self):
        r = Response()
        ErrorData(0, b"x", b"y", [Arg(R.RESERVED)]).place(r, 32)
        self.assertEqual(ErrorData.read(r.encode(), 32, LITTLE), ErrorData(0))

    def test_refused(self):
        def laid(**kw) -> bytes:
            r = Response(fixed=120)
            ErrorData(5, message=b"text", **kw).place(r, 32)
            return r.encode()

        cases = {
            # 16 x 0x10000001 wraps to 16 in 32 bits: 60 + 16 would fit in 120 bytes.
            "a count that wraps a 32-bit product": laid(args_at=60, args_count=0x10000001),
            "arguments without an offset": laid(args_at=NONE32, args_count=1),
            "a reserved argument": laid(args=[Arg(R.RESERVED)]),
            "an argument type above 6": laid(args=[Arg(7)]),
            "a null string argument": laid(args=[Arg(R.CHAR_STR, None, at=NONE32)]),
            "a message offset past the end": laid(message_at=200),
        }
        unterminated = bytearray(laid())
        unterminated[-8:] = b"ABCDEFGH"
        struct.pack_into("<I", unterminated, 40, len(unterminated) - 8)
        cases["a message that runs off the end"] = bytes(unterminated)
        for name, raw in cases.items():
            with self.subTest(name), self.assertRaises(WireError):
                ErrorData.read(raw, 32, LITTLE)


class RecordsTest(unittest.TestCase):
    def test_field_definitions_hand_laid(self):
        r = Response(fixed=56)
        at = R.place_array(r, [R.SbsField(name=b"f", display=None, description=b"d", ftype=0,
                                          minimum=(V.INT32, -5), maximum=(V.INT32, 9), serial=3)])
        raw = r.encode()
        self.assertEqual(at, 56)
        self.assertEqual(raw[56:96].hex(), "60000000" "ffffffff" "62000000" "00000000"
                                           "fbffffff" "00000000" "09000000" "00000000" "03" + "00" * 7)
        self.assertEqual(raw[96:100], b"f\0d\0")

    def test_every_record_both_orders(self):
        recs = {
            R.Attribute: [R.Attribute(name=b"Name", ident=3, dtype=V.CHAR, value=(V.CHAR, b"host1")),
                          R.Attribute(name=None, ident=4, dtype=V.UINT64, value=(V.UINT64, 1 << 63))],
            R.RsrcMgr: [R.RsrcMgr(name=b"RMa", first=1, last=2), R.RsrcMgr(name=b"RMb", first=3, last=0xFFFFFFFF)],
            R.SdElement: [R.SdElement(name=b"e", display=b"E", description=None, dtype=V.SD, index=2)],
            R.ValidValue: [R.ValidValue(low=(V.UINT32, 1), high=(V.UINT32, 9), label=b"one", index=0, dtype=0)],
            R.Action: [R.Action(props=2, name=b"a", display=b"A", description=b"desc", prompt=None, ident=7,
                                varieties=((1, 2), (5, 5)), timeout=60, perms=3)],
            R.ErrorInjection: [R.ErrorInjection(props=1, name=b"i", display=None, description=b"x", ident=9,
                                                varieties=((0, 0),), perms=1)],
            R.ErrorAttr: [R.ErrorAttr(error=ErrorData(3, None, b"bad"), name=b"Attr"),
                          R.ErrorAttr(error=ErrorData(0), name=None)],
            R.CtrlLogEntry: [R.CtrlLogEntry(error=ErrorData(2, b"id", None, [Arg(R.INT, 1)]), etype=4,
                                            timestamp=1700000000)],
        }
        for cls, items in recs.items():
            for order in (LITTLE, BIG):
                r = Response(order)
                at = R.place_array(r, items)
                raw = r.encode()
                back = R.read_array(cls, raw, at, len(items), order)
                for want, got in zip(items, back):
                    for kind, name in cls.LAYOUT:
                        if name is None:
                            continue
                        w, g = getattr(want, name), getattr(got, name)
                        if kind == "slot":
                            g = R.read_value(raw, g, w[0], order)
                        if kind == "varieties":
                            w = tuple(tuple(p) for p in w)
                        self.assertEqual(w, g, f"{cls.__name__}.{name} in {order}")

    def test_sizes(self):
        self.assertEqual([c.size() for c in (R.Attribute, R.RsrcMgr, R.SbsField, R.SdElement, R.ValidValue, R.Action,
                                             R.ErrorInjection, R.ErrorAttr, R.CtrlLogEntry)],
                         [24, 12, 40, 20, 32, 40, 32, 24, 32])

    def test_structured_data_list(self):
        sd = [(V.INT32, -1), (V.CHAR, b"text"), (V.HANDLE, (1, 2, 3, 4, 5))]
        for order in (LITTLE, BIG):
            r = Response(order)
            at = R.place_sd_list(r, [sd, None])
            raw = r.encode()
            f = "<" if order == LITTLE else ">"
            slots = [raw[at:at + 8], raw[at + 8:at + 16]]
            self.assertEqual(struct.unpack(f + "II", slots[1]), (NONE32, 0))
            self.assertEqual(R.read_value(raw, slots[0], V.SD, order), (V.SD, sd))
            self.assertEqual(R.read_value(raw, slots[1], V.SD, order), (V.SD, None))

    def test_value_layout_hand_laid(self):
        # A string in the area: its data padded to 8, the anchor {offset 0, length 8}.
        r = Response()
        s = r.value((V.CHAR, b"abc"))
        raw = r.encode()
        self.assertEqual(s.hex(), "00000000" "08000000")
        self.assertEqual(raw[20:28].hex(), "38000000" "08000000")
        self.assertEqual(raw[56:64], b"abc\0\0\0\0\0")

    def test_refused(self):
        r = Response()
        at = R.place_array(r, [R.RsrcMgr(name=b"x")])
        raw = r.encode()
        with self.assertRaises(WireError):
            R.read_array(R.RsrcMgr, raw, at, 0x15555556, LITTLE)  # 12 x count wraps in 32 bits
        with self.assertRaises(WireError):
            R.read_array(R.RsrcMgr, raw, NONE32, 1, LITTLE)
        bad = bytearray(raw)
        struct.pack_into("<I", bad, at, len(raw) + 4)
        with self.assertRaises(WireError):
            R.read_array(R.RsrcMgr, bytes(bad), at, 1, LITTLE)


@unittest.skipUnless(shutil.which("perl"), "no perl")
class PerlTest(unittest.TestCase):
    """Perl's unpack reads the error data and both arguments of error_response."""

    def test_perl_reads_error_data(self):
        for order, w, l in ((LITTLE, "V", "l<"), (BIG, "N", "l>")):
            code = (f'$_ = do {{ local $/; <STDIN> }}; my @e = unpack("x32 {w}5", $_); '
                    f'my @a = unpack("x$e[3] {w} x4 {w} x4 {w} x4 {l}", $_); '
                    f'print join(",", @e, @a, unpack("x$e[1] Z*", $_), unpack("x$a[1] Z*", $_))')
            out = subprocess.run(["perl", "-e", code], input=error_response(order), capture_output=True,
                                 check=True).stdout.decode()
            self.assertEqual(out, "196676,56,62,80,2,5,112,0,-2,FFDC1,node7")


if __name__ == "__main__":
    unittest.main()
