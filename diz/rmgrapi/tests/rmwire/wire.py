"""The layouts, one table per record: the fixed fields (offset, struct format, name) and,
for records with a trailing array, where it starts, the field that counts it and the
format of one element. build(name, **fields) lays a record out; decode(name, bytes)
reads it back. Streams, targets, error records and command groups have functions of
their own."""
import re
import struct

NONE = 0xFFFFFFFF
NOTIFICATION, COMMAND_GROUP, RESPONSE = 1, 2, 3


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def need(b, at, n):
    if at < 0 or n < 0 or at + n > len(b):
        raise ValueError(f"{n} bytes at {at} outside {len(b)}")


# ---- streams ----------------------------------------------------------------------------

def stream(packets, version=1, arch=2, protocol=2):
    """{u32 total, u8 version, u8 arch, u8 protocol, u8 0, u32 count, u32 0}, then per
    packet {u32 offset, u32 0}, then the packets without gaps."""
    at = 16 + 8 * len(packets)
    offsets = []
    for p in packets:
        offsets.append(at)
        at += len(p)
    head = struct.pack("<IBBBBII", at, version, arch, protocol, 0, len(packets), 0)
    return head + b"".join(struct.pack("<II", o, 0) for o in offsets) + b"".join(packets)


def decode_stream(b):
    need(b, 0, 16)
    total, version, arch, protocol, _, count, _ = struct.unpack_from("<IBBBBII", b, 0)
    if total != len(b):
        raise ValueError(f"stream length {total} for {len(b)} bytes")
    need(b, 16, 8 * count)
    packets = []
    for i in range(count):
        at = u32(b, 16 + 8 * i)
        need(b, at, 8)
        n = u32(b, at) & 0xFFFFFF
        need(b, at, n)
        packets.append(b[at:at + n])
    return {"version": version, "arch": arch, "protocol": protocol, "packets": packets}


def head(kind, length, code, flags=0):
    return struct.pack("<IHH", kind << 24 | length, code, flags)


def decode_head(b):
    need(b, 0, 8)
    w, code, flags = struct.unpack_from("<IHH", b, 0)
    return {"kind": w >> 24, "length": w & 0xFFFFFF, "code": code, "flags": flags}


# ---- target and error records -----------------------------------------------------------

def target(type=0, command=0, class_id=0, handle_index=0, rcp_token=0):
    return struct.pack("<HHHHI", type, command, class_id, handle_index, rcp_token)


def decode_target(b, at=0):
    need(b, at, 12)
    keys = ("type", "command", "class_id", "handle_index", "rcp_token")
    return dict(zip(keys, struct.unpack_from("<HHHHI", b, at)))


ARG_INT, ARG_LONG, ARG_LONG_LONG, ARG_DOUBLE, ARG_STRING, ARG_POINTER = 0, 1, 2, 3, 5, 6


def error_record(id, base, set=1, msgnum=0, catalog="", ffdc="", text="", args=(), strings=True):
    """The record at packet offset `base`, 32 + 12 * max(1, n) bytes, then (strings True,
    the library's way) catalog, failure id and text and the string arguments, each NUL-
    terminated; strings False writes NONE offsets and no text (the daemon's 0x1003).
    args: (type, value) pairs; a long or pointer value in 4 bytes, long long and double in
    8, a string as the offset of its text."""
    fixed = 32 + 12 * max(1, len(args))
    tail = bytearray()

    def put(s):
        at = base + fixed + len(tail)
        tail.extend(s.encode() + b"\0")
        return at

    offs = (put(catalog), put(ffdc), put(text)) if strings else (NONE, NONE, NONE)
    rec = bytearray(struct.pack("<iIIiiIHHI", id, offs[1], offs[0], set, msgnum, offs[2], len(args), 0, 0))
    for t, v in args:
        if t in (ARG_INT, ARG_LONG):
            value = struct.pack("<i4x", v)
        elif t == ARG_POINTER:
            value = struct.pack("<I4x", v)
        elif t == ARG_LONG_LONG:
            value = struct.pack("<q", v)
        elif t == ARG_DOUBLE:
            value = struct.pack("<d", v)
        elif t == ARG_STRING:
            value = struct.pack("<I4x", put(v))
        else:
            value = bytes(8)
        rec += struct.pack("<I", t) + value
    rec += bytes(fixed - len(rec))
    return bytes(rec + tail)


