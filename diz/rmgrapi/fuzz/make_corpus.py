#!/usr/bin/env python3
"""Writes the seeds of rm_input_fuzz into corpus/input: byte 0 the reader (0 a class
database written by dizcdb, 1 an error record: its offset and the packet, by rmwire)."""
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
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
