#!/usr/bin/env python3
"""An independent reader and writer of the audit log file, from its format alone: the
memory map's header and blocks, the log header, the chain, the records with their slots
and variable data, in the current ("AUD2") and the older ("AUDT") form. The tests build
the files the daemon starts from with it and check every file the daemon leaves.

    auditlog.py walk FILE [--schema SCHEMA]    the map, the header and the chain, one
                                               record a line (fields decoded with SCHEMA)
    auditlog.py check FILE [--schema SCHEMA]   "sound" and exit 0, or the faults and exit 1
    auditlog.py write OUT SPEC                 a log from a JSON spec (see write_log)
    auditlog.py offset FILE N                  the file offset of the N-th record (1 = the
                                               oldest) and of its body

SCHEMA is JSON: {"SUBSYSTEM_INDEX/TEMPLATE_ID": ["ZT_CHAR_PTR", ...]}, the field types of
each template. All numbers in the file are little-endian.
"""
import json
import struct
import sys

MAP_MAGIC = 0x0AB00FE0
MAP_HEADER = 56
LOG_HEADER_AT = 56
FIRST_BLOCK = 76
BLOCK_HEADER = 8
FREE_BIT = 0x80000000
AUD2 = 0x32445541
AUDT = 0x54445541
PAGE = 4096

TYPES = {
    "ZT_INT32": 2, "ZT_UINT32": 3, "ZT_INT64": 4, "ZT_UINT64": 5, "ZT_FLOAT32": 6, "ZT_FLOAT64": 7,
    "ZT_CHAR_PTR": 8, "ZT_BINARY_PTR": 9, "ZT_RSRC_HANDLE_PTR": 10, "ZT_INT32_ARRAY": 13,
    "ZT_UINT32_ARRAY": 14, "ZT_INT64_ARRAY": 15, "ZT_UINT64_ARRAY": 16, "ZT_FLOAT32_ARRAY": 17,
    "ZT_FLOAT64_ARRAY": 18, "ZT_CHAR_PTR_ARRAY": 19, "ZT_BINARY_PTR_ARRAY": 20, "ZT_RSRC_HANDLE_PTR_ARRAY": 21,
}
SCALAR = {2: "<i", 3: "<I", 4: "<q", 5: "<Q", 6: "<f", 7: "<d"}
ARRAY_BASE = {13: 2, 14: 3, 15: 4, 16: 5, 17: 6, 18: 7}


def type_code(t):
    return TYPES[t] if isinstance(t, str) else int(t)


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def pad4(n):
    return (n + 3) & ~3


# ---- the memory map ----

def map_blocks(b):
    """The map's blocks in file order: (offset, size, free)."""
    if len(b) < MAP_HEADER or u32(b, 0) != MAP_MAGIC:
        raise ValueError("not a memory map")
    # The map covers whole pages only: what a growth cut short left beyond them is not its.
    out, off, total = [], u32(b, 8), len(b) // PAGE * PAGE
    while off != total:
        if off < FIRST_BLOCK or off + BLOCK_HEADER > total:
            raise ValueError("block chain leaves the file at %d" % off)
        nxt = u32(b, off + 4)
        if nxt <= off or nxt > total:
            raise ValueError("block at %d has a bad following offset %d" % (off, nxt))
        out.append((off, nxt - off, bool(u32(b, off) & FREE_BIT)))
        off = nxt
    return out


def block_count(b):
    return sum(1 for _, _, free in map_blocks(b) if not free)


