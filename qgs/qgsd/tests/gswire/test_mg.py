"""Hand-computed bytes of the meta-group messages, read back and refused where a receiver
must refuse them; Perl's unpack("v*") as a second reader of the payloads."""
import shutil
import subprocess
import unittest

from gswire import mg, pb


def head(group=3, inc=1, level=10, flag=pb.LITTLE):
    return pb.Head(1, 1, group, inc, 0, 0, flag, 0, 0, level)


class LayoutTest(unittest.TestCase):
    # (what, type, head, payload builder, payload hex, why)
    CASES = [
        ("insert P1, old 3 1, new 4 5", mg.INSERT_P1, head(3), lambda: mg.p1_payload([3, 1], [4, 5]),
         "0200" "0200" "0300" "0100" "0400" "0500", "the leader's list order stays, the new nodes ascend"),
        ("insert P1 in group 0, incarnations 7 9", mg.INSERT_P1, head(0), lambda: mg.p1_payload([3, 1], [4, 5], [7, 9]),
         "0200" "0200" "0300" "0100" "0400" "0500" "0700" "0900", "group 0 alone carries the incarnations"),
        ("insert P1 with no new node", mg.INSERT_P1, head(3), lambda: mg.p1_payload([3, 1, 2], []),
         "0300" "0000" "0300" "0100" "0200", "N = 0 is still a message of 4 + 2M bytes"),
        ("delete by leader 1 of 2 and 6", mg.DELETE, head(3), lambda: mg.delete_payload(1, [2, 6]),
         "0100" "0200" "0200" "0600", "the reasons are not sent"),
        ("leader 1 leaving, 3 next", mg.DELETE, head(3), lambda: mg.delete_payload(3, [1]),
         "0300" "0100" "0100", "offset 0 names the leader after the delete"),
        ("takeover P2", mg.TAKEOVER_P2, head(0), lambda: mg.delete_payload(2, [1]),
         "0200" "0100" "0100", "the delete layout under type 9"),
        ("empty group dump", mg.GROUP_DUMP, head(0), lambda: mg.dump_payload([], sender=(1, 1)),
         "53000000" "0100" "0100" "00000000" "0000", "14 bytes: the name server's 8, 4 unused, the count"),
    ]

    def test_table(self):
        for what, t, h, payload, body, why in self.CASES:
            with self.subTest(what, why=why):
                raw = mg.build(t, payload(), h)
                self.assertEqual(raw[:13], h.encode()[:13])
                self.assertEqual((raw[13], raw[14], raw[15]), (pb.MG_BCAST, t, 10))
                self.assertEqual(raw[16:].hex(), body)
                m = mg.decode(raw)
                self.assertEqual((m.type, m.payload), (t, raw[16:]))

    def test_p1_fields_and_incarnation(self):
        raw = mg.build(mg.INSERT_P1, mg.p1_payload([3, 1], [4, 5], [7, 9]), head(0))
        m = mg.decode(raw)
        self.assertEqual((m.old, m.new, m.incarnations), ([3, 1], [4, 5], [7, 9]))
        self.assertEqual([mg.my_incarnation(raw, n) for n in (5, 4, 6, 3)], [9, 7, None, None])
        self.assertEqual(m.describe(), "MG-BCAST (1):MGLayer::kInsertBcastP1 G=0.1 DRL=10 Old: 3 1. New: 4 5. Inc: 7 9"
                         " plLen=16")
        # The same bytes outside group 0 are 4 bytes too long for their counts.
        with self.assertRaisesRegex(pb.WireError, "M=2 N=2 give 12"):
            mg.decode(mg.build(mg.INSERT_P1, raw[16:], head(3)))

    def test_sizes(self):
        self.assertEqual([mg.p1_size(3, 2, 2), mg.p1_size(0, 2, 2), mg.delete_size(2), mg.dump_size(0),
                          mg.dump_size(2)], [12, 16, 8, 14, 62])
        self.assertEqual(mg.p1_size(1, 0x7FFF, 1), 4)  # 16 bits, as the daemon computes them: 4 + 0x10000

    def test_without_payload(self):
        for t in mg.WITHOUT_PAYLOAD:
            with self.subTest(mg.NAMES[t]):
                raw = mg.build(t, b"", head(5, 2, level=4))
                self.assertEqual(len(raw), 16)
                self.assertEqual((raw[13], raw[14], raw[15]), (mg.PB_TYPE[t], t, 4))
                self.assertEqual(mg.decode(raw).type, t)
        self.assertEqual([mg.PB_TYPE[t] for t in (0, 5, 6, 8)], [pb.MG_MSG] * 4)
        self.assertEqual([mg.PB_TYPE[t] for t in (1, 2, 3, 4, 9)], [pb.MG_BCAST] * 5)


