"""dizcdb's node table files against bytes worked out by hand, and Perl's unpack summing
their checksum."""
import shutil
import struct
import subprocess
import unittest

from dizcdb import tables
from dizcdb.layout import CdbError

NONE = 0xFFFFFFFF


class HandComputed(unittest.TestCase):
    def test_peer_domain_table(self):
        b = tables.build({"type": 4, "seq": 5, "entries": [
            {"node_id": "0x0102030405060708", "node_number": 2, "names": ["n1", "n2"], "seq": 9}]})
        # Header, the 36-byte entry at 80, two name pointers at 116, no addresses, the
        # strings "n1\0n2\0" at 124 padded to 8: 132 bytes.
        head = struct.unpack_from("<20I", b, 0)
        self.assertEqual(len(b), 132)
        self.assertEqual(head[0], 132)
        self.assertEqual(head[2:], (5, 4, 0, 80, 36, 1, 116, 8, 2, 124, 0, 0, 124, 8, 0, 0, 0, 0))
        x = head[0]
        for w in struct.unpack_from("<31I", b, 8):
            x ^= w
        self.assertEqual(head[1], x)
        self.assertEqual(b[80:116], bytes.fromhex("0807060504030201 00000000 04000000 0200 0000 0000 0000"
                                                  "00000000 09000000 0200 0000"))
        self.assertEqual(struct.unpack_from("<II", b, 116), (0, 3))
        self.assertEqual(b[124:132], b"n1\0n2\0\0\0")

    def test_managed_node_table_addresses_in_network_order(self):
        b = tables.build({"type": 1, "entries": [
            {"node_id": 7, "key_token": "k", "names": ["node2"], "ips": ["10.250.0.2", "1.2.3.4"], "seq": 1},
            {"node_id": 8, "names": [], "seq": 2}]})
        w = struct.unpack_from("<16I", b, 0)
        entries, ip_area = w[5], w[11]
        self.assertEqual(w[6], 96)
        self.assertEqual(b[ip_area:ip_area + 8], bytes([10, 250, 0, 2, 1, 2, 3, 4]))
        second = entries + 48
        # No key token, no names, no addresses: all ones, counts 0.
        self.assertEqual(struct.unpack_from("<IIIIHH", b, second + 24), (NONE, NONE, NONE, 2, 0, 0))
        self.assertEqual(tables.read(b)["entries"][0]["ips"], ["10.250.0.2", "1.2.3.4"])

    def test_round_trip_of_every_type(self):
        descs = [
            {"type": 1, "seq": 3, "entries": [{"node_id": "0x00000000000000aa", "node_number": 1, "key_token": "t",
                                               "names": ["a", "b"], "ips": ["10.0.0.1"], "seq": 4, "flags": 1}]},
            {"type": 2, "entries": [{"name": "grp", "members": ["a", "b", "c"], "seq": 1}]},
            {"type": 3, "entries": [{"node_id": 5, "key_token": "k", "mn_name": "me", "ips": ["10.0.0.9"], "seq": 2}]},
            {"type": 4, "entries": [{"node_id": 6, "names": ["p"], "seq": 7}]},
        ]
        for d in descs:
            got = tables.read(tables.build(d))
            self.assertTrue(got["checksum_ok"])
            self.assertEqual(got["type"], d["type"])
            for want, have in zip(d["entries"], got["entries"]):
                for k, v in want.items():
                    if k == "node_id":
                        v = f"0x{tables.node_id(v):016x}"
                    self.assertEqual(have[k], v, (d["type"], k))

    def test_refused(self):
        with self.assertRaises(CdbError):
            tables.build({"type": 5})
        b = tables.build({"type": 4, "entries": [{"node_id": 1, "names": ["x"]}]})
        with self.assertRaises(CdbError):
            tables.read(b[:-4])
        bad = bytearray(b)
        struct.pack_into("<I", bad, 80 + 24, 64)  # the name list beyond its area
        with self.assertRaises(CdbError):
            tables.read(bytes(bad))


@unittest.skipUnless(shutil.which("perl"), "no perl")
class PerlReads(unittest.TestCase):
    def test_checksum_and_header(self):
        b = tables.build({"type": 3, "seq": 11, "entries": [{"node_id": 5, "mn_name": "me", "ips": ["10.0.0.9"]}]})
        code = ('binmode STDIN; local $/; $_ = <STDIN>; @w = unpack("V*", $_); $x = $w[0]; $x ^= $w[$_] for 2 .. $#w; '
                'print join(",", $x, $w[1], $w[2], $w[3], $w[7], length($_))')
        out = subprocess.run(["perl", "-e", code], input=b, capture_output=True, check=True).stdout.decode()
        x, stored, seq, kind, count, size = (int(v) for v in out.split(","))
        self.assertEqual(x, stored)
        self.assertEqual((seq, kind, count, size), (11, 3, 1, len(b)))


if __name__ == "__main__":
    unittest.main()
