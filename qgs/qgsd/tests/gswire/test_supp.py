"""Hand-laid bytes of the daemon group messages (the same ones the daemon's own test
expects of its writers), read by gswire.supp."""
import shutil
import struct
import subprocess
import unittest

from gswire import supp

HEADER = ("3000" "0a00" "0e00" "{length}" "0100" "0200" "45230000" "09000000"
          "0100" "0300" "0500" "02" "0a")


def attrs(group: bytes, source: bytes) -> str:
    return ("0100" "5400" "0200" "0100" "0200" "0100" "0100" "0300" "1e00" "0000" +
            group.ljust(64, b"\0").hex() + source.ljust(64, b"\0").hex())


class BroadcastTest(unittest.TestCase):
    def first_phase(self, joiners: int) -> bytes:
        length = 56 + 156 + 8 * (1 + joiners) + 12
        raw = HEADER.format(length=struct.pack("<H", length).hex())
        raw += "0200" "0100" "1e00" "0000" "00000000" "01000000" "10040000" "01000000"
        raw += attrs(b"g1", b"NoTgIvEn$") + "01000000" + struct.pack("<i", joiners).hex()
        raw += "0100" "0200" "0100" "02" "0a"
        for i in range(joiners):
            raw += struct.pack("<hhHBB", i + 1, 3, 1, 2, 10).hex()
        raw += "05000000" "0102030405000000" "00000000"  # 4 spare bytes end a broadcast
        return bytes.fromhex(raw)

    def test_first_phase_of_a_batched_join(self):
        for joiners in (0, 1, 3):
            b = supp.Bcast.decode(self.first_phase(joiners))
            self.assertEqual((b.header.type, b.header.request, b.header.node, b.header.sequence), (14, 1, 2, 0x2345))
            self.assertEqual(b.header.proposer, supp.Id(3, 1, 5, 2, 10))
            self.assertEqual((b.phases, b.phase, b.time_limit, b.default_vote, b.state), (2, 1, 30, 1, 0x410))
            self.assertEqual(b.attributes.group, b"g1")
            self.assertIsNone(b.attributes.source)  # the placeholder reads as none
            self.assertEqual([str(i) for i in b.current], ["2.1"])
            self.assertEqual([str(i) for i in b.changing], [f"3.{i + 1}" for i in range(joiners)])
            self.assertEqual(b.current_state, bytes([1, 2, 3, 4, 5]))

    def test_encoder_lays_the_same_bytes(self):
        b = supp.Bcast.decode(self.first_phase(3))
        self.assertEqual(b.encode(), self.first_phase(3))

    def test_refused(self):
        raw = self.first_phase(3)
        for n in range(len(raw) - 4):  # the 4 spare bytes are not needed
            cut = bytearray(raw[:n])
            if n >= 8:
                cut[6:8] = struct.pack("<H", n)
            with self.assertRaises(supp.WireError):
                supp.Bcast.decode(bytes(cut))
        wrap = bytearray(raw)
        wrap[204:208] = struct.pack("<I", 0x20000000)  # 8 * count wraps in 32 bits
        with self.assertRaises(supp.WireError):
            supp.Bcast.decode(bytes(wrap))


class JoinRequestTest(unittest.TestCase):
    def test_bytes(self):
        h = supp.Header(1, supp.JOIN_REQUEST, 1, 2, 0x12345, 9, supp.Id(3, 1, 5, 2, 10))
        raw = supp.join_request(h, supp.Attributes(b"g1"))
        self.assertEqual(len(raw), 176)
        self.assertEqual(raw[:28].hex(), "0100" "0a00" "0000" "b000" "0100" "0200" "45230000" "09000000"
                         "0100" "0300" "0500" "02" "0a")
        self.assertEqual(raw[28:].hex(), attrs(b"g1", b"NoTgIvEn$"))
        h2, a = supp.decode_join_request(raw)
        self.assertEqual((h2.proposer, a.group, a.source), (h.proposer, b"g1", None))


def bcast_head(type_: int, length: int, contents: int) -> str:
    """A one-phase (or first-phase) broadcast's header and fixed part, hand-laid."""
    return (("3000" "0a00" + struct.pack("<H", type_).hex() + struct.pack("<H", length).hex() +
             "0200" "0200" "07000000" "09000000" "0100" "0200" "0000" "00" "0a") +
            "0100" "0100" "0000" "0000" "01000000" "03000000" "00000400" + struct.pack("<I", contents).hex())


