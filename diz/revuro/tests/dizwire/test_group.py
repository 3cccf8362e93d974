"""The command-group message and the response group, laid out by hand in both byte
orders; decoding refuses what a receiver must refuse; Perl's unpack reads the same
header fields from what group builds."""
import shutil
import struct
import subprocess
import unittest

from dizwire import group
from dizwire.group import Command, CommandGroup, ResponseGroup
from dizwire.wire import BIG, LITTLE, WireError

# A 40-byte command: enumerate (code 9) with both string offsets absent.
ENUMERATE = Command(9, (0xFFFFFFFF, 0xFFFFFFFF), cmd_id=0x00030000)


def one_command_le() -> bytes:
    """Group of one command, message id 7, protocol 16, little-endian: header 32 bytes
    (28 + 4, no padding), total 72."""
    head = ("48000000" "10" "02" "01" "00" "50434d52" "4443" "0000" "07000000" "20000000" "01000000"
            "20000000")
    cmd = ("28000000" "09000000" "00000300" "00000000" "ffffffff" "ffffffff" "00000000" "00000000"
           "ffffffff" "ffffffff")
    return bytes.fromhex(head + cmd)


def one_command_be() -> bytes:
    head = ("00000048" "10" "01" "01" "00" "524d4350" "4344" "0000" "00000007" "00000020" "00000001"
            "00000020")
    cmd = ("00000028" "00000009" "00030000" "00000000" "ffffffff" "ffffffff" "00000000" "00000000"
           "ffffffff" "ffffffff")
    return bytes.fromhex(head + cmd)


class HeaderTest(unittest.TestCase):
    def test_header_sizes(self):
        self.assertEqual([group.header_size(n) for n in (1, 2, 3, 4, 5)], [32, 40, 40, 48, 48])

    def test_one_command_in_both_orders(self):
        g = CommandGroup(16, 0, 7, [ENUMERATE])
        self.assertEqual(g.encode(LITTLE), one_command_le())
        self.assertEqual(g.encode(BIG), one_command_be())
        for raw, order in ((one_command_le(), LITTLE), (one_command_be(), BIG)):
            back, o = CommandGroup.decode(raw)
            self.assertEqual(o, order)
            self.assertEqual((back.version, back.flags, back.msg_id), (16, 0, 7))
            self.assertEqual(len(back.commands), 1)
            self.assertEqual(back.commands[0].code, 9)
            self.assertEqual(back.commands[0].cmd_id, 0x30000)

    def test_two_commands_pad_the_header(self):
        # 48 and 64 bytes: header 40 (36 rounded up, bytes 36 to 39 zero), offsets 40 and 88.
        a = Command(9, (40, 0xFFFFFFFF), b"abcd\0", cmd_id=0)
        b = Command(9, (40, 48), b"0123456789\0" + b"klmnopqrstuv\0", cmd_id=1, word7=0xFFFFFFFF)
        self.assertEqual((a.length(), b.length()), (48, 64))
        for order in (LITTLE, BIG):
            raw = CommandGroup(17, group.STOP_ON_ERROR | group.ORDERED, 0, [a, b]).encode(order)
            f = "<" if order == LITTLE else ">"
            self.assertEqual(len(raw), 152)
            self.assertEqual(struct.unpack_from(f + "IBBBBIHHIIIII", raw, 0),
                             (152, 17, 2 if order == LITTLE else 1, 1, 0, 0x524D4350, 0x4344, 5, 0, 40, 2, 40, 88))
            self.assertEqual(raw[36:40], bytes(4))
            self.assertEqual(struct.unpack_from(f + "I", raw, 88 + 28)[0], 0xFFFFFFFF)

    def test_refused(self):
        good = one_command_le()
        CommandGroup.decode(good)
        cases = {
            "cut": good[:-8],
            "total length": struct.pack("<I", 80) + good[4:],
            "byte order 3": good[:5] + b"\x03" + good[6:],
            "protocol type": good[:6] + b"\x02" + good[7:],
            "magic": good[:8] + b"\0\0\0\0" + good[12:],
            "kind of a response group": good[:12] + struct.pack("<H", 0x5253) + good[14:],
            "count 0": good[:24] + bytes(4) + good[28:],
            "header size": good[:20] + struct.pack("<I", 40) + good[24:],
            "padding": good[:28 + 4] + b"\1\0\0\0" + good[36:],
            "offset": good[:28] + struct.pack("<I", 24) + good[32:],
            "command length": good[:32] + struct.pack("<I", 44) + good[36:],
        }
        for name, raw in cases.items():
            with self.subTest(name), self.assertRaises(WireError):
                CommandGroup.decode(raw)


class ResponseGroupTest(unittest.TestCase):
    def response(self, n: int, order: str) -> bytes:
        f = "<" if order == LITTLE else ">"
        return struct.pack(f + "8I", n, 9, 0x10002, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0) + bytes(n - 32)

    def test_two_responses(self):
        for order in (LITTLE, BIG):
            f = "<" if order == LITTLE else ">"
            rg = ResponseGroup(16, 0, 0x20001, [self.response(56, order), self.response(64, order)])
            raw = rg.encode(order)
            self.assertEqual(struct.unpack_from(f + "IBBBBIHHIIIII", raw, 0),
                             (160, 16, 2 if order == LITTLE else 1, 1, 0, 0x524D4350, 0x5253, 0, 0x20001, 40, 2, 40, 96))
            back, o = ResponseGroup.decode(raw)
            self.assertEqual((o, [len(r) for r in back.responses]), (order, [56, 64]))

    def test_refused(self):
        raw = bytearray(ResponseGroup(16, 0, 1, [self.response(56, LITTLE)]).encode(LITTLE))
        short = bytearray(raw)
        struct.pack_into("<I", short, 32, 48)  # the response's own length disagrees
        under = bytearray(raw)
        struct.pack_into("<I", under, 20, 28)  # header size below 32
        for name, b in (("response length", short), ("header size", under), ("cut", raw[:-1])):
            with self.subTest(name), self.assertRaises(WireError):
                ResponseGroup.decode(bytes(b))


@unittest.skipUnless(shutil.which("perl"), "no perl")
class PerlTest(unittest.TestCase):
    """Perl's unpack, V/v for little-endian and N/n for big-endian, reads the header and
    the command header of what group builds."""

    def test_perl_reads_the_headers(self):
        a = Command(0x48000003, (1, 2, 3), b"xyz\0", cmd_id=0x00050002, reg_id=0x00050001, data_offset=48,
                    data_length=8, word7=0xFFFFFFFF)
        for order, w, h in ((LITTLE, "V", "v"), (BIG, "N", "n")):
            raw = CommandGroup(17, 3, 0xFFFFFFFE, [a]).encode(order)
            code = f'$_ = do {{ local $/; <STDIN> }}; print join(",", unpack("{w} C4 {w} {h} {h} {w}4 {w}8 {w}3 Z*", $_))'
            out = subprocess.run(["perl", "-e", code], input=raw, capture_output=True, check=True).stdout
            self.assertEqual(out.decode(), ",".join(str(x) for x in (
                32 + 48, 17, 2 if order == LITTLE else 1, 1, 0, 0x524D4350, 0x4344, 3, 0xFFFFFFFE, 32, 1, 32,
                48, 0x48000003, 0x00050002, 0, 0x00050001, 48, 8, 0xFFFFFFFF, 1, 2, 3)) + ",xyz")


if __name__ == "__main__":
    unittest.main()
