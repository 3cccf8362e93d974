"""Hand-computed bytes of the name-server messages, read back, and refused where the
daemon drops them before any handler; Perl's unpack as a second reader of the layouts."""
import shutil
import subprocess
import unittest

from gswire import mg, ns, pb


def head(level=10, pb_type=pb.SUPP_MSG, domain=(1, 3), group=(0, 1), mg_type=0):
    return pb.Head(domain[0], domain[1], group[0], group[1], 0, 0, pb.LITTLE, pb_type, mg_type, level)


class LayoutTest(unittest.TestCase):
    # (what, payload, hex, why)
    CASES = [
        ("grovel of incarnation 5", lambda: ns.grovel(5), "47000000" "0500" "00000000",
         "10 bytes: the word, the incarnation, 4 that nobody reads"),
        ("my leader is 1.3, inc 2, seq 9", lambda: ns.my_leader_is((1, 3), 2, 9),
         "4d000000" "0100" "0300" "0200" "0900" "00000000", "16 bytes"),
        ("abort of an insert", lambda: ns.abort(), "41000000" "49000000" "00000000", "73 'I' at 4"),
        ("takeover phase 1 by 2.7", lambda: ns.takeover_p1((2, 7), (2, 8)),
         "54000000" "0200" "0700" "0200" "0800" "00000000", "sender, then the new domain"),
        ("takeover commit", lambda: ns.takeover_commit(), "43000000" + "00" * 8, "12 bytes, none read"),
        ("update of g", lambda: ns.update("g", (7, 2), 0x0102),
         "55000000" "0700" "0200" "0201" "6700" + "00" * 5, "name at 10, name + 16 bytes"),
        ("delete of ab", lambda: ns.delete("ab", (7, 2)),
         "44000000" "0700" "0200" "616200" + "00" * 5, "name at 8, name + 14 bytes"),
        ("lookup of xy", lambda: ns.lookup("xy", ns.SUBSCRIBER),
         "4c000000" "02000000" "0000" "0000" "0000" "0000" "00000000" "787900" + "00" * 11,
         "name at 20, name + 32 bytes"),
        ("response for xy", lambda: ns.lookup("xy", ns.PROVIDER, True, gl=3, gid=(9, 4), rc=1),
         "52000000" "01000000" "0300" "0900" "0400" "0000" "01000000" "787900" + "00" * 11,
         "the request's bytes with GL, gid and rc written"),
    ]

    def test_table(self):
        for what, payload, want, why in self.CASES:
            with self.subTest(what, why=why):
                raw = payload()
                self.assertEqual(raw.hex(), want)
                m = ns.decode(ns.build(raw, head()))
                self.assertEqual(m.payload, raw)

    def test_sizes(self):
        self.assertEqual({w: len(f()) for w, f in [(ns.GROVEL, lambda: ns.grovel(1)),
                                                   (ns.MY_LEADER_IS, lambda: ns.my_leader_is((1, 1), 1, 1)),
                                                   (ns.PROCLAIM, lambda: ns.proclaim((1, 1), 0, 1)),
                                                   (ns.ABORT, ns.abort),
                                                   (ns.TAKEOVER_P1, lambda: ns.takeover_p1((1, 1), (1, 2))),
                                                   (ns.TAKEOVER_COMMIT, ns.takeover_commit),
                                                   (ns.DIE, ns.die)]}, ns.FIXED_SIZE)
        self.assertEqual([len(ns.lookup("abc")), len(ns.update("abc", (1, 1), 1)), len(ns.delete("abc", (1, 1)))],
                         [35, 19, 17])

    def test_proclaim(self):
        raw = ns.proclaim((1, 3), 7, 2, "ffdc-1")
        self.assertEqual(raw[:16].hex(), "50000000" "0100" "0300" "0700" "0000" "02000000")
        self.assertEqual(raw[16:22], b"ffdc-1")
        self.assertEqual((len(raw), raw[58], raw[59:]), (64, 0, bytes(5)))
        # The failure id only from a sender at level 5 or more.
        self.assertEqual(ns.decode(ns.build(raw, head(5))).ffdc, b"ffdc-1")
        self.assertEqual(ns.decode(ns.build(raw, head(4))).ffdc, b"")
        # 43 bytes without a NUL read as none.
        full = raw[:16] + b"z" * 43 + raw[59:]
        self.assertEqual(ns.decode(ns.build(full, head(10))).ffdc, b"")
        m = ns.decode(ns.build(raw, head()))
        self.assertEqual((m.domain, m.seq, m.size), ((1, 3), 7, 2))

    def test_lookup_outcomes(self):
        # A response the requester acts on names the leader; a refusal carries leader 0 and
        # the unset id, bytes worked out by hand.
        answered = bytes.fromhex("52000000" "01000000" "0200" "0100" "0100" "0000" "01000000") + b"g1\0" + bytes(11)
        refused = bytes.fromhex("52000000" "02000000" "0000" "ffff" "ffff" "0000" "00000000") + b"g1\0" + bytes(11)
        self.assertEqual(ns.lookup("g1", ns.PROVIDER, True, gl=2, gid=(1, 1), rc=1), answered)
        self.assertEqual(ns.lookup("g1", ns.SUBSCRIBER, True, gl=0, gid=(0xFFFF, 0xFFFF), rc=0), refused)
        self.assertIn("outcome=answered leader=2", ns.decode(ns.build(answered, head())).describe())
        self.assertIn("outcome=refused", ns.decode(ns.build(refused, head())).describe())
        self.assertNotIn("outcome", ns.decode(ns.build(ns.lookup("g1"), head())).describe())

    def test_die(self):
        raw = ns.die("abc")
        self.assertEqual((len(raw), raw[4], raw[5:8]), (52, 0, b"abc"))
        self.assertEqual(ns.decode(ns.build(raw, head())).ffdc, b"abc")
        self.assertEqual(ns.build(raw, head())[13], pb.SUPP_BCAST)

    def test_dumps(self):
        empty = ns.dump([])
        self.assertEqual(empty.hex(), "73000000" "0000" "0000" "0000" "0000")
        raw = ns.dump([ns.Group((5, 1), 9, 1, b"ab"), ns.Group((6, 2), 3, 0, b"c")])
        # entries at body 8 and 20, names at 32 ("ab") and 35 ("c")
        self.assertEqual(raw.hex(), "73000000" "0200" "0800" "0000" "0000"
                         "0500" "0100" "0900" "0100" "2000" "1400"
                         "0600" "0200" "0300" "0000" "2300" "0000" "616200" "6300")
        self.assertEqual(len(raw), 4 + 8 + 24 + 5)
        self.assertEqual(ns.decode(ns.build(raw, head())).groups,
                         [ns.Group((5, 1), 9, 1, b"ab"), ns.Group((6, 2), 3, 0, b"c")])
        v1 = ns.dump_v1([mg.Record(7, 2, b"g1", 1, 5)], (2, 9))
        self.assertEqual(v1[:14].hex(), "53000000" "0200" "0900" "00000000" "0100")
        self.assertEqual(ns.decode(ns.build(v1, head())).groups, [ns.Group((7, 2), 5, 1, b"g1")])

    def test_takeover_p2(self):
        # the old name server 1 deleted, node 2 the new leader: byte 14 is 9, group 0
        raw = ns.takeover_p2(2, [1], head(pb_type=pb.MG_BCAST, group=(5, 5)))
        self.assertEqual((raw[4:8].hex(), raw[13], raw[14]), ("00000500", pb.MG_BCAST, 9))
        self.assertEqual(raw[16:].hex(), "0200" "0100" "0100")
        m = ns.decode(raw)
        self.assertEqual((m.mg.leader, m.mg.deleted), (2, [1]))

    def test_hostile_dumps(self):
        # (what, payload, refusal, why): each read within the payload, as the daemon reads it
        good = ns.dump([ns.Group((5, 1), 9, 1, b"ab"), ns.Group((6, 2), 3, 0, b"c")])
        cases = [
            ("points back", ns.dump_raw(2, 8, [((5, 1), 9, 1, 32, 20), ((6, 2), 3, 0, 35, 8)], b"ab\0c\0"),
             None, "a chain of two that closes on itself is still two entries"),
            ("second points back", ns.dump_raw(3, 8, [((5, 1), 9, 1, 44, 20), ((6, 2), 3, 0, 47, 8),
                                                       ((7, 1), 1, 0, 47, 0)], b"ab\0c\0"),
             "points back to 8", "a loop would take the first entry again"),
            ("name past the end", good[:-1] + b"d", "no NUL", "the last name's NUL cut off"),
            ("name offset past the end", ns.dump_raw(1, 8, [((5, 1), 9, 1, 200, 0)], b"ab\0"),
             "outside the body", "a name at 200 in a body of 23"),
            ("1000 groups in 40 bytes", ns.dump_raw(1000, 8, [((5, 1), 9, 1, 20, 0)], b"ab\0".ljust(16, b"\0")),
             "1000 groups claimed", "no walk of the claimed count"),
            ("first at 0 with a group", ns.dump_raw(1, 0, [((5, 1), 9, 1, 20, 0)], b"ab\0"),
             "firstGroupOffset 0", "0 is the empty dump's"),
            ("first at 12", ns.dump_raw(1, 12, [((5, 1), 9, 1, 20, 0)], b"ab\0"), "firstGroupOffset 12",
             "entries start after the header"),
            ("empty, first 8", ns.dump_raw(0, 8, []), None, "either offset with no group"),
            ("V1 with a spare byte", ns.dump_v1([mg.Record(7, 2, b"g1", 1, 5)], (2, 9)) + b"\0", "needs 38",
             "exactly 14 + 24 R"),
            ("V1 name without NUL", ns.dump_v1([mg.Record(7, 2, b"g1", 1, 5)], (2, 9))[:18] + b"x" * 17
             + bytes(3), "no NUL", "17 bytes of name"),
        ]
        for what, raw, refusal, why in cases:
            with self.subTest(what, why=why):
                if refusal is None:
                    ns.decode(ns.build(raw, head()))
                else:
                    with self.assertRaisesRegex(pb.WireError, refusal):
                        ns.decode(ns.build(raw, head()))

    def test_group0_meta_group(self):
        p1 = mg.build(mg.INSERT_P1, mg.p1_payload([1], [2], [5]), head(pb_type=pb.MG_BCAST))
        m = ns.decode(p1)
        self.assertEqual((m.mg.old, m.mg.new, m.mg.incarnations), ([1], [2], [5]))
        self.assertEqual(p1[16:].hex(), "0100" "0100" "0100" "0200" "0500")
        self.assertIn("Old: 1. New: 2. Inc: 5", m.describe())
        for t, payload in [(mg.INSERT_COMMIT, b""), (mg.DELETE, mg.delete_payload(1, [2])),
                           (mg.TAKEOVER_P2, mg.delete_payload(2, [1]))]:
            self.assertEqual(ns.decode(mg.build(t, payload, head(pb_type=pb.MG_BCAST))).mg.type, t)

    def test_refused(self):
        # (what, bytes, refusal, why)
        grov = ns.grovel(5)
        cases = [
            ("level 0", ns.build(grov, head(0)), "code level 0", "byte 15 from the wire"),
            ("level 200", ns.build(grov, head(200)), "code level 200", "byte 15 from the wire"),
            ("proclaim of 40", ns.build(ns.proclaim((1, 1), 0, 1)[:40], head()), "at least 64",
             "a body read past the payload"),
            ("grovel of 9", ns.build(grov[:9], head()), "at least 10", "one byte short"),
            ("word 79", ns.build(ns.abort()[:4].replace(b"A", b"O") + bytes(8), head()), "Invalid ENsMsgType enum 79",
             "the takeover phase 2 never travels as a word"),
            ("word 73", ns.build(b"I\0\0\0" + bytes(8), head()), "Invalid ENsMsgType enum 73", "nor insert phase 1"),
            ("three bytes", ns.build(b"G\0\0", head()), "no type word", "no word to read"),
            ("lookup without NUL", ns.build(ns.lookup("ab")[:22], head()), "no NUL", "the name runs off the end"),
            ("lookup short after its name", ns.build(ns.lookup("ab")[:30], head()), "needs 34", "11 unused bytes owed"),
            ("delete short", ns.build(ns.delete("ab", (1, 1))[:15], head()),
             "needs 16", "name + 14"),
            ("type 4", ns.build(grov, head(), pb_type=pb.MG_MSG), "messageType 4", "not a name-server carrier"),
            ("mg type 3", mg.build(mg.INSERT_ABORT, b"", head(pb_type=pb.MG_BCAST)), "mgMessageHeader 3",
             "not read by the name server"),
            ("unsorted P1", mg.build(mg.INSERT_P1, mg.p1_payload([1], [3, 2], [5, 5]), head(pb_type=pb.MG_BCAST)),
             "not sorted", "the meta group's own check"),
            ("P1 without incarnations", mg.build(mg.INSERT_P1, mg.p1_payload([1], [2]), head(pb_type=pb.MG_BCAST)),
             "M=1 N=1 give 10", "group 0 carries them"),
            ("dump entry outside", ns.build(b"s\0\0\0" + bytes.fromhex("0100" "0800" "0000" "0000"), head()),
             "1 groups claimed", "an entry the body cannot hold"),
        ]
        for what, raw, refusal, why in cases:
            with self.subTest(what, why=why):
                with self.assertRaisesRegex(pb.WireError, refusal):
                    ns.decode(raw)

    def test_word_number(self):
        self.assertEqual([ns.word_number(t) for t in ("kGrovel", "Proclaim", "G", "79", "0x4f")],
                         [71, 80, 71, 79, 79])


@unittest.skipUnless(shutil.which("perl"), "perl")
class PerlTest(unittest.TestCase):
    def test_proclaim_and_update(self):
        raw = ns.proclaim((1, 3), 7, -2, "id") + ns.update("grp", (7, 2), 11)
        out = subprocess.run(["perl", "-e", 'local $/; $_ = <STDIN>; '
                              'print join(",", unpack("V v v v x2 l< Z43 x5 V v v v Z*", $_))'],
                             input=raw, capture_output=True, check=True).stdout.decode()
        self.assertEqual(out, "80,1,3,7,-2,id,85,7,2,11,grp")


if __name__ == "__main__":
    unittest.main()