def cstring(b, at):
    need(b, at, 1)
    end = b.find(b"\0", at)
    if end < 0:
        raise ValueError(f"text at {at} runs past the packet")
    return b[at:end].decode("utf-8", "surrogateescape")


def decode_error(packet, at):
    """The record at `at` of a packet, its strings and arguments read through the packet."""
    need(packet, at, 32)
    id, ffdc, cat, set, num, text, n, _, _ = struct.unpack_from("<iIIiiIHHI", packet, at)
    need(packet, at, 32 + 12 * max(1, n))
    s = lambda off: None if off == NONE else cstring(packet, off)  # noqa: E731
    args = []
    for i in range(n):
        t, = struct.unpack_from("<I", packet, at + 32 + 12 * i)
        v = at + 36 + 12 * i
        if t in (ARG_INT, ARG_LONG):
            args.append((t, struct.unpack_from("<i", packet, v)[0]))
        elif t == ARG_POINTER:
            args.append((t, u32(packet, v)))
        elif t == ARG_LONG_LONG:
            args.append((t, struct.unpack_from("<q", packet, v)[0]))
        elif t == ARG_DOUBLE:
            args.append((t, struct.unpack_from("<d", packet, v)[0]))
        elif t == ARG_STRING:
            args.append((t, cstring(packet, u32(packet, v))))
        else:
            args.append((t, None))
    return {"id": id, "ffdc": s(ffdc), "catalog": s(cat), "set": set, "msgnum": num, "text": s(text), "args": args,
            "size": 32 + 12 * max(1, n)}


# ---- records by table -------------------------------------------------------------------

class Rec:
    """fixed: the size of the fixed part; fields: (offset, format, name); array: (offset,
    count field, element format, element names) or None; tail: "area", "data" or
    "selection" (what follows, with the offset field that names an area); length(n, tail
    bytes) the whole record's length."""

    def __init__(self, fixed, fields=(), array=None, tail=None, length=None, area_at=None):
        self.fixed, self.fields, self.array, self.tail = fixed, list(fields), array, tail
        self.length = length or (lambda n, t: self.fixed + self._array_size(n) + t)
        self.area_at = area_at  # the (offset, length) fields of a value area

    def _array_size(self, n):
        return struct.calcsize(self.array[2]) * n if self.array else 0


AREA = [(8, "<I", "area"), (12, "<I", "area_length")]

