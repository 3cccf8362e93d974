"""Hand-computed bytes of the group broadcast message head and payloads, in both orders."""
import unittest

from gswire import pb


class HeadTest(unittest.TestCase):
    def test_little_endian(self):
        h = pb.Head(1, 7, 3, 1, 0x1234, 0xFFFE, pb.LITTLE | pb.ACK_REQUIRED, pb.MG_BCAST, 9, 10)
        self.assertEqual(h.encode().hex(), "0100" "0700" "0300" "0100" "3412" "feff" "84" "02" "09" "0a")
        self.assertEqual(pb.Head.decode(h.encode()), h)
        self.assertEqual(h.describe(), "D=1.7 G=3.1 HWM=4660 LWM=65534 type-4 MG-BCAST DRL=10 MGMsgType=9")

    def test_big_endian_sender(self):
        raw = bytes.fromhex("0001" "0007" "0003" "0001" "1234" "ffff" "04" "03" "00" "04")
        h = pb.Head.decode(raw)
        self.assertEqual((h.domain_node, h.seq, h.lwm, h.ack, h.order), (1, 0x1234, pb.NIL, pb.ACK_REQUIRED, pb.BIG))
        self.assertEqual(h.encode(), raw)
        self.assertIn("LWM=Nil type-4 BigEndian SUPP-BCAST DRL=4", h.describe())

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
        self.assertEqual(n[16:20].hex(), "00000002")  # the refused message's order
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


if __name__ == "__main__":
    unittest.main()
