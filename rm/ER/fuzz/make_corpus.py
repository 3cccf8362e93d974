#!/usr/bin/env python3
"""Writes rm_values_fuzz's seeds into corpus/: a selector byte (0 the response class, 1 the
condition class, 2 the association class, 3 the association class's action, 4 the host
manager's program selections and filters, 5 the managed-node agent's management server
class), then
attribute values in the target's encoding (a count byte, then per value its id, its type code and its value: 4 or 8 bytes of a
number, a length byte and the bytes of a string or binary (then a byte that is not 0 mod
16 / 32 for "not null"), 20 bytes of a handle, a count byte and the elements of an array or
structured data), then 4 bytes of time and 4 of event flags."""
import os
import struct

INT32, UINT32, INT64, UINT64, CHAR, BINARY, HANDLE, SD = 2, 3, 4, 5, 8, 9, 10, 11
INT32_ARRAY, UINT32_ARRAY, UINT64_ARRAY, CHAR_ARRAY, HANDLE_ARRAY, SD_ARRAY = 13, 14, 16, 19, 21, 22


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def text(s):
    b = s.encode()
    return bytes([len(b)]) + b + b"\x01"


def array(elems):
    return bytes([len(elems)]) + b"".join(elems) + b"\x01"


def sd(fields):  # fields: (type, encoded value)
    return bytes([len(fields)]) + b"".join(bytes([t]) + v for t, v in fields) + b"\x01"


def action(name, days=(), starts=(), ends=(), command="true", event_type=1, env=()):
    return sd([(CHAR, text(name)), (UINT32_ARRAY, array([u32(d) for d in days])),
               (UINT32_ARRAY, array([u32(s) for s in starts])), (UINT32_ARRAY, array([u32(e) for e in ends])),
               (CHAR, text(command)), (UINT32, u32(event_type)), (UINT32, u32(1)), (INT32, u32(0)),
               (UINT32, u32(0)), (CHAR_ARRAY, array([text(e) for e in env])), (INT32, u32(0))])


def values(vals, when=1704103200, flags=0, selector=0):
    return bytes([selector, len(vals)]) + b"".join(bytes([i & 0xFF, t]) + v for i, t, v in vals) + u32(when) + u32(flags)


seeds = {
    "name": values([(1, CHAR, text("r1"))]),
    "actions": values([(1, CHAR, text("r1")),
                       (3, SD_ARRAY, array([action("a", (2,), (32400,), (61200,), env=("A=b",)), action("b")]))]),
    "windows": values([(3, SD_ARRAY, array([action("a", (0, 127), (3600, 0), (1800, 86400))]))], flags=1),
    "nodeids": values([(4, UINT64_ARRAY, array([struct.pack("<Q", 0x0123456789ABCDEF)])), (1, CHAR, text("a\"b"))]),
    "handle": values([(0, HANDLE, u32(0x600A) + u32(1) * 4), (2, UINT32, u32(1))]),
    "nested": values([(1, SD, sd([(INT32, u32(5)), (SD, sd([(CHAR, text("in"))])), (BINARY, text("\x01\x02\x03\x04\x05")[:-1])]))]),
}
NODE = struct.pack("<Q", 0x0123456789ABCDEF)


def handle(last):
    return u32(0x600C) + u32(0xFFFF) + u32(0) + u32(0) + u32(last)


seeds.update({
    "condition": values([(1, CHAR, text("c1")), (3, CHAR, text("TestClass")), (5, CHAR, text("Level@P > 10")),
                         (12, CHAR_ARRAY, array([text("n1"), text("b\"c")])), (13, INT32, u32(2)),
                         (14, UINT64_ARRAY, array([NODE]))], selector=1),
    "condition_scope": values([(1, CHAR, text("   ")), (13, INT32, u32(3)), (11, UINT32, u32(3)),
                               (10, UINT32, u32(2)), (1, CHAR, text("x"))], selector=1),
    "association": values([(4, HANDLE, handle(1)), (5, HANDLE, handle(2)), (3, UINT32, u32(1)),
                           (6, UINT64_ARRAY, array([NODE]))], selector=2),
    "active_flags": values([(0, HANDLE_ARRAY, array([handle(1), handle(2), handle(3)])),
                            (1, INT32_ARRAY, array([u32(0), u32(5), u32(1)]))], selector=3),
    "program": values([(0, CHAR, text("ProgramName == 'sleep' && Filter == 'exec == 1'")),
                       (0, CHAR, text("(Variety |< {1}) && (ProgramName == \"cat\")")),
                       (0, CHAR, text("args[1] == \"600\" && exec == 1")),
                       (0, CHAR_ARRAY, array([text("sleep"), text("600")]))], selector=4),
    "msserver": values([(3, CHAR, text("node1")), (4, CHAR, text("NYL")), (6, CHAR, text("node 2")),
                        (7, SD, sd([(CHAR, text("*")), (INT32, u32(0))])), (7, SD, sd([(INT32, u32(600))]))],
                       selector=5),
})
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