COMMANDS = {
    0x4001: Rec(12, [(8, "<I", "count")], (12, "count", "<20s", ("handle",)), length=lambda n, t: (20 * n + 19) & ~7),
    0x4002: Rec(14, [(8, "<I", "count")], (14, "count", "<H", ("class_id",)), length=lambda n, t: (2 * n + 21) & ~7),
    0x4006: Rec(8),
    0x4007: Rec(8, tail="selection", length=lambda n, t: (t - 1 + 12 + 7) & ~7),
    0x400B: Rec(12, [(8, "<I", "count")], (12, "count", "<20sI", ("handle", "daemon_token")),
                length=lambda n, t: 24 * n + 16),
    0x400C: Rec(12, [(8, "<I", "count")], (12, "count", "<I", ("word",)), length=lambda n, t: (4 * n + 19) & ~7),
    0x400D: Rec(40, AREA + [(16, "<I", "options_type"), (24, "8s", "options"), (32, "<I", "count")],
                (40, "count", "<II8s", ("id", "type", "value")), tail="area"),
    0x400E: Rec(36, AREA + [(16, "<I", "options_type"), (24, "8s", "options"), (32, "<I", "count")],
                (36, "count", "<20s", ("handle",)), tail="area"),
    0x4010: Rec(16, [(8, "<I", "value1"), (12, "<I", "value2")]),
    0x4011: Rec(40, AREA + [(16, "<I", "action"), (24, "<I", "input_type"), (32, "8s", "input")], tail="area"),
    0x4014: Rec(24, AREA + [(16, "<I", "count")], (24, "count", "<II8s", ("id", "type", "value")), tail="area"),
    0x4015: Rec(40, AREA + [(16, "<I", "options_type"), (24, "8s", "options"), (32, "<I", "count")],
                (40, "count", "<Q", ("node",)), tail="area", length=lambda n, t: 40 + 8 * max(n, 1) + t),
    0x4016: Rec(40, AREA + [(16, "<I", "option"), (24, "<I", "options_type"), (32, "8s", "options")], tail="area"),
    0x4017: Rec(32, AREA + [(16, "<I", "options_type"), (24, "8s", "options")], tail="area"),
    0x4018: Rec(12, [(8, "<I", "count")]),
    0x401A: Rec(32, AREA + [(16, "<I", "acl_type"), (24, "8s", "acl")], tail="area"),
    0x401D: Rec(40, AREA + [(16, "<I", "error"), (24, "<I", "options_type"), (32, "8s", "options")], tail="area"),
    0x4020: Rec(16, [(8, "<I", "mode"), (12, "<I", "count")], (16, "count", "<II", ("interval", "id"))),
    0x4021: Rec(16, [(8, "<I", "mode"), (12, "<I", "count")], (16, "count", "<I", ("id",)),
                length=lambda n, t: (4 * n + 23) & ~7),
    0x4023: Rec(20, [(8, "<Q", "id"), (16, "<I", "options")], tail="selection", length=lambda n, t: (t - 1 + 31) & ~7),
    0x4024: Rec(16, [(8, "<Q", "id")]),
}
COMMANDS[0x4003] = COMMANDS[0x4002]
for _c in (0x400F, 0x4019, 0x401B):
    COMMANDS[_c] = COMMANDS[0x4006]
for _c in (0x4013, 0x401E, 0x401F):
    COMMANDS[_c] = COMMANDS[0x400C]
COMMANDS[0x401C] = COMMANDS[0x401A]

NOTIFY = [(8, "12s", "target")]
NOTIFICATIONS = {
    0x1001: Rec(24, NOTIFY + [(20, "<I", "value")]),
    0x1003: Rec(32, NOTIFY + [(20, "<I", "level"), (24, "<I", "error_offset"), (28, "<I", "reserved")], tail="data"),
    0x1004: Rec(36, NOTIFY + [(24, "<I", "value1"), (28, "<I", "value2"), (32, "<I", "length")], tail="data"),
    0x1005: Rec(40, NOTIFY + [(20, "<I", "value"), (24, "<I", "error_offset"), (32, "<I", "length")], tail="data"),
    0x1006: Rec(20, NOTIFY),
    0x2001: Rec(28, NOTIFY + [(20, "<H", "rm_id"), (22, "<H", "instance"), (24, "<H", "class_key")]),
    0x2003: Rec(24, NOTIFY + [(20, "<I", "count")], (24, "count", "<20s", ("handle",))),
    0x2004: Rec(32, NOTIFY + [(20, "<I", "area"), (24, "<I", "area_length"), (28, "<I", "count")],
                (32, "count", "<II8s", ("id", "type", "value")), tail="area"),
    0x2007: Rec(40, NOTIFY + [(20, "<I", "value"), (24, "<I", "count"), (32, "<I", "data")],
                (40, "count", "<Q", ("node",)), tail="data"),
    0x2008: Rec(48, NOTIFY + [(20, "20s", "handle"), (40, "<I", "count")], (48, "count", "<QI", ("id", "change"))),
    0x200A: Rec(48, NOTIFY + [(20, "20s", "handle"), (40, "<I", "value1"), (44, "<I", "value2")]),
}
for _a, _b in ((0x1002, 0x1001), (0x2002, 0x1001), (0x2006, 0x1006), (0x2009, 0x1006), (0x2005, 0x2004)):
    NOTIFICATIONS[_a] = NOTIFICATIONS[_b]

