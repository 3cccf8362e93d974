#!/usr/bin/env python3
"""Writes the seeds of rm_input_fuzz into corpus/input: byte 0 the reader (0 a class
database written by dizcdb, 1 an error record: its offset and the packet, by rmwire;
2-4 the daemon's streams, by rmwire)."""
import json
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "mcdaemon", "tests"))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from dizcdb import cdb  # noqa: E402
import rmwire  # noqa: E402

out = os.path.join(here, "corpus", "input")
os.makedirs(out, exist_ok=True)

with open(os.path.join(here, "..", "..", "mcdaemon", "tests", "cdb", "test.json")) as f:
    test = json.load(f)
gaps = json.loads(json.dumps(test))
gaps["classes"][0]["id"] = 9
gaps["classes"][0]["class_pattrs"] = [{"name": "CP", "type": "ZT_INT64"}]
gaps["classes"][0]["class_dattrs"] = [{"name": "CD", "type": "ZT_FLOAT64", "var_type": "DIZ_QUANTITY"}]
gaps["maps"][0]["first_key"], gaps["maps"][0]["last_key"] = 0, 5

packet = rmwire.response(0x400F, error={"id": 0x1000012, "msgnum": 39, "catalog": "zt_rm.cat",
                                        "text": "%1$s %2$d %3$s", "args": [(5, "open"), (0, 2), (5, "")]})
seeds = {
    "cdb_test": b"\0" + cdb.build(test),
    "cdb_gaps": b"\0" + cdb.build(gaps),
    "error_simple": b"\1" + struct.pack("<I", 48) + packet,
    "error_daemon": b"\1" + struct.pack("<I", 32) + rmwire.notification(
        0x1003, level=1, error_offset=32, tail=rmwire.error_record(1, base=32, strings=False)),
    "error_args": b"\1" + struct.pack("<I", 0) + rmwire.error_record(
        7, base=0, args=[(1, -5), (2, 1 << 40), (3, 1.5), (6, 0)]),
}
cid = rmwire.stream([rmwire.notification(0x1001, value=1)])
err = rmwire.error_record(0x1000007, base=32, catalog="zt_rm.cat", text="%1$s", args=[(5, "x")])
group = rmwire.command_group(
    [rmwire.command(0x4002, [1, 2]), rmwire.command(0x4006), rmwire.command(0x4007, tail="Name == 'a'"),
     rmwire.command(0x4013, [0, 1]), rmwire.command(0x4020, [(5, 0), (5, 3)], mode=1),
     rmwire.command(0x4023, id=7, options=3, tail="Value > 1")],
    [dict(type=1), dict(type=2, class_id=1, command=1), dict(type=3, class_id=1, command=3, rcp_token=0)],
    flags=3, command_id=5)
seeds.update({
    "stream_first": b"\2" + rmwire.stream([rmwire.notification(0x1001, value=1), group]),
    "stream_before_id": b"\2" + rmwire.stream([group]),
    "stream_group": b"\3" + rmwire.stream([group]),
    "stream_bad_second_target": b"\3" + rmwire.stream([rmwire.command_group(
        [rmwire.command(0x4006)] * 3, [dict(type=2, class_id=1), dict(type=2, class_id=1, command=3)])]),
    "stream_notifications": b"\4" + rmwire.stream([
        rmwire.notification(0x1003, target=rmwire.target(1), level=1, error_offset=32, tail=err),
        rmwire.notification(0x1006, target=rmwire.target(2, class_id=1)),
        rmwire.notification(0x1002, value=77)]) + cid,
})
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
