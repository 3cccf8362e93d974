"""dizcdb's class database against bytes worked out by hand from the file layout, and Perl's
unpack as a second reader of what it writes."""
import json
import os
import shutil
import struct
import subprocess
import unittest

from dizcdb import cdb
from dizcdb.layout import CdbError

HERE = os.path.dirname(os.path.abspath(__file__))
NONE = 0xFFFFFFFF


def perl(code: str, data: bytes) -> str:
    return subprocess.run(["perl", "-e", "binmode STDIN; local $/; $_ = <STDIN>; " + code], input=data,
                          capture_output=True, check=True).stdout.decode()


def perl_fields(data: bytes, fields) -> list:
    """Each (offset, "V" or "v") read by Perl's unpack at its absolute position."""
    template = " ".join(f"@{at} {kind}" for at, kind in fields)
    return [int(x) for x in perl(f'print join(",", unpack(q({template}), $_))', data).split(",")]


class HandComputed(unittest.TestCase):
    def test_header_alone(self):
        b = cdb.build({"header": {"word2": 0x11, "word3": 0x22, "time": [5, 6], "max_rm_id": 1, "max_class_id": 2}})
        # 76 bytes after word 0; checksum 0x4C ^ 0x11 ^ 0x22 ^ 0x00020001 (bytes 28-31).
        want = bytes.fromhex("4c000000 7e000200 11000000 22000000 05000000 06000000 00000000 01000200") + bytes(48)
        self.assertEqual(b, want)
        self.assertEqual(cdb.version(b), "76,131198,34")

    def test_one_manager(self):
        b = cdb.build({"managers": [{"id": 3, "name": "RM", "cbid": 7}]})
        want = bytearray(123)
        # size 119, no padding (as the assembler writes); section table {3, 96, 27, 0}; the
        # section: cbid, u16 id, name offset 0, "RM". Checksum 119 ^ 1 ^ 3 ^ 3 ^ 96 ^ 27 ^ 7
        # ^ 3: the (119 - 20) / 4 = 24 words from byte 24 end at 120, before the name.
        struct.pack_into("<IIIIIIIHH", want, 0, 119, 119 ^ 1 ^ 3 ^ 3 ^ 96 ^ 27 ^ 7 ^ 3, 0, 0, 0, 0, 1, 3, 0)
        struct.pack_into("<IIII", want, 80, 3, 96, 27, 0)
        struct.pack_into("<IHHI", want, 96, 7, 3, 0, 0)
        want[120:123] = b"RM\0"
        self.assertEqual(b, bytes(want))

    def test_checksum_leaves_out_words_1_4_and_5(self):
        b = bytearray(cdb.build({"managers": [{"id": 1, "name": "X"}]}))
        sum_before = cdb.checksum(b)
        b[16:24] = b"\xff" * 8
        self.assertEqual(cdb.checksum(b), sum_before)
        b[100] ^= 1
        self.assertNotEqual(cdb.checksum(b), sum_before)

    def test_class_fixed_part_and_attribute(self):
        b = cdb.build({"classes": [{"id": 1, "name": "C", "pattrs": [{"name": "A", "type": "ZT_INT32", "default": 5}]}]})
        s = 96  # the one section after the header and its table
        self.assertEqual(struct.unpack_from("<III", b, 80), (5, 96, 300))
        f = lambda at, kind="<I": struct.unpack_from(kind, b, s + at)[0]  # noqa: E731
        # Name "C" at 0 of the string area, "A" at 2; the attribute array right after the
        # fixed part; no variety, further, structured data or valid value area; the string
        # area at 296 (224 + 72 on 8 bytes), 4 bytes, to the section's end.
        self.assertEqual([f(8), f(40), f(172, "<H"), f(160), f(128), f(136), f(144), f(152)],
                         [0, 224, 1, 296, NONE, NONE, NONE, NONE])
        self.assertEqual([f(24), f(32), f(48), f(96), f(104), f(112)], [NONE] * 6, "absent arrays")
        self.assertEqual([f(208, "<H"), f(214, "<H")], [1, 0xFFFF])
        self.assertEqual([f(224 + 8), f(224 + 24), f(224 + 32), f(224 + 36), f(224 + 40)], [2, 5, 0, 2, NONE])
        self.assertEqual(b[s + 296:s + 300], b"C\0A\0")

    def test_pointer_values_in_the_string_area(self):
        c = {"id": 1, "name": "C", "pattrs": [
            {"name": "S", "type": "ZT_CHAR_PTR_ARRAY", "default": ["xy", None]},
            {"name": "D", "type": "ZT_SD_PTR", "default": [{"type": "ZT_CHAR_PTR", "value": "xy"}]}]}
        b = cdb.build({"classes": [c]})
        s = 96
        strings = s + struct.unpack_from("<I", b, s + 160)[0]
        # "C" 0, "S" 2, "xy" 4, the array on 8: {2, 0, {4, 0}, {NONE, 0}}; "D" 32; the
        # structured data on 40: {1, 0, {8, 0, {4, 0}}} (the text "xy" once).
        self.assertEqual(b[strings:strings + 7], b"C\0S\0xy\0")
        self.assertEqual(struct.unpack_from("<6I", b, strings + 8), (2, 0, 4, 0, NONE, 0))
        self.assertEqual(struct.unpack_from("<I", b, s + 224 + 24)[0], 8)
        self.assertEqual(b[strings + 32:strings + 34], b"D\0")
        self.assertEqual(struct.unpack_from("<6I", b, strings + 40), (1, 0, 8, 0, 4, 0))
        self.assertEqual(struct.unpack_from("<I", b, s + 224 + 72 + 24)[0], 40)

    def test_overrides_and_bad_descriptions(self):
        b = cdb.build({"classes": [{"id": 1, "name": "C", "override": {"u32@8": 99999, "u16@172": 7}}]})
        self.assertEqual(struct.unpack_from("<I", b, 96 + 8)[0], 99999)
        self.assertEqual(struct.unpack_from("<H", b, 96 + 172)[0], 7)
        self.assertEqual(cdb.checksum(b), struct.unpack_from("<I", b, 4)[0], "the checksum follows the overrides")
        for bad in ({"classes": [{"id": 1, "name": "C", "locator": "Nope"}]},
                    {"classes": [{"id": 1, "name": "C", "pattrs": [{"name": "A", "type": "ZT_NOPE"}]}]},
                    {"managers": [{"id": 1, "name": "R", "override": {"u32@99": 1}}]},
                    {"managers": [{"id": 1, "name": "R", "override": {"x@1": 1}}]}):
            with self.assertRaises(CdbError):
                cdb.build(bad)


