"""Hand-laid bytes of the client protocol's records (on a little-endian host, as the
records travel in the host's order), read and written by gswire.client."""
import struct
import sys
import unittest

from gswire import client as c

ATTRS = ("0100" "2800" "0200" "0500" "0200" "0100" "0100" "0300" "1e00" "0a00" +
         b"grp".ljust(32, b"\0").hex() + b"src".ljust(32, b"\0").hex())
ATTRS_VALUE = c.Attrs(1, 40, 2, 5, 2, 1, 1, 3, 30, 10, b"grp", b"src")
# Token 7, protocol token (0x1234, 9), provider instance 3 of node 2, 2 phases, 45 s.
HEAD = "07000000" "34120000" "09000000" "0300" "0200" "02000000" "2d00" "0000"
HEAD_VALUE = c.Head(7, c.Token(0x1234, 9), c.Provider(3, 2), 2, 45)


def raw(*parts: str) -> bytes:
    return bytes.fromhex("".join(parts))


# (why, class, hand-laid body, value, length the layout gives)
CASES = [
    ("join: instance at 88, name at 90, 2 pad", c.Join,
     raw("05000000", ATTRS, "0400", b"me".ljust(32, b"\0").hex(), "0000"),
     c.Join(5, ATTRS_VALUE, 4, b"me"), 124),
    ("a 32-byte name has no zero", c.Join,
     raw("05000000", ATTRS, "0400", (b"n" * 32).hex(), "0000"),
     c.Join(5, ATTRS_VALUE, 4, b"n" * 32), 124),
    ("init without a script: the directory at 48, its zero, nine unset", c.Init,
     raw("e8030000", "01000000" "0a000000" "0500" "0000" "00000000" "00000000",
         "00000000" "0a000000" "e9030000" "ea030000" "04000000" "02000000", b"/tmp".hex(), "00" * 10),
     c.Init(1000, c.Responsiveness(1, 10, 5, 0), 10, 1001, 1002, 2, b"", b"/tmp"), 58 + 4),
    ("init with a script and its zero", c.Init,
     raw("e8030000", "00" * 20, "03000000" "09000000" "00000000" "00000000" "01000000" "00000000",
         b"/s\0".hex(), b"/".hex(), "00" * 10),
     c.Init(1000, c.Responsiveness(), 9, 0, 0, 0, b"/s\0", b"/"), 58 + 3 + 1),
    ("state change: size at 24, the state, four unset", c.StateChange,
     raw(HEAD, "03000000", "616263", "00000000"), c.StateChange(HEAD_VALUE, b"abc"), 32 + 3),
    ("an empty provider message", c.Message, raw(HEAD, "00000000"), c.Message(HEAD_VALUE, b""), 28),
    ("leave", c.Leave, raw(HEAD, "2a000000"), c.Leave(HEAD_VALUE, 42), 28),
    ("expel of two without a flag", c.Expel,
     raw(HEAD, "01000000" "02000000", "0100" "0500", "0200" "0600", "00000000", "00000000"),
     c.Expel(HEAD_VALUE, 1, [c.Provider(1, 5), c.Provider(2, 6)], b""), 48),
    ("expel with a flag", c.Expel,
     raw(HEAD, "00000000" "01000000", "0100" "0500", "02000000", "6f6b", "00000000"),
     c.Expel(HEAD_VALUE, 0, [c.Provider(1, 5)], b"ok"), 40 + 4 + 2),
    ("subscribe", c.Subscribe, raw("03000000" "0e000000", b"HostMembership".ljust(32, b"\0").hex()),
     c.Subscribe(3, 14, b"HostMembership"), 40),
    ("vote without state or message", c.Vote,
     raw("07000000" "34120000" "09000000" "0300" "0200" "01000000" "03000000" "00000000" "00000000"),
     c.Vote(7, c.Token(0x1234, 9), c.Provider(3, 2), 1, 3), 32),
    ("vote: the message right after the state, unaligned", c.Vote,
     raw("07000000" "34120000" "09000000" "0300" "0200" "01000000" "00000000" "01000000" "78" "02000000" "7979"),
     c.Vote(7, c.Token(0x1234, 9), c.Provider(3, 2), 1, 0, b"x", b"yy"), 32 + 1 + 2),
    ("responsiveness answer", c.Answer, raw("01000000" "0b000000" "00000000"), c.Answer(1, c.Token(11, 0)), 12),
    ("change attributes: valid_src_ref_given at 22, names empty, 8 zero bytes at 108", c.ChangeAttributes,
     raw(HEAD[:-4], "0100", "0100" "2800" "0400" "0100" "0200" "0100" "0100" "0000" "1e00" "0000",
         "00" * 64, "00" * 8),
     c.ChangeAttributes(HEAD_VALUE, 1, c.Attrs(1, 40, 4, 1, 2, 1, 1, 0, 30, 0)), 116),
    ("goodbye", c.TokenOnly, raw("09000000"), c.TokenOnly(9), 4),
    ("responsiveness check", c.Check,
     raw("00000000", "01000000" "0a000000" "0500" "0000" "00000000" "00000000", "0c000000" "00000000"),
     c.Check(c.Responsiveness(1, 10, 5, 0), c.Token(12, 0)), 32),
    ("delayed error carrying a goodbye", c.DelayedError,
     raw("02000000" "09000000" "01000000" "1a000000", "09000000"), c.DelayedError(9, 1, 26, raw("09000000")), 20),
    ("announcement of two", c.Announcement,
     raw("06000000" "04000000" "80000000" "02000000" "0100" "0300" "0200" "0300"),
     c.Announcement(4, 128, [c.Provider(1, 3), c.Provider(2, 3)]), 24),
    ("FFDC: 43 at 4, the identifier at 6, 3 unset", c.Ffdc,
     raw("63000000" "2b00", (b"F" * 42).ljust(43, b"\0").hex(), "000000"), c.Ffdc(b"F" * 42), 52),
    ("node number and limits", c.NodeLimits,
     raw("64000000" "0300" "0000" "00080000" "00010000" "20000000"), c.NodeLimits(3, (2048, 256, 32)), 20),
    ("adapter package 1: names in 48-byte slots, types in 16", c.AdapterPackage,
     raw("65000000" "03000000" "02000000" "03000000" "02000000" "01000000" "00000000" "07000000",
         "01000000" "01000000" "30000000" "10000000", b"net_0\0".ljust(48, b"\0").hex(), b"ip\0".ljust(16, b"\0").hex()),
     c.AdapterPackage(3, 2, 3, 2, 1, 0, 7, [b"net_0"], [b"ip"]), 48 + 48 + 16),
    ("adapter package 2: entries, bytes 32 to 47 unset", c.AdapterPackage,
     raw("65000000" "03000000" "02000000" "03000000" "02000000" "02000000" "01000000" "07000000", "00" * 16,
         "0a000001" "0200" "0100" "0200", b"eth0".ljust(16, b"\0").hex(), "0000", "00000000" "00000000"),
     c.AdapterPackage(3, 2, 3, 2, 2, 1, 7, entries=[c.Adapter(0x0100000a, 2, 1, 2, b"eth0", 0, 0)]), 48 + 36),
]


