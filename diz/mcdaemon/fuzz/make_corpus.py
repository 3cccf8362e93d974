#!/usr/bin/env python3
"""Writes the seeds of resmond_stream_fuzz into corpus/stream: byte 0 the mode and chunk
size, then messages as clients (both byte orders) and resource managers send them; or
byte 0 a handshake state (1 to 5), then the session commands the client library sends
in it (dizwire's builders)."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "../../revuro/tests"))
from dizwire import session as S  # noqa: E402
from dizwire.group import CommandGroup  # noqa: E402
out = os.path.join(here, "corpus", "stream")
os.makedirs(out, exist_ok=True)


def group(order, code, body=b""):
    """A command group of one command, in the byte order order ("<" or ">")."""
    arch = 2 if order == "<" else 1
    cmd_len = 32 + len(body)
    cmd_len += -cmd_len % 8
    total = 32 + cmd_len
    head = struct.pack(order + "IBBBBIHHIII", total, 17, arch, 1, 0, 0x524D4350, 0x4344, 0, 0, 32, 1)
    head += struct.pack(order + "I", 32)
    cmd = struct.pack(order + "8I", cmd_len, code, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF) + body
    return head + cmd + bytes(cmd_len - len(cmd))


def rm_message(length):
    return struct.pack("<IBBBB", length, 1, 2, 0, 0) + bytes(length - 8)


seeds = {
    "eight_le": bytes([1 | (127 << 1)]) + struct.pack("<IBBBB", 8, 16, 2, 1, 0),
    "group_le_two": bytes([1 | (3 << 1)]) + group("<", 1, b"\x01\x00\x00\x00") + group("<", 44),
    "group_be": bytes([1 | (31 << 1)]) + group(">", 1, b"\x00\x00\x00\x01"),
    "rm_messages": bytes([0 | (7 << 1)]) + rm_message(16) + rm_message(64) + rm_message(8),
    "short_length": bytes([0]) + struct.pack("<I", 7) + b"\x00" * 4,
}


def session(version, order, *commands):
    """Each command in a group of its own, as the library sends them."""
    return b"".join(CommandGroup(version, 0, i, [c]).encode(order) for i, c in enumerate(commands))


# The unix mechanism's methods list: version 1, one method (code 1).
METHODS = struct.pack(">BI", 1, 1) + struct.pack(">I", 1)
seeds.update({
    "hs1_negotiated": bytes([1]) + session(16, "little", S.start_session(negotiate=True),
                                            S.negotiate((16, 17))),
    "hs1_protocol16_be": bytes([1]) + session(16, "big", S.start_session("big", methods=METHODS)),
    "hs2_negotiate": bytes([2]) + session(16, "little", S.negotiate((17,))),
    "hs3_reconcile": bytes([3]) + session(17, "little", S.piece(45, METHODS)),
    "hs4_token": bytes([4]) + session(17, "little", S.piece(2, b"\x00" * 24), S.piece(2, None)),
    "hs5_info": bytes([5]) + session(17, "little", S.session_info(options=8), S.session_info()),
})


def u32(*words):
    return b"".join(struct.pack("<I", w) for w in words)


def command(code, fixed, strings, extra=b""):
    """A command of `fixed` bytes whose string offset words at `strings` {at: text} point
    behind it; extra fills the fixed part from 32."""
    body = bytearray(fixed)
    struct.pack_into("<IIIII", body, 4, code, 7, 0, 0xFFFFFFFF, 0xFFFFFFFF)
    body[32:32 + len(extra)] = extra
    for at, text in strings.items():
        struct.pack_into("<I", body, at, len(body) if text is not None else 0xFFFFFFFF)
        if text is not None:
            body += text.encode() + b"\0"
    body += b"\0" * (-len(body) % 8)
    struct.pack_into("<I", body, 0, len(body))
    return bytes(body)


def group(commands, ordered=False):
    header = (28 + 4 * len(commands) + 7) & ~7
    offsets, at = [], header
    for c in commands:
        offsets.append(at)
        at += len(c)
    head = bytearray(header)
    struct.pack_into("<IBBBBIHHIII", head, 0, at, 17, 2, 1, 0, 0x524D4350, 0x4344, 1 if ordered else 0, 0,
                     header, len(commands))
    for i, o in enumerate(offsets):
        struct.pack_into("<I", head, 28 + 4 * i, o)
    return bytes(head) + b"".join(commands)


enum_foo = command(0x9, 40, {32: "Foo", 36: None})
enum_sel = command(0x9, 40, {32: "TestClass", 36: "Name == 'a' && NodeNameList |< {'n1'}"})
query_handle = command(0x8000000C, 64, {60: "Nope"}, u32(1, 0, 0, 0, 0, 0, 1))
query_value = command(0x8000000C, 64, {60: "Value"}, u32(1, 7, 0, 0, 0, 0, 1))
register = command(0x48000003, 68, {32: "TestClass", 36: None, 56: "Status > 0", 60: "Status == 0"},
                   u32(*([0] * 5)) + u32(1))
# The daemon's own share, formatted by the engine's column: a validation of three handles
# (one on the fuzz node 0x0123456789abcdef, one without a node, one of no class), the
# definitions of every class and of an attribute, a query of dynamic values by selection.
validate = command(0x19, 96, {}, u32(3, 0x4001, 0x01234567, 0x89ABCDEF, 1, 0, 1, 0, 0, 2, 0, 0x33, 0, 0, 1, 0))
qdef_all = command(0x10, 40, {36: None}, u32(0))
qdef_name = command(0x11, 56, {36: "TestClass", 52: "Name"}, u32(0, 0, 0, 0, 1))
query_dyn = command(0x0800000B, 64, {32: "TestClass", 36: "Name == 'R1'", 60: "Level"}, u32(0, 0, 0, 0, 0, 0, 1))
seeds.update({
    "intake_unordered": bytes([6]) + group([enum_foo, enum_sel, register]),
    "intake_ordered": bytes([6]) + group([query_handle, query_handle], ordered=True),
    # Valid commands by handle: after an engine input (selector 9) too, the stand-in
    # router answers and releases them.
    "intake_by_handle": bytes([6]) + group([query_value, query_value], ordered=True),
    "intake_own_queries": bytes([6]) + group([validate, qdef_all, qdef_name, query_dyn]),
})


def rm_stream(*packets):
    """A stream from a resource manager: its header, one offset a packet, the packets."""
    at = 16 + 8 * len(packets)
    offsets = b""
    for p in packets:
        offsets += struct.pack("<II", at, 0)
        at += len(p)
    return struct.pack("<IBBBBII", at, 1, 2, 2, 0, len(packets), 0) + offsets + b"".join(packets)


def notify(code, tail=b""):
    return struct.pack("<IHH", (1 << 24) | (20 + len(tail)), code, 0) + struct.pack("<HHHHI", 0, 0, 0, 0, 0) + tail


def past_end(stream):
    """The second packet's offset moved past the end of the stream."""
    b = bytearray(stream)
    struct.pack_into("<I", b, 24, len(b) + 100)
    return bytes(b)