class RoundTrip(unittest.TestCase):
    def test_the_test_database_reads_back(self):
        with open(os.path.join(HERE, "..", "cdb", "test.json")) as f:
            desc = json.load(f)
        got = cdb.read(cdb.build(desc))
        self.assertTrue(got["header"]["checksum_ok"])
        self.assertEqual([s["type"] for s in got["sections"]], [3, 5, 4, 6, 5], "per class its class, observation class and map")
        self.assertEqual(got["managers"], [{"id": 1, "cbid": 0, "name": "TestRM"}])
        test = got["classes"][0]
        self.assertEqual(test["name"], "TestClass")
        self.assertEqual(test["properties"], 2 | 4 | 8 | 8192)
        self.assertEqual(test["locator"], "NodeIDs")
        self.assertEqual([(a["name"], a["type"]) for a in test["pattrs"]],
                         [("Name", "ZT_CHAR_PTR"), ("NodeIDs", "ZT_UINT64_ARRAY"), ("Value", "ZT_INT32")])
        self.assertEqual([(a["name"], a["var_type"], a["index"]) for a in test["dattrs"]],
                         [("Status", "DIZ_STATE", 0), ("Count", "DIZ_COUNTER", 1), ("Level", "DIZ_QUANTITY", 2),
                          ("Tick", "DIZ_QUANTUM", 3)])
        self.assertEqual(test["actions"][0]["input"], [{"name": "By", "type": "ZT_INT32"}])
        self.assertEqual(test["pattrs"][1]["default"], [])
        self.assertEqual(got["classes"][1]["name"], "OrphanClass")
        self.assertEqual(got["var_classes"], [{"name": "TestObs", "compat": None, "observe": 1, "report": 3, "attrs": [
            {"class": "TestClass", "attr": "Count", "level": "resource"},
            {"class": "TestClass", "attr": "Level", "level": "resource"}]}])
        self.assertEqual(got["maps"], [{"class": 1, "manager": 1, "catalog": "zt_testclass.cat", "set": 1,
                                        "first_key": 1, "last_key": 1}])

    def test_reader_refuses_what_runs_outside(self):
        b = cdb.build({"managers": [{"id": 1, "name": "R"}]})
        with self.assertRaises(CdbError):
            cdb.read(b[:100])
        cut = bytearray(b)
        struct.pack_into("<I", cut, 84, 0x7FFF)
        with self.assertRaises(CdbError):
            cdb.read(bytes(cut))


@unittest.skipUnless(shutil.which("perl"), "no perl")
class PerlReads(unittest.TestCase):
    """Perl's unpack ("V" little-endian u32, "v" u16) as a second reader."""

    def test_header_section_table_and_checksum(self):
        with open(os.path.join(HERE, "..", "cdb", "test.json")) as f:
            b = cdb.build(json.load(f))
        h = perl_fields(b, [(0, "V"), (4, "V"), (8, "V"), (12, "V"), (24, "V"), (28, "v"), (30, "v")])
        self.assertEqual(h[0], len(b) - 4)
        self.assertEqual(h[2:], [32, 122, 5, 1, 2])
        # The checksum, summed by Perl: words 0, 2, 3 and (word 0 - 20) / 4 from byte 24.
        sum_ = perl('@w = unpack("V*", $_); $x = $w[0] ^ $w[2] ^ $w[3]; '
                    '$x ^= $w[6 + $_] for 0 .. ($w[0] - 20) / 4 - 1; print $x', b)
        self.assertEqual(int(sum_), h[1])
        first = perl_fields(b, [(80, "V"), (84, "V"), (88, "V")])
        self.assertEqual(first[0], 3)
        name = perl(f'print unpack(q(@{first[1] + 24} Z*), $_)', b)
        self.assertEqual(name, "TestRM")
        self.assertEqual(perl('print join(",", unpack("l< l< x4 l<", $_))', b), cdb.version(b))


if __name__ == "__main__":
    unittest.main()
