#!/usr/bin/env python3
"""Writes auditlog_file_fuzz's seeds into corpus/ with the independent writer auditlog.py:
sound logs of both templates in the current and the older form, and a few damaged ones
(a checksum, a link, a string slot, the map header), each one page or more."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
import auditlog  # noqa: E402

H = bytes(range(20))


def recs(n):
    out = []
    for i in range(n):
        if i % 2 == 0:
            out.append({"time": 10 * i, "subsystem": 0, "seq": i + 1, "category": i % 3, "template": 1,
                        "fields": [["ZT_CHAR_PTR", "rec a%d" % i], ["ZT_UINT32", i], ["ZT_BINARY_PTR", b"\x01\x02"],
                                   ["ZT_CHAR_PTR_ARRAY", ["w", "x", None]], ["ZT_INT64_ARRAY", [2, -1]]]})
        else:
            out.append({"time": 10 * i, "subsystem": 1, "seq": i + 1, "template": 2,
                        "fields": [["ZT_RSRC_HANDLE_PTR", H], ["ZT_BINARY_PTR_ARRAY", [b"ab", b""]],
                                   ["ZT_RSRC_HANDLE_PTR_ARRAY", [H, None]], ["ZT_FLOAT64", 0.75]]})
    return out


def main():
    out = os.path.join(here, "corpus")
    os.makedirs(out, exist_ok=True)
    seeds = {}
    b, offs = auditlog.write_log(recs(6))
    seeds["sound"] = bytes(b)
    seeds["older"] = bytes(auditlog.write_log(recs(4), form="AUDT")[0])
    seeds["empty"] = bytes(auditlog.write_log([])[0])
    d = bytearray(b)
    d[offs[1] + 70] ^= 1
    seeds["checksum"] = bytes(d)
    d = bytearray(b)
    struct.pack_into("<I", d, offs[2] + 4, 0x7ff0)
    seeds["link"] = bytes(d)
    d = bytearray(b)
    struct.pack_into("<I", d, offs[0] + 60, offs[5])
    seeds["slot"] = bytes(d)
    d = bytearray(b)
    struct.pack_into("<I", d, 0, 0)
    seeds["nomap"] = bytes(d)
    seeds["short"] = bytes(b[:offs[3] + 40])
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
