"""The session commands laid out by hand in both byte orders, the locale block's offsets
counted by hand, and an answer read back, its data checked against its length."""
import struct
import unittest

from dizwire import session as S
from dizwire.group import CommandGroup
from dizwire.response import ErrorData, Response
from dizwire.wire import BIG, LITTLE, NONE32, WireError


class LocaleTest(unittest.TestCase):
    def test_offsets_and_padding(self):
        # 36-byte header, then "C\0" six times (collate at 36 .. time at 46), "." at 48:
        # 50 bytes, padded to 56.
        b = S.locale_block()
        self.assertEqual(len(b), 56)
        self.assertEqual(struct.unpack_from("<IB3x7I", b, 0), (56, 0, 36, 38, 40, 42, 44, 46, 48))
        self.assertEqual(b[36:50], b"C\0" * 6 + b".\0")
        named = S.locale_block({"messages": "de_DE.UTF-8"}, order=BIG)
        self.assertEqual(struct.unpack_from(">I", named, 0)[0], 64)  # 50 + 10, padded
        self.assertEqual(struct.unpack_from(">I", named, 16)[0], 40)
        self.assertEqual(named[40:52], b"de_DE.UTF-8\0")


class CommandTest(unittest.TestCase):
    def test_start_session_little_endian(self):
        c = S.start_session(LITTLE, methods=b"\x81\x01\0\0\0\x01", pid=7, seconds=9, usec=3, cmd_id=0)
        raw = c.encode(LITTLE)
        # 96 + locale 56 + methods 6 + "[]\0" 3 = 161, padded to 168.
        self.assertEqual(len(raw), 168)
        words = struct.unpack_from("<8I", raw, 0)
        self.assertEqual(words, (168, 1, 0, 0, NONE32, NONE32, 0, 0))
        self.assertEqual(struct.unpack_from("<IIIIqqII", raw, 32), (96, 56, 152, 6, 7, 9, 3, 158))
        self.assertEqual(struct.unpack_from("<6I", raw, 72), (0xFFFF, 16, 0xFFFF, 0, 0, 0))
        self.assertEqual(raw[158:161], b"[]\0")

    def test_negotiation_flag_and_big_endian(self):
        raw = S.start_session(BIG, negotiate=True, options=2).encode(BIG)
        self.assertEqual(struct.unpack_from(">I", raw, 12)[0], 4)
        self.assertEqual(struct.unpack_from(">I", raw, 40)[0], NONE32)
        self.assertEqual(struct.unpack_from(">I", raw, 88)[0], 2)
        self.assertEqual(struct.unpack_from(">q", raw, 48)[0], 4242)

    def test_session_info_has_zero_locale_and_methods(self):
        raw = S.session_info(LITTLE, options=16).encode(LITTLE)
        self.assertEqual(struct.unpack_from("<5I", raw, 28), (0, 0, 0, 0, 0))
        self.assertEqual(struct.unpack_from("<I", raw, 4)[0], 46)
        self.assertEqual(struct.unpack_from("<I", raw, 68)[0], 96)

    def test_negotiate_and_pieces(self):
        raw = S.negotiate((16, 17), LITTLE).encode(LITTLE)
        self.assertEqual(struct.unpack_from("<5I", raw, 32), (52, 56, 2, 16, 17))
        self.assertEqual(len(raw), 112)
        tok = S.piece(S.AUTHENTICATE, b"TM1:x", BIG).encode(BIG)
        self.assertEqual(struct.unpack_from(">II", tok, 32), (40, 5))
        self.assertEqual(tok[40:45], b"TM1:x")
        none = S.piece(S.AUTHENTICATE, None).encode(LITTLE)
        self.assertEqual(struct.unpack_from("<II", none, 32), (NONE32, 0))

    def test_overrides_write_over_the_layout(self):
        raw = S.start_session(LITTLE, overrides={68: 0x10000}).encode(LITTLE)
        self.assertEqual(struct.unpack_from("<I", raw, 68)[0], 0x10000)
        g = CommandGroup(16, 0, 0, [S.start_session(LITTLE)]).encode(LITTLE)
        self.assertEqual(CommandGroup.decode(g)[0].commands[0].code, 1)


class AnswerTest(unittest.TestCase):
    def test_data_and_error(self):
        r = Response(order=LITTLE, code=2, cmd_id=5, flags=0, fixed=64)
        at = r.add(b"TS1", 8)
        r.put(56, "II", at, 3)
        a = S.Answer.read(r.encode(), LITTLE)
        self.assertEqual((a.code, a.cmd_id, a.flags, a.data, a.word28), (2, 5, 0, b"TS1", 0))
        e = Response(order=BIG, code=44, cmd_id=1, fixed=64)
        ErrorData(0x20001).place(e, 32)
        e.put(56, "II", 0, 0)
        a = S.Answer.read(e.encode(), BIG)
        self.assertEqual((a.error.number, a.word60, a.data), (0x20001, 0, None))

    def test_data_outside_is_refused(self):
        r = Response(order=LITTLE, code=1, fixed=64)
        r.put(56, "II", 64, 9)
        with self.assertRaises(WireError):
            S.Answer.read(r.encode(), LITTLE)


if __name__ == "__main__":
    unittest.main()