@unittest.skipUnless(sys.byteorder == "little", "the hand-laid bytes are little-endian")
class RecordsTest(unittest.TestCase):
    def test_records_both_ways(self):
        for why, cls, body, value, length in CASES:
            with self.subTest(why):
                self.assertEqual(len(body), length)
                self.assertEqual(cls.decode(body), value)
                self.assertEqual(value.encode(), body)

    def test_every_short_body_is_refused(self):
        for why, cls, body, _value, _length in CASES:
            if cls is c.DelayedError:
                continue  # the copied request runs to the end: any tail is a request
            with self.subTest(why):
                for n in range(len(body)):
                    with self.assertRaises(c.WireError, msg=f"{n} bytes"):
                        cls.decode(body[:n])

    def test_counts_that_cannot_fit_are_refused(self):
        expel = bytearray(CASES[7][2])
        for count in (-1, 3, 0x40000001):  # negative, one too many, 4 x count wraps 32 bits
            expel[28:32] = struct.pack("<i", count)
            with self.assertRaises(c.WireError):
                c.Expel.decode(bytes(expel))
        vote = bytearray(CASES[11][2])
        vote[24:28] = struct.pack("<i", -1)
        with self.assertRaises(c.WireError):
            c.Vote.decode(bytes(vote))

    def test_a_script_ends_at_its_one_zero_and_a_directory_holds_none(self):
        init = CASES[3][2]  # the script "/s" and its zero at 48 to 50
        for at, byte in ((50, 0x78), (49, 0)):  # its zero replaced; a zero inside
            bad = bytearray(init)
            bad[at] = byte
            with self.assertRaises(c.WireError):
                c.Init.decode(bytes(bad))
            with self.assertRaises(c.WireError):
                c.Init(script=bytes(bad[48:51])).encode()
        bad = bytearray(init)
        bad[51] = 0  # the directory "/" at 51 holding a zero
        with self.assertRaises(c.WireError):
            c.Init.decode(bytes(bad))
        with self.assertRaises(c.WireError):
            c.Init(cwd=b"/v\0a").encode()

    def test_texts_that_fill_their_slots_are_refused(self):
        names = bytearray(CASES[20][2])  # package 1: the name slot at 48, the type slot at 96
        entries = bytearray(CASES[21][2])  # the entry's interface name at 58
        for body, at, width in ((names, 48, 48), (names, 96, 16), (entries, 58, 16)):
            bad = bytearray(body)
            bad[at:at + width] = b"x" * width
            with self.assertRaises(c.WireError):
                c.AdapterPackage.decode(bytes(bad))
        with self.assertRaises(c.WireError):
            c.Adapter(interface=b"i" * 16).encode()
        self.assertEqual(len(c.Adapter(interface=b"i" * 15).encode()), 36)

    def test_writers_refuse_what_the_layouts_cannot_hold(self):
        with self.assertRaises(c.WireError):
            c.Join(name=b"n" * 33).encode()
        with self.assertRaises(c.WireError):
            c.Expel(flag=b"f" * 257).encode()
        self.assertEqual(len(c.Expel(flag=b"f" * 256).encode()), 40 + 256)
        with self.assertRaises(c.WireError):
            c.frame(c.CHANGE_STATE, c.StateChange(state=b"s" * (65535 - 31)).encode())
        self.assertEqual(len(c.frame(c.CHANGE_STATE, c.StateChange(state=b"s" * (65535 - 32)).encode())), 4 + 65535)

    def test_provider_word(self):
        p = c.Provider.decode(raw("0700" "0300"))
        self.assertEqual(p.word, 0x00030007)
        self.assertEqual(c.Provider.of_word(0xFFFE0001), c.Provider(1, 0xFFFE))
        self.assertEqual(struct.unpack("<I", p.encode())[0], p.word)

    def test_frame(self):
        self.assertEqual(c.frame(c.GOODBYE, raw("09000000")), raw("0d00" "0400" "09000000"))
        self.assertEqual(c.unframe(raw("0d00" "0400" "09000000" "ff")), (13, raw("09000000")))
        with self.assertRaises(c.WireError):
            c.unframe(raw("0d00" "0400" "090000"))

    def test_kind_tables(self):
        self.assertEqual([c.NOTICE_WIRE[k] for k in (0, 8, 9, 10, 11, 12)], [0, 8, 99, 100, 101, 102])
        self.assertEqual([c.PROTOCOL_WIRE[k] for k in (0, 11, 12, 13, 14, 15)], [0, 11, 100, 101, 102, 99])


