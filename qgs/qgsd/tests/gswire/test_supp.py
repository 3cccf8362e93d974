"""Hand-laid bytes of the daemon group messages (the same ones the daemon's own test
expects of its writers), read by gswire.supp."""
import struct
import unittest

from gswire import supp

HEADER = ("3000" "0a00" "0e00" "{length}" "0100" "0200" "45230000" "09000000"
          "0100" "0300" "0500" "02" "0a")


def attrs(group: bytes, source: bytes) -> str:
    return ("0100" "5400" "0200" "0100" "0200" "0100" "0100" "0300" "1e00" "0000" +
            group.ljust(64, b"\0").hex() + source.ljust(64, b"\0").hex())


class BroadcastTest(unittest.TestCase):
    def first_phase(self, joiners: int) -> bytes:
        length = 52 + 156 + 8 * (1 + joiners) + 12
        raw = HEADER.format(length=struct.pack("<H", length).hex())
        raw += "0200" "0100" "1e00" "0000" "00000000" "01000000" "10040000" "01000000"
        raw += attrs(b"g1", b"NoTgIvEn$") + "01000000" + struct.pack("<i", joiners).hex()
        raw += "0100" "0200" "0100" "02" "0a"
        for i in range(joiners):
            raw += struct.pack("<hhHBB", i + 1, 3, 1, 2, 10).hex()
        raw += "05000000" "0102030405000000"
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
        for n in range(len(raw)):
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


if __name__ == "__main__":
    unittest.main()