RSP = [(6, "<H", "flags"), (8, "<I", "command_id"), (12, "<I", "command_id2"), (16, "<I", "command"),
       (20, "12s", "target"), (32, "<Q", "node")]
VALUES = RSP + [(40, "<I", "area"), (44, "<I", "area_length"), (48, "<I", "count")]
RESPONSES = {
    0x400F: Rec(48, RSP + [(40, "<I", "error")]),
    0x4006: Rec(52, RSP + [(40, "<I", "error"), (48, "<I", "count")], (52, "count", "<20s", ("handle",))),
    0x4001: Rec(48, RSP + [(40, "<I", "count")], (48, "count", "<20sIII", ("handle", "_", "error", "_"))),
    0x4002: Rec(48, RSP + [(40, "<I", "count")], (48, "count", "<HHIII", ("class_id", "_", "_", "error", "_"))),
    0x400B: Rec(48, RSP + [(40, "<I", "count")],
                (48, "count", "<20sHHIIII", ("handle", "class_id", "_", "rcp_token", "daemon_token", "error", "_"))),
    0x400C: Rec(48, RSP + [(40, "<I", "count")], (48, "count", "<IIII", ("word", "word2", "error", "_"))),
    0x4013: Rec(56, VALUES, (56, "count", "<II8sII", ("id", "type", "value", "error", "_")), tail="area"),
    0x4020: Rec(56, VALUES, (56, "count", "<IIII8sII", ("cell", "_", "id", "type", "value", "error", "_")),
                tail="area"),
    0x4011: Rec(56, VALUES, (56, "count", "<IIII8sII", ("value", "_", "type", "_", "output", "error", "_")),
                tail="area"),
    0x4018: Rec(44, RSP + [(40, "<I", "count")], (44, "count", "<IIII", ("type", "error", "_", "timestamp"))),
    0x4019: Rec(72, RSP + [(40, "<I", "area"), (44, "<I", "area_length"), (48, "<I", "error"), (56, "<I", "acl_type"),
                           (64, "8s", "acl")], tail="area"),
}
for _a, _b in ((0x4015, 0x400F), (0x4016, 0x400F), (0x4017, 0x400F), (0x4024, 0x400F), (0x401A, 0x400F),
               (0x401C, 0x400F), (0x401D, 0x400F), (0x4007, 0x4006), (0x4023, 0x4006), (0x400D, 0x4001),
               (0x400E, 0x4001), (0x4003, 0x4002), (0x4014, 0x400C), (0x401F, 0x400C), (0x4021, 0x400C),
               (0x4010, 0x400C), (0x401E, 0x4013), (0x401B, 0x4019)):
    RESPONSES[_a] = RESPONSES[_b]

KIND_TABLES = {NOTIFICATION: NOTIFICATIONS, RESPONSE: RESPONSES}


def handle(header=0, id1=0, id2=0, id3=0, id4=0):
    return struct.pack("<5I", header, id1, id2, id3, id4)


def _codes(fmt):
    """The item codes of a struct format, one per item ("8s" is one)."""
    out = []
    for count, code in re.findall(r"(\d*)([a-zA-Z?])", fmt):
        out += [code] if code == "s" else [code] * int(count or 1)
    return out