# Failure blocks: the members (reason, node, instance, serial), as laid by hand.
FAILURES = (
    ("one process failure", ((16, 3, 1, 5),)),
    ("three: node gone, goodbye, adapter removed", ((64, 3, 1, 5), (1024, 2, 7, 1), (2048, 4, 2, 9))),
    ("an empty list", ()),
)

# Expel blocks: phase, targets (node, instance), flag, and the block's size.
EXPELS = (
    ("two targets, a 5-byte flag", 1, ((3, 1), (2, 4)), b"hello", 36),
    ("one target, no flag", 0, ((3, 1),), b"", 20),
    ("one target, a 4-byte flag, no padding", 2, ((3, 1),), b"a\x00 b", 24),
)


class FailureExpelTest(unittest.TestCase):
    def failure_raw(self, members) -> bytes:
        block = struct.pack("<I", len(members)).hex()
        for reason, node, inst, serial in members:
            block += struct.pack("<II", reason, 0).hex() + struct.pack("<hhHBB", inst, node, serial, 2, 10).hex()
        return bytes.fromhex(bcast_head(18, 56 + len(block) // 2, 64) + block + "00000000")

    def expel_raw(self, phase, targets, flag) -> bytes:
        block = struct.pack("<III", phase, len(flag), len(targets)).hex()
        for node, inst in targets:
            block += struct.pack("<hhHBB", inst, node, 1, 2, 10).hex()
        block += flag.hex() + "00" * ((4 - len(flag) % 4) % 4)
        # The expel section counts 4 bytes more in the broadcast's length than it holds.
        return bytes.fromhex(bcast_head(18, 60 + len(block) // 2, 16) + block + "00" * 8)

    def test_failure_blocks(self):
        for what, members in FAILURES:
            with self.subTest(what):
                raw = self.failure_raw(members)
                b = supp.Bcast.decode(raw)
                self.assertEqual(b.contents(), supp.HAS_FAILURE)
                self.assertEqual([(f.reason, f.code, str(f.id), f.id.serial) for f in b.failures],
                                 [(r, 0, f"{n}.{i}", s) for r, n, i, s in members])
                self.assertEqual(supp.Bcast.blocks(raw), {supp.HAS_FAILURE: (52, 4 + 16 * len(members))})
                self.assertEqual(b.encode(), raw)
        self.assertEqual(supp.Bcast.blocks(self.failure_raw(FAILURES[1][1]))[supp.HAS_FAILURE][1], 52)

    def test_expel_blocks(self):
        for what, phase, targets, flag, size in EXPELS:
            with self.subTest(what):
                raw = self.expel_raw(phase, targets, flag)
                b = supp.Bcast.decode(raw)
                self.assertEqual((b.expel.phase, b.expel.flag), (phase, flag))
                self.assertEqual([str(i) for i in b.expel.targets], [f"{n}.{i}" for n, i in targets])
                self.assertEqual(supp.Bcast.blocks(raw), {supp.HAS_EXPEL: (52, size)})
                self.assertEqual(b.encode(), raw)

    def test_failure_request(self):
        # Hand-laid: a header of type 3, count 2, then reason and id for each member, 28
        # spare bytes (72 + 12 for the second member).
        raw = bytes.fromhex("0100" "0a00" "0300" "5400" "0200" "0300" "07000000" "09000000" "0100" "0300" "0500" "02"
                            "0a" "02000000" "10000000" + struct.pack("<hhHBB", 1, 3, 1, 2, 10).hex() + "00040000" +
                            struct.pack("<hhHBB", 2, 3, 5, 2, 10).hex() + "00" * 28)
        h, failures = supp.decode_failure_request(raw)
        self.assertEqual((h.type, h.node, len(raw)), (3, 3, 84))
        self.assertEqual([(f.reason, str(f.id), f.id.serial) for f in failures], [(16, "3.1", 1), (1024, "3.2", 5)])
        self.assertEqual(supp.failure_request(h, failures), raw)
        for bad in (raw[:28 + 4 + 12], raw[:28] + struct.pack("<I", 5) + raw[32:]):
            cut = bytearray(bad)
            cut[6:8] = struct.pack("<H", len(cut))
            with self.assertRaises(supp.WireError):
                supp.decode_failure_request(bytes(cut))

    def test_expel_request(self):
        # Hand-laid: type 2, one phase, phase number 0, limit 30; deactivate phase 1 at 36,
        # the flag's length 5 at 40, two targets at 44, their ids from 48, "hello" at 64,
        # 32 spare bytes: 88 + 8 + 8.
        raw = bytes.fromhex("0100" "0a00" "0200" "6800" "0400" "0300" "07000000" "09000000" "0100" "0300" "0500" "02"
                            "0a" "0100" "0000" "1e00" "0000" "01000000" "05000000" "02000000" +
                            struct.pack("<hhHBB", 1, 3, 1, 2, 10).hex() + struct.pack("<hhHBB", 4, 2, 1, 2, 10).hex() +
                            "68656c6c6f000000" + "00" * 32)
        r = supp.ExpelRequest.decode(raw)
        self.assertEqual((len(raw), r.phases, r.time_limit, r.expel.phase, r.expel.flag), (104, 1, 30, 1, b"hello"))
        self.assertEqual([str(i) for i in r.expel.targets], ["3.1", "2.4"])
        self.assertEqual(r.encode(), raw)
        for n in range(28, 72):
            cut = bytearray(raw[:n])
            cut[6:8] = struct.pack("<H", n)
            with self.subTest(cut=n), self.assertRaises(supp.WireError):
                supp.ExpelRequest.decode(bytes(cut))

    def test_describe(self):
        self.assertEqual(supp.describe(self.failure_raw(FAILURES[1][1])),
                         "type=18 contents=64 failure=52 64/0/3.1,1024/0/2.7,2048/0/4.2")
        self.assertEqual(supp.describe(self.expel_raw(1, ((3, 1), (2, 4)), b"hello")),
                         "type=18 contents=16 expel=36 phase=1 flag=68656c6c6f 3.1,2.4")
        # A leave's section: count 1, reason 1, the leave code, the id left zero (the
        # leaver is the header's proposer); 20 bytes.
        leave = bytes.fromhex(bcast_head(14, 56 + 20, 32) + struct.pack("<IIIQ", 1, 1, 77, 0).hex() + "00000000")
        self.assertEqual(supp.describe(leave), "type=14 contents=32 leave=20 1/77/0.0")

    def test_refused(self):
        cases = []
        raw = bytearray(self.failure_raw(FAILURES[1][1]))
        raw[52:56] = struct.pack("<I", 4)  # one entry more than the bytes hold
        cases.append(("failure count past the end", raw))
        raw = bytearray(self.failure_raw(FAILURES[1][1]))
        raw[52:56] = struct.pack("<I", 0x10000001)  # 16 * count wraps in 32 bits
        cases.append(("failure count that wraps", raw))
        raw = bytearray(self.expel_raw(1, ((3, 1), (2, 4)), b"hello"))
        raw[56:60] = struct.pack("<I", 20)  # the flag runs past the end
        cases.append(("flag length past the end", raw))
        raw = bytearray(self.expel_raw(1, ((3, 1), (2, 4)), b"hello"))
        raw[60:64] = struct.pack("<I", 5)
        cases.append(("target count past the end", raw))
        raw = bytearray(self.expel_raw(1, ((3, 1), (2, 4)), b"hello"))
        raw[48:52] = struct.pack("<I", 16 | 32)
        cases.append(("an expel with a leave section", raw))
        for what, bad in cases:
            with self.subTest(what), self.assertRaises(supp.WireError):
                supp.Bcast.decode(bytes(bad))
        whole = self.expel_raw(1, ((3, 1), (2, 4)), b"hello")
        for n in range(52, len(whole) - 8):  # no reader needs the 8 spare bytes
            cut = bytearray(whole[:n])
            cut[6:8] = struct.pack("<H", n)
            with self.subTest(cut=n), self.assertRaises(supp.WireError):
                supp.Bcast.decode(bytes(cut))


class AttributeFormsTest(unittest.TestCase):
    """The three forms of a group's attributes, hand-laid: 148 and 52 bytes (daemon
    messages, placeholder for no source group), 84 (notifications, zeros for none)."""

    FIELDS = "0100" "5400" "0200" "0100" "0200" "0100" "0100" "0300" "1e00" "0000"

    def test_bytes_and_read_back(self):
        rows = [
            ("new form, no source", supp.Attributes(b"g1"), "encode", "decode", 64, b"NoTgIvEn$"),
            ("new form, a source", supp.Attributes(b"g1", b"src"), "encode", "decode", 64, b"src"),
            ("old form, no source", supp.Attributes(b"g1"), "encode_old", "decode_old", 16, b"NoTgIvEn$"),
            ("old form, a source", supp.Attributes(b"g1", b"src"), "encode_old", "decode_old", 16, b"src"),
            ("client form, no source", supp.Attributes(b"g1"), "encode_client", "decode_client", 32, b""),
            ("client form, a source", supp.Attributes(b"g1", b"src"), "encode_client", "decode_client", 32, b"src"),
        ]
        for what, a, enc, dec, width, source in rows:
            with self.subTest(what):
                raw = getattr(a, enc)()
                self.assertEqual(raw.hex(), self.FIELDS + b"g1".ljust(width, b"\0").hex() +
                                 source.ljust(width, b"\0").hex())
                self.assertEqual(getattr(supp.Attributes, dec)(raw), a)
                with self.assertRaises(supp.WireError):
                    getattr(supp.Attributes, dec)(raw[:-1])

    def test_names_fill_no_more_than_their_field(self):
        a = supp.Attributes(b"abcdefghijklmnopq", b"0123456789abcdefXYZ")
        old = a.encode_old()
        self.assertEqual(len(old), supp.ATTR_SIZE_OLD)
        # A full field has no zero byte: read as its 16 bytes, no further.
        back = supp.Attributes.decode_old(old)
        self.assertEqual((back.group, back.source), (b"abcdefghijklmnop", b"0123456789abcdef"))
        self.assertEqual(len(a.encode_client()), supp.ATTR_SIZE_CLIENT)


def u16(b: bytes, at: int) -> int:
    return struct.unpack_from("<H", b, at)[0]


def u32(b: bytes, at: int) -> int:
    return struct.unpack_from("<I", b, at)[0]


class MessagesTest(unittest.TestCase):
    """Each type's length and the offsets a reader relies on, as laid out from the layouts."""

    ME = supp.Id(3, 1, 5, 2, 10)

    def head(self, type_, version=10):
        return supp.Header(0, type_, supp.REQUEST_OF.get(type_, 1), 3, 7, 9, self.ME, version)

    def test_lengths_and_offsets(self):
        # Each row: the message, its length, and (offset, "H" or "I", value) fields; an id
        # is checked by its instance (H at its offset) and node (H 2 bytes on).
        ids = (supp.Id(2, 1, 1, 2, 10), supp.Id(4, 2, 1, 2, 10), supp.Id(5, 3, 1, 2, 10))
        g1 = supp.Attributes(b"g1")
        rows = [
            ("join request", supp.join_request(self.head(0), g1), 176, [(8, "H", 1), (28, "H", 1)]),
            ("leave request", supp.leave_request(self.head(1), 2, 30, 77), 84,
             [(28, "H", 2), (30, "H", 0), (32, "H", 30), (36, "I", 1), (40, "I", 1), (44, "I", 77), (48, "H", 1),
              (50, "H", 3)]),
            ("expel of 3 with a 5-byte flag",
             supp.ExpelRequest(self.head(2), 1, 0, supp.Expel(1, ids, b"hello")).encode(), 112,
             [(36, "I", 1), (40, "I", 5), (44, "I", 3), (48, "H", 1), (56, "H", 2), (64, "H", 3),
              (72, "I", int.from_bytes(b"hell", "little"))]),
            ("failing providers, 2",
             supp.failure_request(self.head(3), (supp.Failure(16, ids[0]), supp.Failure(64, ids[1]))), 84,
             [(28, "I", 2), (32, "I", 16), (36, "H", 1), (44, "I", 64), (48, "H", 2)]),
            ("state request, 5 bytes", supp.state_request(self.head(5), 1, 0, b"hello"), 80, [(36, "I", 5)]),
            ("prime request", supp.prime_request(self.head(9)), 28, []),
            ("vote, 5-byte state and 2 failures",
             supp.Vote(self.head(10), 1, 1, 0, state=b"hello", failures=((3, ids[0]), (3, ids[1]))).encode(), 88,
             [(40, "I", 11), (44, "I", 2), (48, "I", 5), (60, "I", 3), (64, "H", 1), (72, "I", 3), (76, "H", 2)]),
            ("dummy vote", supp.dummy_vote(self.head(10)), 52,
             [(28, "I", 0), (32, "I", 0), (36, "I", 0), (40, "I", 1), (44, "I", 0)]),
            ("announcement", supp.announcement_request(self.head(11), 1), 32, [(28, "I", 1)]),
            ("prime info, 2 providers, 4-byte state",
             supp.GroupInfo(self.head(13), 0, g1, ids[:2], b"abcd").encode(), 220,
             [(32, "I", 1), (184, "I", 2), (188, "H", 1), (196, "H", 2), (204, "I", 4)]),
            ("refusal, nobody, no state", supp.GroupInfo(self.head(12), 2).encode(), 212,
             [(28, "I", 2), (32, "I", 0), (184, "I", 0), (188, "I", 0)]),
            ("broadcast, 3-byte state and 6-byte message",
             supp.Bcast(self.head(18), proposed_state=b"abc", pbm=b"abcdef").encode(), 76,
             [(48, "I", 6), (52, "I", 3), (60, "I", 6)]),
            ("attribute change", supp.change_attr_request(self.head(22), 2, 30, g1), 212,
             [(28, "H", 2), (30, "H", 0), (32, "H", 30), (34, "H", 1)]),
        ]
        for what, raw, length, fields in rows:
            with self.subTest(what):
                self.assertEqual((len(raw), u16(raw, 6)), (length, length))
                for at, fmt, v in fields:
                    self.assertEqual(struct.unpack_from("<" + fmt, raw, at)[0], v, f"at {at}")
                h, _ = supp.decode(raw)
                self.assertEqual((h.version, h.node, h.proposer), (10, 3, self.ME))

    def test_spare_and_filler_bytes_are_set(self):
        ids = (supp.Id(2, 1), supp.Id(4, 2), supp.Id(5, 3))
        expel = supp.ExpelRequest(self.head(2), 1, 0, supp.Expel(1, ids, b"hello")).encode()
        self.assertEqual(expel[77:], bytes(35))
        none = supp.GroupInfo(self.head(13), 0, None, ids[:2], b"abcd").encode()
        self.assertEqual(none[36:184], b"\x30" * 148)
        self.assertIsNone(supp.decode(none)[1]["attributes"])

    def test_old_layout_reads_widened(self):
        # A level-1 join request: a 6-byte proposer and 2 bytes of padding, 52-byte
        # attributes; serial 7 is a level-2 client, 6 a level-1 one.
        for version, serial, client in ((1, 7, 2), (1, 6, 1), (0, 7, 2)):
            with self.subTest(version=version, serial=serial):
                raw = (struct.pack("<HHHHHHII", 1, version, 0, 80, 1, 3, 7, 9) + struct.pack("<hhH", 1, 3, serial) +
                       bytes(2) + supp.Attributes(b"g1").encode_old())
                h, f = supp.decode(raw)
                self.assertEqual((h.proposer, f["attributes"].group), (supp.Id(3, 1, serial, client, 10), b"g1"))
                self.assertEqual(supp.join_request(h, f["attributes"]), raw)
        # An old-layout broadcast's ids are 6 bytes apart.
        b = supp.Bcast(self.head(14, 1), attributes=supp.Attributes(b"g1"), current=(supp.Id(2, 1, 3),),
                       changing=(supp.Id(4, 2, 2),), current_state=b"x")
        raw = b.encode()
        self.assertEqual(len(raw), 28 + 24 + 52 + 8 + 12 + 8 + 4)
        back = supp.Bcast.decode(raw)
        self.assertEqual((back.current, back.changing), ((supp.Id(2, 1, 3, 2, 10),), (supp.Id(4, 2, 2, 1, 10),)))
        with self.assertRaises(supp.WireError):
            supp.change_attr_request(self.head(22, 1), 1, 0, supp.Attributes(b"g1"))

    def test_refused(self):
        with self.assertRaises(supp.WireError):
            supp.Bcast(self.head(18), attributes=supp.Attributes(b"g1"), leaves=()).encode()
        with self.assertRaises(supp.WireError):
            supp.Bcast(self.head(18), new_attributes=supp.Attributes(b"g1"), pbm=b"").encode()
        with self.assertRaises(supp.WireError):
            supp.Bcast(self.head(14), attributes=supp.Attributes(b"g1"), current=(supp.Id(1, 1),) * 1252).encode()
        for t in (8, 19, 20, 21, 23):
            with self.subTest(type=t), self.assertRaises(supp.WireError):
                supp.decode(supp.prime_request(self.head(9))[:4] + struct.pack("<H", t) + supp.prime_request(
                    self.head(9))[6:])


@unittest.skipUnless(shutil.which("perl"), "no perl")
class PerlTest(unittest.TestCase):
    """Perl's unpack("V V V a8", ...) reads the count and the first entry of the failure
    block as gswire.supp does."""

    def test_first_entry(self):
        for what, members in FAILURES[:2]:
            raw = FailureExpelTest().failure_raw(members)
            out = subprocess.run(["perl", "-0777", "-ne",
                                  'my ($n, $r, $c, $id) = unpack("V V V a8", substr($_, 52)); '
                                  'print "$n $r $c ", unpack("H*", $id)'],
                                 input=raw, capture_output=True, check=True).stdout.decode()
            f = supp.Bcast.decode(raw).failures[0]
            with self.subTest(what):
                self.assertEqual(out, f"{len(members)} {f.reason} {f.code} {f.id.encode().hex()}")


if __name__ == "__main__":
    unittest.main()
