#!/usr/bin/env python3
"""An independent reader of versioned-update buffers, written from the layout alone
(little-endian, as the nodes write it). Walks the records to the total length and
prints one JSON object per line: the buffer header, each record with its decoded
names block and values, and the version header. Exits 1 when the layout is broken.

    vu_buffer_reader.py BUFFER_FILE
"""
import json
import struct
import sys

SCALARS = {2: "<i", 3: "<I", 4: "<q", 5: "<Q", 6: "<f", 7: "<d"}
ARRAY_BASE = {13: 2, 14: 3, 15: 4, 16: 5, 17: 6, 18: 7, 19: 8, 20: 9, 21: 10, 22: 11}


def pad4(n):
    return (n + 3) & ~3


class Broken(Exception):
    pass


def need(data, at, n, end):
    if at + n > end:
        raise Broken(f"{n} bytes at {at} pass {end}")


def value(data, at, end, t):
    """Decodes one packed value; returns (value, offset after it)."""
    if t in SCALARS:
        fmt = SCALARS[t]
        n = struct.calcsize(fmt)
        need(data, at, n, end)
        return struct.unpack_from(fmt, data, at)[0], at + n
    if t == 8:  # string: length, then characters, NUL and padding when not empty
        need(data, at, 4, end)
        (n,) = struct.unpack_from("<I", data, at)
        if n == 0:
            return "", at + 4
        need(data, at + 4, pad4(n + 1), end)
        return data[at + 4:at + 4 + n].decode("utf-8", "replace"), at + 4 + pad4(n + 1)
    if t == 9:  # binary: length and bytes, padded
        need(data, at, 4, end)
        (m,) = struct.unpack_from("<I", data, at)
        need(data, at + 4, pad4(m), end)
        return {"binary": data[at + 4:at + 4 + m].hex()}, at + 4 + pad4(m)
    if t == 10:
        need(data, at, 20, end)
        return {"handle": data[at:at + 20].hex()}, at + 20
    if t == 11:  # structured data: count, then (type, value) per element
        need(data, at, 4, end)
        (count,) = struct.unpack_from("<I", data, at)
        at += 4
        elements = []
        for _ in range(count):
            need(data, at, 4, end)
            (et,) = struct.unpack_from("<I", data, at)
            v, at = value(data, at + 4, end, et)
            elements.append([et, v])
        return {"sd": elements}, at
    if t in ARRAY_BASE:
        need(data, at, 4, end)
        (count,) = struct.unpack_from("<I", data, at)
        at += 4
        items = []
        for _ in range(count):
            v, at = value(data, at, end, ARRAY_BASE[t])
            items.append(v)
        return {"array": items}, at
    return None, at  # other types pack nothing


def names_block(data, at, end):
    need(data, at, 8, end)
    columns, rows, names_size, _ = struct.unpack_from("<HHHH", data, at)
    need(data, at, 8 + 4 * columns + names_size, end)
    cols = []
    for j in range(columns):
        offset, t = struct.unpack_from("<HH", data, at + 8 + 4 * j)
        stop = data.index(b"\0", at + offset)
        cols.append([data[at + offset:stop].decode(), t])
    return cols, rows, names_size, at + 8 + 4 * columns + names_size


def values_part(data, at, end, cols):
    need(data, at, 4, end)
    (length,) = struct.unpack_from("<I", data, at)
    need(data, at, length, end)
    row, v_at = [], at + 4
    for _, t in cols:
        v, v_at = value(data, v_at, at + length, t)
        row.append(v)
    # Readers step by the length; the bytes after the last value up to it are zero.
    slack = data[v_at:at + length]
    if any(slack):
        raise Broken(f"non-zero slack in the values part at {at}")
    return {"length": length, "values": row}, at + length


def main():
    data = open(sys.argv[1], "rb").read()
    total, b4, b5 = struct.unpack_from("<IBB", data, 0)
    print(json.dumps({"header": {"total": total, "b4": b4, "b5": b5, "size": len(data)}}))
    at = 8
    try:
        while at < total:
            need(data, at, 16, total)
            length, kind, oid, saved = struct.unpack_from("<IIII", data, at)
            if length < 16:
                raise Broken(f"record of {length} bytes at {at}")
            end = at + length
            need(data, at, length, total)
            rec = {"offset": at, "length": length, "kind": kind, "id": oid}
            if kind == 7:
                set_version, n = struct.unpack_from("<QI", data, at + 16)
                rec["set"] = set_version
                rec["versions"] = [list(struct.unpack_from("<IQ", data, at + 28 + 12 * k)) for k in range(n)]
            else:
                rec["L"] = saved
                body = at + 16 + saved
                if saved:
                    rec["saved"], _ = value(data, at + 16, body, 11)
                if kind == 1:
                    (size,) = struct.unpack_from("<I", data, body)
                    rec["contents"] = data[body + 4:body + 4 + size].hex()
                elif kind in (2, 3, 4, 5):
                    cols, rows, names_size, p = names_block(data, body, end)
                    rec["columns"], rec["rows"], rec["names_size"] = cols, rows, names_size
                    rec["parts"] = []
                    for _ in range(rows if kind == 2 else 1):
                        part, p = values_part(data, p, end, cols)
                        rec["parts"].append(part)
                    if kind == 4:
                        (kt,) = struct.unpack_from("<I", data, p)
                        rec["key"] = [kt, value(data, p + 4, end, kt)[0]]
                    elif kind == 5:
                        rec["index"] = struct.unpack_from("<I", data, p)[0]
                elif kind == 6:
                    stop = data.index(b"\0", body)
                    rec["selection"] = data[body:stop].decode()
            print(json.dumps(rec))
            at = end
    except (Broken, struct.error, ValueError) as e:
        print(json.dumps({"broken": str(e)}))
        sys.exit(1)
    print(json.dumps({"end": at}))


if __name__ == "__main__":
    main()
