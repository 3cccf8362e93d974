#!/usr/bin/env python3
"""Writes dapi_files_fuzz's seeds into corpus/: the first byte chooses the reader (0 an
assembler input, 1 a class id map, 2-5 a table file of kind 1-4); the rest comes from
dizcdb (mkcdef of the test database, mktable), so the seeds pass the checks; the first
input again with its sections moved onto the header, the table or one another."""
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "mcdaemon", "tests"))
from dizcdb import cdb, tables  # noqa: E402


def resealed(b: bytearray) -> bytes:
    """The input checksum again: word 0 and every whole word from byte 8."""
    s = struct.unpack_from("<I", b, 0)[0]
    for at in range(8, len(b) - 3, 4):
        s ^= struct.unpack_from("<I", b, at)[0]
    struct.pack_into("<I", b, 4, s)
    return bytes(b)


def overlapping(data: bytes) -> dict:
    """Inputs whose sections lie on the header, the section table or one another, each
    with a sound checksum, so that they reach the overlap check and the patches after
    it: the manager inside the table, the map on the header and inside the class, the
    map made a second variable class on the first one's bytes."""
    count = struct.unpack_from("<I", data, 24)[0]
    entries = [list(struct.unpack_from("<IIII", data, 80 + 16 * i)) for i in range(count)]
    first = {}
    for i, e in enumerate(entries):
        first.setdefault(e[0], i)
    table_end = 80 + 16 * count
    moves = {
        "mgr-in-table": (first[3], None, 80 + 16 * 2 + 1),
        "map-on-header": (first[6], None, 16),
        "map-in-class": (first[6], None, entries[first[5]][1] + 8),
        "two-var-classes": (first[6], 4, entries[first[4]][1]),
    }
    out = {}
    for name, (i, kind, offset) in moves.items():
        assert offset < table_end or name != "mgr-in-table"
        b = bytearray(data)
        e = list(entries[i])
        if kind is not None:
            e[0], e[2] = kind, entries[first[4]][2]
        e[1] = offset
        struct.pack_into("<IIII", b, 80 + 16 * i, *e)
        out[f"cdef-{name}"] = b"\0" + resealed(b)
    return out


def main():
    out = os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(HERE, "..", "..", "mcdaemon", "tests", "cdb", "test.json")) as f:
        desc = json.load(f)
    seeds = {}
    files, classmap, _ = cdb.build_inputs(desc)
    for name, data in files:
        seeds["cdef-" + name] = b"\0" + data
    seeds.update(overlapping(files[0][1]))
    seeds["map"] = b"\1" + classmap.encode()
    seeds["map-long"] = b"\1" + b"# x\nA 70000\nB abc\nC -1 more\n"
    tabs = {
        1: [{"node_id": "0x0000000100000002", "key_token": "tok1", "names": ["node2", "n2"],
             "ips": ["10.250.0.2"], "seq": 1},
            {"node_id": "0x3", "key_token": "tok3", "names": ["node3"], "ips": ["10.0.0.3"], "seq": 2}],
        2: [{"name": "g1", "members": ["node2", "node3"], "seq": 1}, {"name": "e", "members": [], "seq": 1}],
        3: [{"node_id": "0x10", "key_token": "t", "mn_name": "m", "ips": ["10.0.0.1", "10.0.0.2"], "seq": 1}],
        4: [{"node_id": "0x20", "node_number": 1, "names": ["a", "b"], "seq": 1}],
    }
    tags = {1: 0x4D4E3031, 2: 0x4E474E31, 3: 0x4D435031, 4: 0x53524E31}
    for kind, entries in tabs.items():
        seeds[f"table-{kind}"] = bytes([kind + 1]) + tables.build(
            {"type": kind, "seq": 3, "word4": tags[kind], "entries": entries})
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