IDENT = notify(0x2001, struct.pack("<HHHH", 1, 0, 1, 0))
seeds.update({
    "ann_testrm": bytes([7]) + rm_stream(IDENT),
    "ann_unknown": bytes([7]) + rm_stream(notify(0x2001, struct.pack("<HHHH", 9, 0, 1, 0))),
    "rm_segment": bytes([8]) + rm_stream(notify(0x2002, struct.pack("<I", 0xFFFFFFFF)))
                  + rm_stream(notify(0x2002, struct.pack("<I", 0xFFFFFFFF)), notify(0x2006)),
    "rm_past_end": bytes([8]) + past_end(rm_stream(notify(0x2006), notify(0x2006))),
    "rm_response": bytes([8]) + rm_stream(struct.pack("<IHH", (3 << 24) | 16, 0x4006, 0) + bytes(8), notify(0x2009)),
})
def rm_response(code, flags, tracking, command, target, words=b""):
    """A response packet: head, the tracking index and command index, the target
    {type, command, class, handle index, token}, then its own words from 40."""
    body = struct.pack("<IIIHHHHI", tracking, 0, command, *target) + bytes(8) + words
    return struct.pack("<IHH", (3 << 24) | (8 + len(body)), code, flags) + body


def rm_stream(*packets):
    at = 16 + 8 * len(packets)
    offs = []
    for p in packets:
        offs.append(at)
        at += len(p)
    return struct.pack("<IBBBBII", at, 1, 2, 2, 0, len(packets), 0) + b"".join(
        struct.pack("<II", o, 0) for o in offs) + b"".join(packets)