def _lay(rec, fields, entries, tail, head_len_word):
    """The fixed part with its fields and entries, then tail; the length word written
    by head_len_word(length) at 0."""
    n = len(entries)
    size = rec.fixed + rec._array_size(n)
    out = bytearray(size)
    values = dict(fields)
    if rec.array and rec.array[1] not in values:
        values[rec.array[1]] = n
    for at, fmt, name in rec.fields:
        v = values.get(name, 0)
        if fmt.endswith("s") and not isinstance(v, (bytes, bytearray)):
            v = bytes(struct.calcsize(fmt))
        struct.pack_into(fmt if fmt[0] == "<" or fmt[-1] == "s" else "<" + fmt, out, at, v)
    if rec.array:
        at, _, fmt, names = rec.array
        step = struct.calcsize(fmt)
        zero = [b"" if c == "s" else 0 for c in _codes(fmt)]
        for i, e in enumerate(entries):
            e = e if isinstance(e, dict) else dict(zip(names, e if isinstance(e, tuple) else (e,)))
            struct.pack_into(fmt, out, at + step * i, *[e.get(k, z) for k, z in zip(names, zero)])
    out += tail
    length = rec.length(n, len(tail))
    out += bytes(max(0, length - len(out)))
    struct.pack_into("<I", out, 0, head_len_word(len(out)))
    return out


def command(code, entries=(), tail=b"", **fields):
    """A command record: head {u32 length, u16 code, u16 0}, its fields, entries, then its
    value area (its offset at 8, from the record's start, NONE when empty), its data or
    its NUL-terminated selection (give a str)."""
    rec = COMMANDS[code]
    if isinstance(tail, str):
        tail = tail.encode() + b"\0"
    if rec.tail == "area" and "area" not in fields:
        fields["area"] = rec.fixed + rec._array_size(len(entries)) if tail else NONE
        fields["area_length"] = len(tail)
    out = _lay(rec, fields, entries, tail, lambda n: n)
    struct.pack_into("<HH", out, 4, code, fields.get("proc_type", 0))
    return bytes(out)


def _with_errors(rec, entries, fields, errors):
    """Places error records (dicts of error_record's arguments) after the fixed part in
    entry order, the head's own error first; entries name theirs under "error"."""
    fixed = rec.fixed + rec._array_size(len(entries))
    data = bytearray()
    out_entries = []

    def place(e):
        if not isinstance(e, dict):
            return e
        rec_bytes = error_record(base=fixed + len(data), **e)
        at = fixed + len(data)
        data.extend(rec_bytes)
        return at

    if "error" in fields:
        fields["error"] = place(fields["error"]) if fields["error"] is not None else NONE
    for e in entries:
        if isinstance(e, dict) and "error" in e:
            e = dict(e)
            e["error"] = place(e["error"]) if e["error"] is not None else NONE
        out_entries.append(e)
    return out_entries, bytes(data)


def response(code, entries=(), area=b"", **fields):
    """A response packet: the 48-byte head, its entries, the data area (the error records
    given as dicts, error None: NONE) and the value area (its packet offset at 40 when it
    holds bytes, NONE and 0 else)."""
    rec = RESPONSES[code]
    entries, data = _with_errors(rec, list(entries), fields, None)
    if rec.tail == "area" and "area" not in fields:
        fixed = rec.fixed + rec._array_size(len(entries))
        fields["area"] = fixed + len(data) if area else NONE
        fields["area_length"] = len(area)
    out = _lay(rec, fields, entries, data + area, lambda n: RESPONSE << 24 | n)
    struct.pack_into("<H", out, 4, code)
    return bytes(out)


def notification(code, entries=(), tail=b"", **fields):
    """A notification: packet head, target at 8 (target bytes), its fields and entries,
    then its tail (an area, data or an error record built by the caller)."""
    rec = NOTIFICATIONS[code]
    if rec.tail == "area" and "area" not in fields:
        fields["area"] = rec.fixed + rec._array_size(len(entries)) if tail else NONE
        fields["area_length"] = len(tail)
    out = _lay(rec, fields, entries, tail, lambda n: NOTIFICATION << 24 | n)
    struct.pack_into("<H", out, 4, code)
    return bytes(out)