def build_map(payloads, total=None):
    """A map file holding each payload in an allocated block, back to back from the first
    block, and one free block over the rest; returns (bytes, payload offsets)."""
    sizes = [max(20, pad4(len(p) + BLOCK_HEADER)) for p in payloads]
    end = FIRST_BLOCK + sum(sizes)
    size = total or ((end + 20 + PAGE - 1) // PAGE * PAGE)
    if size - end < 20:
        size += PAGE
    b = bytearray(bytes(range(256)) * (size // 256 + 1))[:size]
    b[0:MAP_HEADER] = bytes(MAP_HEADER)
    at, prev, offsets = FIRST_BLOCK, 0, []
    for p, s in zip(payloads, sizes):
        struct.pack_into("<II", b, at, prev, at + s)
        b[at + BLOCK_HEADER:at + s] = bytes(s - BLOCK_HEADER)
        b[at + BLOCK_HEADER:at + BLOCK_HEADER + len(p)] = p
        offsets.append(at + BLOCK_HEADER)
        prev, at = at, at + s
    free = size - at
    struct.pack_into("<IIIII", b, at, prev | FREE_BIT, size, 0, 0, free)
    struct.pack_into("<iiiii", b, 0, MAP_MAGIC, at, FIRST_BLOCK, at, free)
    b[LOG_HEADER_AT:LOG_HEADER_AT + 20] = bytes(20)
    return b, offsets


# ---- values ----

def encode_field(t, value, data_at):
    """(slot bytes, variable data bytes) of one field whose data starts at file offset
    data_at."""
    t = type_code(t)
    if t in SCALAR:
        slot = bytearray(8)
        struct.pack_into(SCALAR[t], slot, 0, value)
        return bytes(slot), b""
    slot = struct.pack("<II", data_at, 0)
    if t == 8:
        s = (value or "").encode() + b"\0"
        return slot, s + bytes(pad4(len(s)) - len(s))
    if t == 9:
        v = bytes(value or b"")
        d = struct.pack("<I", len(v)) + v
        return slot, d + bytes(pad4(len(d)) - len(d))
    if t == 10:
        return slot, bytes(value or bytes(20))
    items = list(value or [])
    head = struct.pack("<II", len(items), 0)
    if t in ARRAY_BASE:
        body = b""
        for x in items:
            e = bytearray(8)
            struct.pack_into(SCALAR[ARRAY_BASE[t]], e, 0, x)
            body += e
        return slot, head + body
    entries, data, rel = b"", b"", 8 + 8 * len(items)
    for x in items:
        entries += struct.pack("<II", rel + len(data), 0)
        if t == 19:
            data += (x or "").encode() + b"\0"
        elif t == 20:
            v = bytes(x or b"")
            data += struct.pack("<I", len(v)) + v + bytes(pad4(4 + len(v)) - 4 - len(v))
        else:
            data += bytes(x or bytes(20))
    d = head + entries + data
    return slot, d + bytes(pad4(len(d)) - len(d))


def decode_field(b, t, slot_at, lo, hi):
    """The value of one field, every offset checked to lie in [lo, hi); raises on a fault."""
    t = type_code(t)
    if t in SCALAR:
        return struct.unpack_from(SCALAR[t], b, slot_at)[0]
    off = u32(b, slot_at)

    def need(at, n):
        if at < lo or at + n > hi:
            raise ValueError("field data at %d+%d outside the record [%d, %d)" % (at, n, lo, hi))

    def string(at):
        need(at, 1)
        end = b.find(b"\0", at, hi)
        if end < 0:
            raise ValueError("string at %d without its end" % at)
        return b[at:end].decode(errors="replace")

    if t == 8:
        return string(off)
    if t == 9:
        need(off, 4)
        n = u32(b, off)
        need(off, 4 + n)
        return bytes(b[off + 4:off + 4 + n])
    if t == 10:
        need(off, 20)
        return bytes(b[off:off + 20])
    need(off, 8)
    n = u32(b, off)
    need(off, 8 + 8 * n)
    if t in ARRAY_BASE:
        return [struct.unpack_from(SCALAR[ARRAY_BASE[t]], b, off + 8 + 8 * k)[0] for k in range(n)]
    out = []
    for k in range(n):
        e = off + u32(b, off + 8 + 8 * k)
        if t == 19:
            out.append(string(e))
        elif t == 20:
            need(e, 4)
            m = u32(b, e)
            need(e, 4 + m)
            out.append(bytes(b[e + 4:e + 4 + m]))
        else:
            need(e, 20)
            out.append(bytes(b[e:e + 20]))
    return out


def body_of(rec, at_data):
    """The body bytes of a record (common slots, field slots, variable data) whose body
    begins at file offset at_data."""
    fields = rec.get("fields", [])
    slots, data = b"", b""
    data_at = at_data + 40 + 8 * len(fields)
    for t, v in fields:
        slot, d = encode_field(t, v, data_at + len(data))
        slots += slot
        data += d
    common = struct.pack("<qI4xqI4xI4x", rec["time"], rec["subsystem"], rec["seq"], rec.get("category", 0),
                         rec["template"])
    return common + slots + data


# ---- the log ----

def write_log(recs, form="AUD2", last_seq=None, magic=None):
    """A log of the records, in the order given, chained in that order. A record is
    {"time", "subsystem", "seq", "category", "template", "fields": [[TYPE, VALUE], ...]}
    (strings as text, binaries and handles as bytes, arrays as lists). Returns (bytes,
    record offsets)."""
    # Block positions are known before the bodies are written: a record's size does not
    # depend on where it lies.
    extra = 20 if form == "AUD2" else 8
    sizes = [extra + len(body_of(r, 0)) for r in recs]
    placeholder, offsets = build_map([bytes(s) for s in sizes])
    b = placeholder
    for i, (r, at) in enumerate(zip(recs, offsets)):
        nxt = offsets[i + 1] if i + 1 < len(recs) else 0
        prev = offsets[i - 1] if i else 0
        body = body_of(r, at + extra)
        if form == "AUD2":
            b[at:at + 20] = struct.pack("<IIIII", AUD2, nxt, prev, len(body), sum(body) & 0xFFFFFFFF)
        else:
            b[at:at + 8] = struct.pack("<II", nxt, prev)
        b[at + extra:at + extra + len(body)] = body
    seq = last_seq if last_seq is not None else max([r["seq"] for r in recs] or [0])
    struct.pack_into("<IQII", b, LOG_HEADER_AT, magic if magic is not None else (AUD2 if form == "AUD2" else AUDT),
                     seq, offsets[0] if recs else 0, offsets[-1] if recs else 0)
    return b, offsets


def read_log(b, schema=None):
    """The map, the header and the chain of a log (current form), each record with its
    common values, checksum state and (with a schema) its fields."""
    schema = schema or {}
    magic, last_seq, first, last = struct.unpack_from("<IQII", b, LOG_HEADER_AT)
    blocks = map_blocks(b)
    allocated = {off + BLOCK_HEADER: size for off, size, free in blocks if not free}
    out = {"magic": magic, "last_seq": last_seq, "first": first, "last": last, "block_count": len(allocated),
           "records": [], "faults": []}
    off, prev, seen = first, 0, set()
    while off:
        if off in seen or off not in allocated:
            out["faults"].append("record offset %d is no allocated block once" % off)
            break
        seen.add(off)
        if magic == AUDT:
            # The older form: links, then the body to the end of the block.
            nxt, back = struct.unpack_from("<II", b, off)
            rmagic, length, csum, body = AUD2, allocated[off] - BLOCK_HEADER - 8, None, off + 8
        else:
            rmagic, nxt, back, length, csum = struct.unpack_from("<IIIII", b, off)
            body = off + 20
        rec = {"offset": off, "body": body, "magic": rmagic, "next": nxt, "prev": back, "length": length,
               "checksum": csum, "block": allocated[off]}
        time, ss, seq, cat, tid = struct.unpack_from("<qI4xqI4xI", b, body)
        rec.update(time=time, subsystem=ss, seq=seq, category=cat, template=tid)
        if rmagic != AUD2:
            out["faults"].append("record %d without its magic" % off)
        if back != prev:
            out["faults"].append("record %d links back to %d, not %d" % (off, back, prev))
        if length < 40 or body + length > off + allocated[off] - BLOCK_HEADER:
            out["faults"].append("record %d body length %d does not fit its block" % (off, length))
        else:
            rec["checksum_ok"] = csum is None or sum(b[body:body + length]) & 0xFFFFFFFF == csum
            if not rec["checksum_ok"]:
                out["faults"].append("record %d checksum does not match" % off)
            types = schema.get("%d/%d" % (ss, tid))
            if types is not None:
                try:
                    rec["fields"] = [decode_field(b, t, body + 40 + 8 * i, body + 40 + 8 * len(types), body + length)
                                     for i, t in enumerate(types)]
                except ValueError as e:
                    out["faults"].append("record %d: %s" % (off, e))
        if out["records"] and time < out["records"][-1]["time"]:
            out["faults"].append("record %d is older than the one before it" % off)
        if seq > last_seq:
            out["faults"].append("record %d sequence %d above the header's %d" % (off, seq, last_seq))
        out["records"].append(rec)
        prev, off = off, nxt
    if magic not in (AUD2, AUDT):
        out["faults"].append("header magic 0x%08x" % magic)
    if last != prev:
        out["faults"].append("header's last record %d, the chain ends at %d" % (last, prev))
    if len(out["records"]) != len(allocated):
        out["faults"].append("%d records in the chain, %d allocated blocks" % (len(out["records"]), len(allocated)))
    return out


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    cmd, path = argv[1], argv[2]
    schema = {}
    if "--schema" in argv:
        schema = json.loads(argv[argv.index("--schema") + 1])
    if cmd == "write":
        spec = json.load(open(argv[3]))
        def value(t, v):
            t = type_code(t)
            if t in (9, 10):
                return bytes.fromhex(v) if v is not None else None
            if t in (20, 21):
                return [bytes.fromhex(x) if x is not None else None for x in v or []]
            return v
        for r in spec["records"]:
            r["fields"] = [[t, value(t, v)] for t, v in r.get("fields", [])]
        b, offsets = write_log(spec["records"], spec.get("form", "AUD2"), spec.get("last_seq"))
        open(path, "wb").write(b)
        print(" ".join(str(o) for o in offsets))
        return 0
    b = open(path, "rb").read()
    log = read_log(b, schema)
    if cmd == "walk":
        print("magic=0x%08x last_seq=%d first=%d last=%d block_count=%d records=%d" %
              (log["magic"], log["last_seq"], log["first"], log["last"], log["block_count"], len(log["records"])))
        for r in log["records"]:
            print("record offset=%d seq=%d time=%d subsystem=%d template=%d category=%d length=%d block=%d "
                  "checksum=%s%s" %
                  (r["offset"], r["seq"], r["time"], r["subsystem"], r["template"], r["category"], r["length"],
                   r["block"],
                   "good" if r.get("checksum_ok") else "bad",
                   (" fields=" + json.dumps(r["fields"], default=lambda x: x.hex())) if "fields" in r else ""))
        for f in log["faults"]:
            print("fault " + f)
        return 0
    if cmd == "check":
        for f in log["faults"]:
            print(f)
        if not log["faults"]:
            print("sound")
        return 1 if log["faults"] else 0
    if cmd == "offset":
        r = log["records"][int(argv[3]) - 1]
        print("%d %d" % (r["offset"], r["body"]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
