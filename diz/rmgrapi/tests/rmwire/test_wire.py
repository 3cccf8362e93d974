"""rmwire against bytes worked out by hand from the protocol's layouts, and Perl's unpack
as a second reader of what it writes."""
import struct
import subprocess
import unittest

import rmwire as w

NONE = 0xFFFFFFFF


def perl(template: str, data: bytes) -> list:
    code = f'binmode STDIN; local $/; $_ = <STDIN>; print join(",", unpack(q({template}), $_))'
    out = subprocess.run(["perl", "-e", code], input=data, capture_output=True, check=True).stdout.decode()
    return [int(x) for x in out.split(",")]


class HandComputed(unittest.TestCase):
    def test_identification_is_52_bytes(self):
        b = w.identification(rm_id=7, class_key=0x1234)
        want = bytes.fromhex(
            "34000000 01020200 01000000 00000000"   # length 52, version 1, arch 2, protocol 2; 1 packet
            "18000000 00000000"                     # the packet at 24
            "1c000001 0120 0000"                    # kind 1, length 28, code 0x2001
            "000000000000000000000000"              # target type 0
            "0700 0000 3412 0000")                  # manager 7, instance 0, class key
        self.assertEqual(b, want)
        # Perl reads the words the daemon checks: 0x0100001C at 24, 0x2001 at 28, id at 44, key at 48.
        self.assertEqual(perl("@0 V @24 V @28 v @44 v @48 v", b), [52, 0x0100001C, 0x2001, 7, 0x1234])

    def test_stream_offsets_follow_the_packets(self):
        p1, p2 = w.notification(0x2009), w.notification(0x2002, value=NONE)
        b = w.stream([p1, p2])
        self.assertEqual(struct.unpack_from("<IBBBBII", b), (32 + 44, 1, 2, 2, 0, 2, 0))
        self.assertEqual(perl("@16 V @24 V", b), [32, 52], "header 16 + 8n, then each packet after the last")
        self.assertEqual(w.decode_stream(b)["packets"], [p1, p2])
        self.assertEqual(len(w.stream([p1])) - len(p1), 24, "a one-packet stream has a 24-byte header")

    def test_error_record_without_arguments(self):
        rec = w.error_record(0x10007, base=100, set=1, msgnum=8, catalog="zt_rm.cat", ffdc="", text="T")
        self.assertEqual(len(rec), 44 + 10 + 1 + 2, "room for one argument, then the three strings")
        # catalog at 144, failure id (empty) at 154, text at 155: offsets from the packet start.
        self.assertEqual(struct.unpack_from("<iIIiiIHHI", rec), (0x10007, 154, 144, 1, 8, 155, 0, 0, 0))
        self.assertEqual(rec[32:44], bytes(12))
        self.assertEqual(rec[44:], b"zt_rm.cat\0\0T\0")
        packet = bytes(100) + rec
        self.assertEqual(w.decode_error(packet, 100)["text"], "T")

    def test_error_record_arguments(self):
        rec = w.error_record(5, base=0, args=[(w.ARG_INT, -2), (w.ARG_STRING, "ab"), (w.ARG_LONG_LONG, 1 << 40),
                                              (w.ARG_DOUBLE, 0.5), (w.ARG_POINTER, 0)])
        self.assertEqual(len(rec), 32 + 5 * 12 + 3 + 3)
        # {type, 8-byte value}: the string's offset counts from the packet (here the record) start.
        self.assertEqual(perl("@32 V l< @44 V V @56 V Q< @68 V", rec), [0, -2, 5, 95, 2, 1 << 40, 3])
        self.assertEqual(struct.unpack_from("<d", rec, 72)[0], 0.5)
        self.assertEqual(w.decode_error(rec, 0)["args"][1], (w.ARG_STRING, "ab"))

    def test_daemon_async_error_is_76_bytes(self):
        rec = w.error_record(0x1001, base=32, strings=False)
        p = w.notification(0x1003, target=w.target(1), level=2, error_offset=32, tail=rec)
        self.assertEqual(len(p), 76)
        self.assertEqual(perl("@0 V @20 V @24 V @32 V @36 V", p), [0x0100004C, 2, 32, 0x1001, NONE])

    def test_command_lengths(self):
        rows = [  # code, builder arguments, length (why)
            (0x4007, {"tail": ""}, 16, "8 + 1 + 3 rounded up"),
            (0x4002, {"entries": [3, 4, 5]}, 24, "14 + 6 = 20, rounded up"),
            (0x4001, {"entries": [w.handle(1)]}, 32, "(20 + 19) & ~7"),
            (0x400B, {"entries": [(w.handle(), 9)] * 2}, 64, "24n + 16"),
            (0x4015, {}, 48, "room for one node when n is 0"),
            (0x4020, {"entries": [(5, 2)]}, 24, "16 + 8n"),
            (0x4021, {"entries": [1, 2, 3]}, 32, "(12 + 23) & ~7"),
            (0x4023, {"tail": "x"}, 32, "(1 + 31) & ~7"),
            (0x4024, {}, 16, "the id alone"),
        ]
        for code, args, length, why in rows:
            with self.subTest(code=hex(code)):
                self.assertEqual(len(w.command(code, **args)), length, why)
        b = w.command(0x4002, entries=[3, 4, 5])
        self.assertEqual(perl("@0 V v v V v v v v", b), [24, 0x4002, 0, 3, 0, 3, 4, 5])

    def test_start_monitoring_entry_is_interval_then_id(self):
        b = w.command(0x4020, entries=[(5, 2)], mode=1)
        self.assertEqual(perl("@8 V V V V", b), [1, 1, 5, 2])

    def test_value_area_anchors_count_from_the_record(self):
        b = w.command(0x4011, action=3, input_type=11, input=struct.pack("<II", 0, 8), tail=bytes(8))
        self.assertEqual(perl("@0 V @8 V V V @24 V", b), [48, 40, 8, 3, 11])
        self.assertEqual(w.command(0x4011, action=3)[8:16], struct.pack("<II", NONE, 0), "no area: NONE, 0")

    def test_daemon_single_command_group(self):
        locale = bytes(range(24))
        g = w.command_group([w.command(0x4006)], [{"type": 2, "class_id": 1}], locale=locale,
                            order=("locale", "targets", "commands"), command_id=77)
        d = w.decode_command_group(g)
        # The locale at 64, the target list at 64 + 24, the only record 16 bytes after it.
        self.assertEqual(perl("@0 V V V @16 V V V V V @40 V @48 V @56 V", g),
                         [0x02000000 | len(g), 77, 0, 1, 1, 0, 24, NONE, 64, 88, 104])
        self.assertEqual((d["locale"], d["targets"][0]["class_id"], d["commands"]), (locale, 1, [w.command(0x4006)]))

    def test_responses(self):
        empty = w.response(0x4006, flags=1, error=None)
        self.assertEqual(len(empty), 52)
        self.assertEqual(perl("@0 V v v @40 V @48 V", empty), [0x03000034, 0x4006, 1, NONE, 0])
        simple = w.response(0x400F, error={"id": 0x10000, "msgnum": 1})
        self.assertEqual(perl("@40 V @48 l< @52 V V @68 V", simple), [48, 0x10000, 93, 92, 94])
        bound = w.response(0x4002, entries=[{"class_id": 3, "error": None},
                                            {"class_id": 999, "error": {"id": 0x10007, "msgnum": 8}}])
        self.assertEqual(perl("@40 V @48 v @56 V @64 v @72 V", bound), [2, 3, NONE, 999, 80])
        values = w.response(0x4013, entries=[{"id": 1, "type": 2, "value": struct.pack("<q", 7), "error": None}])
        self.assertEqual(perl("@40 V V V", values), [NONE, 0, 1], "scalars only: no value area")
        self.assertEqual(len(w.response(0x4019)), 72)
        self.assertEqual(len(w.response(0x4018, entries=[(0, NONE, 0, 5)])), 60)

    def test_every_record_decodes_as_built(self):
        tables = ((w.COMMAND_GROUP, w.COMMANDS, w.command), (w.NOTIFICATION, w.NOTIFICATIONS, w.notification),
                  (w.RESPONSE, w.RESPONSES, w.response))
        for kind, table, build in tables:
            for code, rec in table.items():
                with self.subTest(code=hex(code)):
                    fields = {name: (7 if fmt[-1] != "s" else bytes(range(struct.calcsize(fmt))))
                              for _, fmt, name in rec.fields if name not in ("area", "area_length", "error", "count")}
                    d = w.decode(kind, build(code, **fields))
                    self.assertEqual({k: d[k] for k in fields}, fields)
                    self.assertEqual(d["code"], code)


if __name__ == "__main__":
    unittest.main()
