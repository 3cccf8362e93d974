#!/usr/bin/env python3
"""Writes dapi_files_fuzz's seeds into corpus/: the first byte chooses the reader (0 an
assembler input, 1 a class id map, 2-5 a table file of kind 1-4); the rest comes from
dizcdb (mkcdef of the test database, mktable), so the seeds pass the checks."""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "mcdaemon", "tests"))
from dizcdb import cdb, tables  # noqa: E402


def main():
    out = os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(HERE, "..", "..", "mcdaemon", "tests", "cdb", "test.json")) as f:
        desc = json.load(f)
    seeds = {}
    files, classmap, _ = cdb.build_inputs(desc)
    for name, data in files:
        seeds["cdef-" + name] = b"\0" + data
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