@unittest.skipUnless(sys.byteorder == "little", "the hand-laid bytes are little-endian")
class FieldsTest(unittest.TestCase):
    # (field, its bytes); the head's present_fields is laid from the fields.
    PROPOSAL_FIELDS_RAW = [
        (c.F_TOKEN, "01000000" "08000000" "05000000" "07000000"),
        (c.F_LOWEST, "00000100" "04000000" "0a00" "0400"),
        (c.F_PHASE, "02000000" "04000000" "0200" "0100"),
        (c.F_PROPOSER, "04000000" "04000000" "0300" "0200"),
        (c.F_CHANGED, "08000000" "04000000" "01000000"),
        (c.F_CURRENT, "10000000" "08000000" "01000000" "0100" "0200"),
        (c.F_LEAVE, "40000000" "0c000000" "01000000" "01000000" "07000000"),  # a voluntary leave, code 7
        (c.F_CUR_STATE, "00010000" "07000000" "03000000" "616263"),  # no padding
        (c.F_MESSAGE, "00080000" "06000000" "02000000" "6869"),
        (c.F_ATTRS, "00200000" "54000000" + ATTRS),
    ]
    PROPOSAL_FIELDS = {
        c.F_TOKEN: c.Token(5, 7), c.F_LOWEST: (10, 4), c.F_PHASE: (2, 1), c.F_PROPOSER: c.Provider(3, 2),
        c.F_CHANGED: 1, c.F_CURRENT: [c.Provider(1, 2)], c.F_LEAVE: [(1, 7)], c.F_CUR_STATE: b"abc",
        c.F_MESSAGE: b"hi", c.F_ATTRS: ATTRS_VALUE}

    def proposal(self) -> bytes:
        present = sum(f for f, _ in self.PROPOSAL_FIELDS_RAW)
        return raw("04000000" "02000000" "01000000" "01000000" "1e00" "0000", struct.pack("<I", present).hex(),
                   "06010000", *(hexed for _, hexed in self.PROPOSAL_FIELDS_RAW))

    def test_proposal_head_is_28_and_fields_follow_unpadded(self):
        body = self.proposal()
        p = c.Proposal.decode(body)
        self.assertEqual((p.head.type, p.head.token, p.head.protocol_type, p.head.summary, p.head.time_limit),
                         (4, 2, 1, 1, 30))
        self.assertEqual(p.head.cached, 0x106)
        self.assertEqual(p.fields.values, self.PROPOSAL_FIELDS)
        self.assertEqual(p.stopped, 0)
        again = c.Proposal(c.ProposalHead(4, 2, 1, 1, 30, 0, 0x106), c.Fields(dict(self.PROPOSAL_FIELDS)))
        self.assertEqual(again.encode(), body)
        self.assertEqual(len(c.ProposalHead().encode()), 28)

    def test_an_unknown_id_ends_the_walk(self):
        body = self.proposal()
        kinds = [f for f, _ in self.PROPOSAL_FIELDS_RAW]
        at = 28 + sum(len(h) // 2 for _, h in self.PROPOSAL_FIELDS_RAW[:kinds.index(c.F_CUR_STATE)])
        odd = body[:at] + raw("00400000" "04000000" "00000000") + body[at:]
        p = c.Proposal.decode(odd)
        self.assertEqual(p.stopped, 0x4000)
        self.assertNotIn(c.F_CUR_STATE, p.fields.values)
        self.assertIn(c.F_LEAVE, p.fields.values)

    def test_a_field_cut_by_the_body_is_refused(self):
        body = self.proposal()
        ends = [28]
        for _, hexed in self.PROPOSAL_FIELDS_RAW:
            ends.append(ends[-1] + len(hexed) // 2)
        for n in range(28, len(body)):
            with self.subTest(n=n):
                if n in ends:  # a shorter notification: the fields before n
                    self.assertEqual(len(c.Proposal.decode(body[:n]).fields.values), ends.index(n))
                else:
                    with self.assertRaises(c.WireError):
                        c.Proposal.decode(body[:n])

    SUBSCRIPTION = raw(
        "07000000" "03000000" "49000000",
        "00010000" "08000000" "03000000" "616263" "00",               # 256: "abc" padded to 8
        "10000000" "0c000000" "02000000" "0100" "0200" "0200" "0200",  # 16: two providers
        "00100000" "0c000000" "02000000" "02000000" "00000000",       # 4096: two blocks, alias current
        "40000000" "0c000000" "01000000" "02000000" "00000000",       # 64: one adapter death
        "00400000" "18000000" "02000000" "00000000" "01000000" "04000000" "0a000001" "00000000")  # 16384

    def test_subscription_fields_are_padded_and_walked_by_length(self):
        s = c.Subscription.decode(self.SUBSCRIPTION)
        self.assertEqual((s.token, s.subscription_type, s.stopped), (3, 0x49, 0))
        want = {c.F_CUR_STATE: b"abc", c.F_CURRENT: [c.Provider(1, 2), c.Provider(2, 2)], c.F_SPECIAL: (2, 2),
                c.F_LEAVE: [(2, 0)], c.F_CUR_ALIAS: (2, 1, 4, raw("0a000001"))}
        self.assertEqual(s.fields.values, want)
        self.assertEqual(c.Subscription(3, 0x49, c.Fields(want)).encode(), self.SUBSCRIPTION)

    def test_a_dissolved_group_is_the_head_alone(self):
        s = c.Subscription.decode(raw("07000000" "05000000" "80000000"))
        self.assertEqual((s.token, s.subscription_type, s.fields.values), (5, 128, {}))

    def test_a_subscription_length_past_the_body_is_refused(self):
        bad = bytearray(self.SUBSCRIPTION)
        bad[16:20] = struct.pack("<i", 1000)
        with self.assertRaises(c.WireError):
            c.Subscription.decode(bytes(bad))
        bad[16:20] = struct.pack("<i", 2)  # shorter than its own size word says
        with self.assertRaises(c.WireError):
            c.Subscription.decode(bytes(bad))


if __name__ == "__main__":
    unittest.main()