class RecordTest(unittest.TestCase):
    def test_sixteen_characters(self):
        r = mg.Record(7, 2, b"abcdefghijklmnop", 1, 0x0102)
        raw = r.encode()
        self.assertEqual(raw.hex(), "0700" "0200" + b"abcdefghijklmnop".hex() + "00" "01" "0201")
        self.assertEqual((len(raw), raw[20], raw[21], raw[22]), (24, 0, 1, 2))
        self.assertEqual(mg.Record.decode(raw), r)

    def test_dump_of_two(self):
        records = [mg.Record(7, 2, b"g1", 1, 5), mg.Record(3, 1, b"", 0, 0xFFFF)]
        raw = mg.build(mg.GROUP_DUMP, mg.dump_payload(records, sender=(2, 9)), head(0))
        self.assertEqual(raw[16:30].hex(), "53000000" "0200" "0900" "00000000" "0200")
        self.assertEqual(raw[30:54].hex(), "0700" "0200" + "6731" + "00" * 15 + "01" "0500")
        m = mg.decode(raw)
        self.assertEqual((m.dump_kind, m.sender, m.records), (83, (2, 9), records))

    def test_refused(self):
        with self.assertRaisesRegex(pb.WireError, "no NUL"):
            mg.Record.decode(b"\1\0\1\0" + b"x" * 17 + b"\0\0\0")
        with self.assertRaises(pb.WireError):
            mg.Record(1, 1, b"seventeen-chars!!").encode()


class RefusalTest(unittest.TestCase):
    # (what, type, group, payload hex, the refusal, why)
    CASES = [
        ("new nodes 5 then 4", mg.INSERT_P1, 3, "0200" "0200" "0300" "0100" "0500" "0400", "not sorted:5,4",
         "strictly ascending"),
        ("new nodes 4 then 4", mg.INSERT_P1, 3, "0200" "0200" "0300" "0100" "0400" "0400", "not sorted:4,4",
         "a node inserted twice"),
        ("counts pass the length", mg.INSERT_P1, 3, "0300" "0200" "0100", "M=3 N=2 give 14", "read inside the payload"),
        ("counts need 4 bytes", mg.INSERT_P1, 3, "0100", "need 4", "no counts at all"),
        ("node 5000", mg.INSERT_P1, 3, "0100" "0100" "0100" "8813", "node 5000", "past the node table"),
        ("huge M", mg.INSERT_P1, 3, "ffff" "ffff", "M=65535", "no arithmetic wraps"),
        ("delete count 3 in 8 bytes", mg.DELETE, 3, "0100" "0300" "0200" "0600", "N=3 gives 10", "the count lies"),
        ("delete of 6 then 2", mg.DELETE, 3, "0100" "0200" "0600" "0200", "not ascending", "deletes ascend"),
        ("dump with R 1 and no record", mg.GROUP_DUMP, 0, "53000000" "0100" "0100" "00000000" "0100", "R=1 gives 38",
         "a record counted, not sent"),
        ("commit with a payload", mg.INSERT_COMMIT, 3, "00", "none expected", "types without payload are bare"),
        ("type 10", 10, 3, "", "EMGMessageType\\(10\\):Undefined", "past the last type"),
    ]

    def test_table(self):
        for what, t, group, body, refusal, why in self.CASES:
            with self.subTest(what, why=why):
                with self.assertRaisesRegex(pb.WireError, refusal):
                    mg.decode(mg.build(t, bytes.fromhex(body), head(group)))

    def test_p1_as_a_message_to_one_node(self):
        raw = mg.build(mg.INSERT_P1, mg.p1_payload([1], [2]), head(3), pb_type=pb.MG_MSG)
        with self.assertRaisesRegex(pb.WireError, "byte 13 is 4"):
            mg.decode(raw)

    def test_members_in_any_order(self):
        self.assertEqual(mg.decode(mg.build(mg.INSERT_P1, mg.p1_payload([3, 1, 2], [4]), head(3))).old, [3, 1, 2])

    def test_a_big_endian_mark_converts_nothing(self):
        raw = mg.build(mg.DELETE, mg.delete_payload(1, [2]), head(3, flag=pb.BIG))
        self.assertEqual(raw[16:].hex(), "0100" "0100" "0200")
        self.assertEqual(mg.decode(raw).deleted, [2])
        # The same words written big-endian read as nodes 256 and 512: out of range.
        with self.assertRaises(pb.WireError):
            mg.decode(mg.build(mg.DELETE, mg.delete_payload(1, [2], order=">"), head(3, flag=pb.BIG)))


class NamesTest(unittest.TestCase):
    def test_trace_forms(self):
        self.assertEqual(mg.type_name(12), "MGLayer::EMGMessageType(12):Undefined ")
        self.assertEqual(mg.type_name(0), "MGLayer::EMGMessageType(0):MGLayer::kInsertRequest")
        self.assertEqual(mg.type_name(9), "MGLayer::EMGMessageType(9):MGLayer::kTakeOverBcastP2")
        self.assertEqual([mg.type_number(t) for t in ("kInsertCommit", "DeleteDone", "12")], [2, 6, 12])
        with self.assertRaises(pb.WireError):
            mg.type_number("Commit")


@unittest.skipUnless(shutil.which("perl"), "no perl")
class PerlTest(unittest.TestCase):
    """Perl's unpack("v*", substr($_, 16)) reads the same u16 values from what mg builds."""

    def test_payloads(self):
        for what, t, h, payload, body, _ in LayoutTest.CASES:
            raw = mg.build(t, payload(), h)
            out = subprocess.run(["perl", "-0777", "-ne", 'print join(",", unpack("v*", substr($_, 16)))'],
                                 input=raw, capture_output=True, check=True).stdout.decode()
            with self.subTest(what):
                words = [int(body[i:i + 4][2:] + body[i:i + 4][:2], 16) for i in range(0, len(body), 4)]
                self.assertEqual(out, ",".join(map(str, words)))


if __name__ == "__main__":
    unittest.main()
