#!/usr/bin/env python3
"""Reads the files of registry tables written by sr_make_table, with the byte layout
written out here from the field list (Python struct), independently of the engine:
the ten files of a set, their page sizes and modes, the key byte, the fill pattern
(byte k of a file is k mod 256) wherever the table wrote nothing, and the records."""
import os
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1)
PAGE = os.sysconf("SC_PAGE_SIZE")
AREAS = ("state", "columns", "rows", "variable")
REQUESTED = {"state": 400, "columns": 2800, "rows": 800, "variable": 10000}
# stateTotalBytes .. version: the state record up to its reserved bytes (54 bytes).
STATE = struct.Struct("<IIIIQIIIIBIIBI")
assert STATE.size == 54
COLUMN = struct.Struct("<256sII8s8s")
assert COLUMN.size == 280


def pages(n):
    return -(-n // PAGE) * PAGE


def pattern_holds(data, start, end=None):
    end = len(data) if end is None else end
    return all(data[k] == k % 256 for k in range(start, end))


class TableFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.base = os.path.join(self.dir.name, "T")

    def tearDown(self):
        self.dir.cleanup()

    def make(self, *args):
        subprocess.run([TOOL, *args], check=True)

    def read(self, suffix):
        with open(self.base + suffix, "rb") as f:
            return f.read()

    def test_a_new_table_is_exactly_its_file_set(self):
        self.make("new", self.base, "the table", "12345")
        names = sorted(os.listdir(self.dir.name))
        expected = sorted(["T.key", "T.lock"] + ["T.%s.%d" % (a, g) for a in AREAS for g in (0, 1)])
        self.assertEqual(names, expected)
        for name in names:
            mode = os.stat(os.path.join(self.dir.name, name)).st_mode
            self.assertEqual(stat.S_IMODE(mode), 0o644, name)
            self.assertFalse(mode & (stat.S_IWGRP | stat.S_IWOTH), name)
        key = self.read(".key")
        self.assertIn(key, (b"\x00", b"\x01"))
        valid, other = (0, 1) if key == b"\x00" else (1, 0)
        self.assertEqual(self.read(".lock"), b"")
        for area in AREAS:
            for g in (0, 1):
                data = self.read(".%s.%d" % (area, g))
                self.assertEqual(len(data), pages(REQUESTED[area]), (area, g))
            # The generation the key does not name holds the state before the table's
            # first change: nothing but the fill pattern.
            self.assertTrue(pattern_holds(self.read(".%s.%d" % (area, other)), 0), area)

        state = self.read(".state.%d" % valid)
        self.assertEqual(STATE.unpack_from(state, 0),
                         (355, 0, 1, 0, 12345, 12, 0, 0, 0, 0, 280, 0, 0, 0))
        self.assertTrue(pattern_holds(state, 54, 100), "reserved bytes are never written")
        self.assertEqual(state[100:110], b"the table\x00")
        self.assertTrue(pattern_holds(state, 110))

        columns = self.read(".columns.%d" % valid)
        name, ctype, qualifier, default, structure = COLUMN.unpack_from(columns, 0)
        self.assertEqual(name[:17], b"RowChangeCounter\x00")
        self.assertTrue(pattern_holds(columns, 17, 256))
        self.assertEqual((ctype, qualifier), (5, 2))  # ZT_UINT64, SR_SYSTEM
        self.assertEqual(default, bytes(8))
        self.assertEqual(struct.unpack("<I", structure[:4]), (0,))
        self.assertTrue(pattern_holds(columns, 280))

        self.assertTrue(pattern_holds(self.read(".rows.%d" % valid), 0))
        variable = self.read(".variable.%d" % valid)
        # The empty structure definition: L 8, the binary's length 4, 0 fields.
        self.assertEqual(struct.unpack_from("<III", variable, 0), (8, 4, 0))
        self.assertTrue(pattern_holds(variable, 12))

    def test_a_table_with_a_key_a_text_column_and_a_row(self):
        self.make("rows", self.base)
        key = self.read(".key")
        self.assertIn(key, (b"\x00", b"\x01"))
        g = 0 if key == b"\x00" else 1
        state = self.read(".state.%d" % g)
        fields = STATE.unpack_from(state, 0)
        (total, unused, columns, rows, counter, vtotal, vunused, rcc, key, established,
         new_column, new_row, commit, version) = fields
        self.assertEqual((total, columns, rows, counter), (355, 3, 1, 1))
        self.assertEqual((rcc, key, established, commit, version), (0, 1, 1, 0, 0))
        self.assertEqual((new_column, new_row), (3 * 280, 1 * 3 * 8))
        self.assertEqual(state[100:106], b"keyed\x00")

        cols = self.read(".columns.%d" % g)
        records = [COLUMN.unpack_from(cols, 280 * i) for i in range(3)]
        self.assertEqual([r[0].split(b"\x00")[0] for r in records], [b"RowChangeCounter", b"k", b"s"])
        self.assertEqual([(r[1], r[2]) for r in records], [(5, 2), (2, 3), (8, 1)])
        self.assertTrue(pattern_holds(cols, 3 * 280))

        variable = self.read(".variable.%d" % g)

        def stored(offset):
            (length,) = struct.unpack_from("<I", variable, offset)
            return variable[offset + 4:offset + 4 + length]

        (default_offset,) = struct.unpack_from("<I", records[2][3])
        self.assertEqual(stored(default_offset), b"dflt\x00\x00\x00\x00")
        row = self.read(".rows.%d" % g)
        counter_field, k, (text_offset, spare) = (struct.unpack_from("<Q", row, 0)[0],
                                                   struct.unpack_from("<i", row, 8)[0],
                                                   struct.unpack_from("<II", row, 16))
        self.assertEqual((counter_field, k, spare), (1, 7, 0))
        self.assertEqual(stored(text_offset), b"hello\x00\x00\x00")
        self.assertTrue(pattern_holds(row, 24))
        # Every stored value lies below the used size, which is followed by the pattern.
        self.assertEqual(text_offset + 4 + 8, vtotal)
        self.assertEqual(vunused, 0)
        self.assertTrue(pattern_holds(variable, vtotal))


if __name__ == "__main__":
    unittest.main()