# Selector 9: the engine's commands (byte 1), then the manager's answers: none (every
# command lost), an enumerate of two handles, a malformed count, a query's first packet.
handles = struct.pack("<5I", 1, 1, 0, 0, 0) + struct.pack("<5I", 1, 2, 0, 0, 0)
seeds.update({
    "engine_all_lost": bytes([9, 0xFF]),
    "engine_enumerate": bytes([9, 0x01]) + rm_stream(rm_response(0x4006, 1, 1, 0, (2, 0, 1, 0, 0),
                                                                   struct.pack("<III", 0xFFFFFFFF, 0, 2) + handles)),
    "engine_count_past_end": bytes([9, 0x01]) + rm_stream(rm_response(0x4006, 1, 1, 0, (2, 0, 1, 0, 0),
                                                                        struct.pack("<III", 0xFFFFFFFF, 0, 999))),
    "engine_query_partial": bytes([9, 0x04]) + rm_stream(rm_response(0x4013, 0, 2, 0, (3, 0, 1, 0, 1),
                                                                       struct.pack("<IIII", 0xFFFFFFFF, 0, 1, 0)
                                                                       + struct.pack("<IIIIII", 2, 2, 1, 0, 0xFFFFFFFF, 0))),
})

# Selector 10: notifications about resources 7, 8 and 9 (RCP tokens 1 to 3) of TestClass.
def attrs_notify(code, token, entries, count=None):
    body = struct.pack("<III", 0xFFFFFFFF, 0, len(entries) if count is None else count)
    body += b"".join(struct.pack("<IIQ", i, t, v) for i, t, v in entries)
    return struct.pack("<IHH", (1 << 24) | (20 + len(body)), code, 0) + struct.pack("<HHHHI", 3, 0, 1, 0, token) + body


def undefined(*ids):
    body = struct.pack("<I", len(ids)) + b"".join(struct.pack("<5I", 1, i, 0, 0, 0) for i in ids)
    return struct.pack("<IHH", (1 << 24) | (20 + len(body)), 0x2003, 0) + struct.pack("<HHHHI", 2, 0, 1, 0, 0) + body


seeds.update({
    "notify_status": bytes([10]) + rm_stream(attrs_notify(0x2005, 1, [(0, 2, 5)]), attrs_notify(0x2005, 2, [(0, 2, 6)])),
    "notify_value": bytes([10]) + rm_stream(attrs_notify(0x2004, 3, [(2, 2, 9)])),
    "notify_count_past": bytes([10]) + rm_stream(attrs_notify(0x2005, 1, [(0, 2, 5)], count=9)),
    "notify_undefined": bytes([10]) + rm_stream(undefined(8), attrs_notify(0x2005, 2, [(0, 2, 1)]), undefined(8, 9)),
    "notify_moved": bytes([10]) + rm_stream(notify(0x200A, struct.pack("<5III", 1, 7, 0, 0, 0, 1, 2))),
})

# Selector 11: match sets. The tokens stand for the daemon's values: the tracking indexes
# of its first two starts, the identifier words of its two match sets.
def token(text):
    return int.from_bytes(text.encode(), "little")


def start_answer(tracking, ids=(), error=None, flags=1):
    """A 0x4023 answer: its handles, or an error record and none."""
    hs = b"".join(struct.pack("<5I", 1, i, 0, 0, 0) for i in ids)
    err_at = 0xFFFFFFFF
    tail = b""
    if error is not None:
        err_at = 52 + len(hs)
        tail = struct.pack("<iIIiIIHHI", error, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0, 0, 0)
    return rm_response(0x4023, flags, tracking, 0, (2, 0, 1, 0, 0),
                       struct.pack("<III", err_at, 0, len(ids)) + hs + tail)


def changes(id1, entries):
    body = struct.pack("<5III", 1, id1, 0, 0, 0, len(entries), 0)
    body += b"".join(struct.pack("<III", lo, hi, change) for lo, hi, change in entries)
    return struct.pack("<IHH", (1 << 24) | (20 + len(body)), 0x2008, 0) + struct.pack("<HHHHI", 2, 0, 1, 0, 0) + body


M0, S0, M1, S1 = token("@M0@"), token("@S0@"), token("@M1@"), token("@S1@")
seeds.update({
    "sami_first_answer": bytes([11, 0x01]) + rm_stream(start_answer(token("@T0@"), (7, 8)))
                         + rm_stream(changes(9, [(M0, S0, 2), (M0, S0, 1)]), changes(7, [(M0, S0, 0)])),
    "sami_parked_two": bytes([11, 0x39]) + rm_stream(start_answer(token("@T0@"), error=0x20002),
                                                    start_answer(token("@T1@"), (3,), flags=3))
                       + rm_stream(changes(3, [(M1, S1, 0), (M0, S0 + 1, 2), (M1, S1, 7)])),
    "sami_registrations": bytes([11, 0x42]) + rm_stream(start_answer(token("@T0@"), error=0x10001)),
})

for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
