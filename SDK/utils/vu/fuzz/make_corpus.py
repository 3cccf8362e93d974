#!/usr/bin/env python3
"""Writes the seed inputs of the versioned-update fuzz targets from the layouts:
update buffers of every record kind, version files and commit intent records."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def string(s):
    raw = s.encode()
    return struct.pack("<I", len(raw)) + (pad4(raw + b"\0") if raw else b"")


def names_block(cols, rows):
    names = pad4(b"".join(n.encode() + b"\0" for n, _ in cols))
    head = struct.pack("<HHHH", len(cols), rows, len(names), 0)
    at, table = 8 + 4 * len(cols), b""
    for n, t in cols:
        table += struct.pack("<HH", at, t)
        at += len(n) + 1
    return head + table + names


def values(packed, rule):
    return struct.pack("<I", 4 + rule) + packed + b"\0" * (rule - len(packed))


def record(kind, oid, body, saved=b""):
    return struct.pack("<IIII", 16 + len(saved) + len(body), kind, oid, len(saved)) + saved + body


def version_header(entries, extra=0):
    body = struct.pack("<QI", (1 << 32) | 1000, len(entries))
    body += b"".join(struct.pack("<IQ", i, v) for i, v in entries)
    return struct.pack("<IIII", 16 + len(body) + extra, 7, 0, 0) + body + b"\0" * extra


def buffer(records):
    body = b"".join(records)
    return struct.pack("<IBBH", 8 + len(body), 0, 1, 0) + body


def main():
    cols = [("k", 5), ("name", 8), ("n", 2)]
    row = values(struct.pack("<Q", 1) + string("ann") + struct.pack("<i", 5), 8 + 8 + 4)
    saved = struct.pack("<I", 2) + struct.pack("<I", 3) + struct.pack("<I", 7) + struct.pack("<I", 9) + struct.pack("<I", 0)
    sd_cols = [("a", 13), ("s", 19), ("d", 11), ("b", 9), ("h", 10)]
    arr = struct.pack("<I", 2) + struct.pack("<ii", -1, 2)
    strs = struct.pack("<I", 2) + string("x") + string("")
    sd = struct.pack("<I", 1) + struct.pack("<I", 8) + string("in")
    binary = struct.pack("<I", 4) + b"\x00\xff\x01\x02"
    handle = struct.pack("<IIIII", 0x1234, 1, 2, 3, 4)
    packed = arr + strs + sd + binary + handle
    seeds = {
        "add_row": buffer([record(3, 1, names_block(cols, 1) + row), version_header([(1, (1 << 32) | 1000)])]),
        "every_kind": buffer([
            record(3, 1, names_block(cols, 1) + row, saved),
            record(4, 1, names_block([("n", 2)], 1) + values(struct.pack("<i", 9), 4) + struct.pack("<IQ", 5, 1)),
            record(5, 1, names_block([("n", 2)], 1) + values(struct.pack("<i", 9), 4) + struct.pack("<I", 0)),
            record(6, 1, pad4(b"k == 1\0")),
            record(1, 2, struct.pack("<I", 3) + b"abc" + b"\0" * 5),
            record(2, 1, names_block(cols, 2) + row + row),
            version_header([(1, (1 << 32) | 1000), (2, (1 << 32) | 1000)], extra=12),
        ]),
        "values": buffer([record(3, 1, names_block(sd_cols, 1) + values(packed, len(packed) + 4))]),
        "empty": buffer([]),
    }
    os.makedirs(os.path.join(HERE, "corpus/apply"), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(HERE, "corpus/apply", name), "wb") as f:
            f.write(data)

    def version_file(entries):
        head = struct.pack("<QI", (2 << 32) | 5, len(entries))
        at, table, paths = 12 + 16 * len(entries), b"", b""
        for i, t, v, p in entries:
            table += struct.pack("<IHHQ", i, t, at + len(paths), v)
            paths += p.encode() + b"\0"
        return head + table + paths

    def fnv1a(data):
        h = 2166136261
        for c in data:
            h = ((h ^ c) * 16777619) & 0xFFFFFFFF
        return h

    def intent(set_version, entries):
        body = b"VUIR" + struct.pack("<IQI", 24 + 16 * len(entries), set_version, len(entries))
        body += b"".join(struct.pack("<IHHQ", i, t, m, v) for i, t, m, v in entries)
        return body + struct.pack("<I", fnv1a(body))

    versions = {
        "two_files": version_file([(1, 1, 7, "/tmp/one"), (2, 1, 0, "/tmp/two")]),
        "one_table": version_file([(5, 2, (1 << 32) | 3, "/vu/people")]),
        "short": b"\0" * 28,
        "intent_two_files": intent((3 << 32) | 9, [(1, 1, 1, (2 << 32) | 9), (2, 1, 0, 7)]),
    }
    os.makedirs(os.path.join(HERE, "corpus/version"), exist_ok=True)
    for name, data in versions.items():
        with open(os.path.join(HERE, "corpus/version", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
