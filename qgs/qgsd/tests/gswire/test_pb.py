"""Hand-computed bytes of the group broadcast message head and payloads: little-endian
whatever the head's byte-order mark says."""
import unittest

from gswire import pb


class HeadTest(unittest.TestCase):
    def test_little_endian(self):
        h = pb.Head(1, 7, 3, 1, 0x1234, 0xFFFE, pb.LITTLE | pb.ACK_REQUIRED, pb.MG_BCAST, 9, 10)
        self.assertEqual(h.encode().hex(), "0100" "0700" "0300" "0100" "3412" "feff" "84" "02" "09" "0a")
        self.assertEqual(pb.Head.decode(h.encode()), h)
        self.assertEqual(h.describe(), "D=1.7 G=3.1 HWM=4660 LWM=65534 type-4 MG-BCAST DRL=10 MGMsgType=9")

    def test_a_big_endian_mark_converts_nothing(self):
        # A GIME as a peer sends it after its reliable-messaging header, marked
        # big-endian: domain 256.256, group 512.Nil, number 1280, list [256].
        raw = bytes.fromhex("8801220003000100000000000000000000010001" "0002ffff000500000301090a0001")[16:]
        m = pb.Message.decode(raw)
        h = m.head
        self.assertEqual((h.domain_node, h.domain_inc, h.group_num, h.group_inc, h.seq, h.lwm, h.ack, h.order),
                         (256, 256, 512, pb.NIL, 1280, 0, pb.NO_ACK, pb.BIG))
        self.assertEqual(m.numbers(), [256])
        self.assertEqual(h.encode(), raw[:16])
        self.assertIn("D=256.256 G=512.Nil HWM=1280 LWM=0 type-3 BigEndian GIME DRL=10", m.describe())

    def test_short(self):
        with self.assertRaises(pb.WireError):
            pb.Head.decode(b"\x80" * 15)
        with self.assertRaises(pb.WireError):
            pb.Message.decode(bytes(16 + 10225))


class PayloadTest(unittest.TestCase):
    def test_ack_of_a_broadcast(self):
        b = pb.Head(1, 7, 3, 1, 5, 4, 0x84, pb.MG_BCAST, 33, 10)
        self.assertEqual(pb.ack_of(b).hex(), "0100" "0700" "0300" "0100" "0500" "0400" "80" "00" "21" "0a")

    def test_nack_repeats_the_head(self):
        refused = bytes.fromhex("0001" "0007" "0003" "0001" "0009" "0008" "04" "02" "21" "06")
        n = pb.nack_of(refused, 2, level=10)
        self.assertEqual(len(n), 36)
        self.assertEqual(n[:16].hex(), "0001" "0007" "0003" "0001" "0009" "0008" "04" "06" "21" "0a")
        self.assertEqual(n[16:20].hex(), "02000000")  # ours, whatever the refused one's mark
        self.assertEqual(n[20:34], refused[:14])
        m = pb.Message.decode(n)
        self.assertEqual(m.nack(), (2, refused[:14]))
        self.assertIn("NACK DRL=10(UnknownGroup) plLen=20", m.describe())

    def test_sequence_lists(self):
        h = pb.Head(1, 7, 3, 1, 12, 10, pb.LITTLE | pb.NO_ACK, pb.ARQ)
        raw = pb.sequence_list(h, [65534, 0, 1])
        self.assertEqual(raw[16:].hex(), "feff" "0000" "0100")
        self.assertEqual(pb.Message.decode(raw).numbers(), [65534, 0, 1])
        self.assertEqual(len(pb.sequence_list(h, [])), 16)
        with self.assertRaises(pb.WireError):
            pb.Message.decode(raw[:-1]).numbers()


class BuildTest(unittest.TestCase):
    # (what, head, build's arguments, payload hex after the 16 head bytes, why)
    CASES = [
        ("GIME marked big-endian", pb.Head(1, 1, 2, 1, 7, 5, pb.BIG | pb.NO_ACK, pb.GIME), dict(numbers=[8, 0x1234]),
         "0800" "3412", "the list little-endian all the same: the mark converts nothing"),
        ("empty RECOVER", pb.Head(1, 1, 2, 1, 7, 5, pb.LITTLE | pb.NO_ACK, pb.RECOVER), dict(numbers=[]), "",
         "a report of nothing is the bare head"),
        ("SOLICIT-RECOVER", pb.Head(1, 1, 2, 1, 7, 5, pb.LITTLE | pb.NO_ACK, pb.SOLICIT_RECOVER), {}, "",
         "no body"),
        ("NACK ImAPotatoe", pb.Head(3, 1, 3, 1, 9, 8, pb.LITTLE, pb.NACK, 9, 10),
         dict(reason=7, refused=pb.Head(3, 1, 3, 1, 9, 8, pb.LITTLE | pb.ACK_REQUIRED, pb.MG_BCAST).encode()),
         "07000000" "0300" "0100" "0300" "0100" "0900" "0800" "84" "02" "0000",
         "the refused head as it came, its flag and type kept"),
        ("type 12, 3 bytes", pb.Head(1, 1, 2, 1, 1, 0, pb.LITTLE | pb.NO_ACK, 12, 0, 11), dict(payload=b"abc"),
         "616263", "a type and level no daemon knows go out as given"),
    ]

    def test_table(self):
        for what, head, kw, body, why in self.CASES:
            with self.subTest(what, why=why):
                raw = pb.build(head, **kw)
                self.assertEqual(raw[:12], head.encode()[:12])
                self.assertEqual(raw[12], head.flag)
                self.assertEqual(raw[16:].hex(), body)
                m = pb.Message.decode(raw)
                self.assertEqual(m.head, head._replace(mg_type=m.head.mg_type) if head.type == pb.NACK else head)
                if head.type in pb.SEQUENCE_LISTS:
                    self.assertEqual(m.numbers(), kw.get("numbers", []))

    def test_round_trip_of_every_type_and_order(self):
        for kind in range(13):
            for flag in (pb.LITTLE | pb.NO_ACK, pb.BIG | pb.ACK_REQUIRED, 0x40 | pb.NACKABLE):
                h = pb.Head(0xFFFF, pb.NIL, 0, 0xFFFE, 65534, pb.NIL, flag, kind, 255, 0)
                m = pb.Message(h, bytes(range(6)))
                with self.subTest(kind=kind, flag=flag):
                    self.assertEqual(pb.Message.decode(m.encode()), m)
                    self.assertIn(pb.TYPE_NAMES[kind] if kind < 12 else "MessageType=12", m.describe())

    def test_names(self):
        self.assertEqual([pb.type_number(n) for n in ("MG-BCAST", "gime", "12", "0x0b")], [2, 1, 12, 11])
        self.assertEqual([pb.nack_reason(n) for n in ("ImAPotatoe", "kPBImBacklevel", "ImBacklevel", "3")],
                         [7, 8, 8, 3])
        self.assertEqual([pb.node_id(t) for t in ("1.1", "3", "65535.65535")], [(1, 1), (3, 1), (0xFFFF, 0xFFFF)])
        for bad in (lambda: pb.type_number("256"), lambda: pb.type_number("BCAST"), lambda: pb.node_id("1.65536"),
                    lambda: pb.node_id("x.1"), lambda: pb.nack_reason("Potato")):
            with self.assertRaises(pb.WireError):
                bad()


if __name__ == "__main__":
    unittest.main()