def identification(rm_id, class_key, instance=0):
    """The 52-byte stream a manager sends to the daemon's invitation sockets."""
    return stream([notification(0x2001, rm_id=rm_id, class_key=class_key, instance=instance)])


def decode(kind, b):
    """The fields of a packet (kind NOTIFICATION, RESPONSE) or a command record (kind
    COMMAND_GROUP) by its code, with its entries and the bytes after them."""
    need(b, 0, 8)
    code = struct.unpack_from("<H", b, 4)[0]
    rec = COMMANDS[code] if kind == COMMAND_GROUP else KIND_TABLES[kind][code]
    out = {"code": code, "length": u32(b, 0) & (0xFFFFFF if kind != COMMAND_GROUP else 0xFFFFFFFF)}
    if kind != COMMAND_GROUP:
        out["kind"] = u32(b, 0) >> 24
    need(b, 0, rec.fixed)
    for at, fmt, name in rec.fields:
        out[name] = struct.unpack_from(fmt if fmt[0] == "<" or fmt[-1] == "s" else "<" + fmt, b, at)[0]
    end = rec.fixed
    if rec.array:
        at, count, fmt, names = rec.array
        step = struct.calcsize(fmt)
        need(b, at, step * out[count])
        out["entries"] = [dict(zip(names, struct.unpack_from(fmt, b, at + step * i))) for i in range(out[count])]
        end = at + step * out[count]
    out["rest"] = bytes(b[end:])
    return out


# ---- command groups ---------------------------------------------------------------------

def command_group(commands, targets, locale=b"", security=None, command_id=0, command_id2=0, flags=0,
                  order=("locale", "commands", "targets")):
    """{u32 length | 2 << 24, command id, second id, u8 flags, 3 x 0, targets, commands,
    security length, locale length, security offset (NONE none), 0, locale offset, 0,
    target list offset, 0}, per command {offset, 0}; then the parts in `order`, each
    starting on 8 bytes (the security information, when given, after the locale)."""
    at = 56 + 8 * len(commands)
    body = bytearray()
    offs = {"command": []}

    def place(key, data):
        nonlocal body
        pad = (-(at + len(body))) % 8
        body += bytes(pad)
        offs.setdefault(key, at + len(body))
        body += data

    for part in order:
        if part == "locale":
            place("locale", locale)
            if security is not None:
                place("security", security)
        elif part == "targets":
            place("targets", b"".join(target(**t) if isinstance(t, dict) else t for t in targets))
        else:
            for c in commands:
                pad = (-(at + len(body))) % 8
                body += bytes(pad)
                offs["command"].append(at + len(body))
                body += c
    total = at + len(body)
    hdr = struct.pack("<IIIB3xIIIIIIIIII", COMMAND_GROUP << 24 | total, command_id, command_id2, flags, len(targets),
                      len(commands), len(security) if security is not None else 0, len(locale),
                      offs.get("security", NONE), 0, offs["locale"], 0, offs["targets"], 0)
    return hdr + b"".join(struct.pack("<II", o, 0) for o in offs["command"]) + bytes(body)


def decode_command_group(b):
    need(b, 0, 56)
    (w, cid, cid2, flags, nt, nc, sec_len, loc_len, sec, _, loc, _, tl, _) = struct.unpack_from("<IIIB3xIIIIIIIIII", b)
    need(b, 56, 8 * nc)
    cmds = []
    for i in range(nc):
        at = u32(b, 56 + 8 * i)
        need(b, at, 8)
        cmds.append(bytes(b[at:at + u32(b, at)]))
    need(b, tl, 12 * nt)
    return {"kind": w >> 24, "length": w & 0xFFFFFF, "command_id": cid, "command_id2": cid2, "flags": flags,
            "targets": [decode_target(b, tl + 12 * i) for i in range(nt)], "commands": cmds,
            "locale": bytes(b[loc:loc + loc_len]), "security": None if sec == NONE else bytes(b[sec:sec + sec_len])}
