"""The bodies of the commands a client sends to enumerate, query, and bring a resource
online, offline or reset it, as the daemon reads them, and the responses it answers
them with.

Command bodies (offsets from the command's first byte, after its 32-byte header):
  9 enumerate: u32 offset of the class name at 32, of the select string at 36; strings
    from 40.
  10-15 queries (code words 0x8800000A select persistent, 0x0800000B select dynamic,
    0x8000000C handle persistent, 0x0000000D handle dynamic, 0x0400000E and 0x0400000F
    class): 20 bytes at 32 (select: class and select offsets and 12 zeros; handle: the
    handle; class: the class offset and 16 zeros), u32 0 at 52, u32 name count at 56,
    one u32 name offset each from 60 (one zero slot when there are none); strings after.
  53 online, 54 offline, 40 reset: the handle at 32, u32 at 52 (offline's options, else
    0), the structured data's anchor at 56 (into the value data area of header words 5
    and 6); online adds the node count at 64 and one offset per node from 68 (one zero
    slot for none). The value data area follows the fixed part; the strings follow it.

Responses: enumerate the error data at 32, a handle at 56, the class name offset at 76,
the handle count at 80, the handles from 84; queries the error data, the handle at 56,
the class name offset at 76 (class queries), the attribute count at 84 and the 24-byte
attributes from 88; online, offline and reset the error data and the handle at 56 in 80
bytes."""
import struct
from typing import List, Optional

from .group import COMMAND_HEADER
from . import values as V
from .response import Attribute, ErrorData, Response
from .wire import NONE32, WireError, cstring, fmt, need, pack_handle, unpack_handle

ENUMERATE, ONLINE, OFFLINE, RESET = 9, 53, 54, 40
REGISTERS = {3: "select", 4: "handle", 5: "class"}
UNREGISTER, QUERY_EVENT = 8, 50
QUERIES = {10: "select", 11: "select", 12: "handle", 13: "handle", 14: "class", 15: "class"}
CODE_MASK = 0x01FFFFFF


class Field:
    """A string field: its offset word and the text (None for 0xFFFFFFFF)."""

    def __init__(self, b: bytes, at: int, order: str):
        self.offset = struct.unpack_from(fmt(order) + "I", b, at)[0]
        self.text = cstring(b, self.offset)
        if self.offset != NONE32 and self.offset < COMMAND_HEADER:
            raise WireError(f"string at {self.offset} inside the header")

    def show(self) -> str:
        return "none" if self.text is None else f"{self.offset}:{self.text.hex()}"


def _fields(b: bytes, at: int, count: int, order: str) -> List[Field]:
    need(b, at, 4 * count)
    return [Field(b, at + 4 * i, order) for i in range(count)]


def _target(form: str, b: bytes, order: str) -> str:
    """The 20 bytes at 32 of the query and register forms."""
    if form == "handle":
        return "handle=" + ".".join(f"{x:x}" for x in unpack_handle(b, 32, order))
    if form == "select":
        return f"class={Field(b, 32, order).show()} select={Field(b, 36, order).show()}"
    return f"class={Field(b, 32, order).show()}"


def describe(b: bytes, order: str) -> str:
    """One line for a whole command of these families (header included); strings as
    offset:hex. Other commands give their code alone."""
    f = fmt(order)
    need(b, 0, COMMAND_HEADER)
    length, word, _, _, _, area, area_len, _ = struct.unpack_from(f + "8I", b, 0)
    code = word & CODE_MASK
    head = f"code={word:#x} len={length} area={area:#x}/{area_len}"
    if code == ENUMERATE:
        need(b, 0, 40)
        return f"enumerate {head} class={Field(b, 32, order).show()} select={Field(b, 36, order).show()}"
    if code in QUERIES:
        form = QUERIES[code]
        need(b, 0, 64)
        count = struct.unpack_from(f + "I", b, 56)[0]
        names = _fields(b, 60, count, order)
        slot0 = struct.unpack_from(f + "I", b, 60)[0]
        target = _target(form, b, order)
        return (f"query-{form} {head} {target} word52={struct.unpack_from(f + 'I', b, 52)[0]} count={count}"
                f" slot60={slot0:#x} names=" + ",".join(n.show() for n in names))
    if code in REGISTERS:
        # Registration: the target at 32, options at 52, the expressions at 56 and 60,
        # the name count at 64, the names from 68 (one slot even with no names).
        form = REGISTERS[code]
        need(b, 0, 72)
        regid = struct.unpack_from(f + "I", b, 16)[0]
        opts, count = struct.unpack_from(f + "I", b, 52)[0], struct.unpack_from(f + "I", b, 64)[0]
        names = _fields(b, 68, count, order)
        slot0 = struct.unpack_from(f + "I", b, 68)[0]
        target = _target(form, b, order)
        return (f"register-{form} {head} regid={regid:#x} {target} options={opts} expr={Field(b, 56, order).show()}"
                f" rearm={Field(b, 60, order).show()} count={count} slot68={slot0:#x} names="
                + ",".join(n.show() for n in names))
    if code in (UNREGISTER, QUERY_EVENT):
        words = struct.unpack_from(f + "8I", b, 0)
        name = "unregister" if code == UNREGISTER else "query-event"
        return f"{name} {head} regid={words[4]:#x} words=" + ",".join(f"{w:#x}" for w in words)
    if code in (ONLINE, OFFLINE, RESET):
        need(b, 0, 64)
        name = {ONLINE: "online", OFFLINE: "offline", RESET: "reset"}[code]
        handle = ".".join(f"{x:x}" for x in unpack_handle(b, 32, order))
        w52, a_off, a_len = struct.unpack_from(f + "3I", b, 52)
        line = f"{name} {head} handle={handle} word52={w52} anchor={a_off:#x}/{a_len}"
        if code == ONLINE:
            need(b, 0, 72)
            count = struct.unpack_from(f + "I", b, 64)[0]
            nodes = _fields(b, 68, count, order)
            slot0 = struct.unpack_from(f + "I", b, 68)[0]
            line += f" count={count} slot68={slot0:#x} nodes=" + ",".join(n.show() for n in nodes)
        return line
    from . import actions, definitions
    if code in definitions.CODES:
        return definitions.describe(b, order)
    return actions.describe(b, order) or f"code={word:#x} len={length}"


def enumerate_response(cmd_id: int, handles, class_name: Optional[bytes] = None, flags: int = 1,
                       error: Optional[ErrorData] = None, order: str = "little", count: Optional[int] = None,
                       length: Optional[int] = None) -> bytes:
    r = Response(order, code=ENUMERATE, cmd_id=cmd_id, flags=flags, fixed=84 + 20 * len(handles))
    (error or ErrorData(0)).place(r, 32)
    if handles:
        r.buf[56:76] = pack_handle(handles[0], order)
    r.put(76, "I", r.string(class_name))
    r.put(80, "I", len(handles) if count is None else count)
    for i, h in enumerate(handles):
        r.buf[84 + 20 * i:104 + 20 * i] = pack_handle(h, order)
    return _cut(r.encode(), length, order)


def query_response(code: int, cmd_id: int, handle, attrs: List[Attribute], class_name: Optional[bytes] = None,
                   flags: int = 1, error: Optional[ErrorData] = None, order: str = "little",
                   count: Optional[int] = None, length: Optional[int] = None) -> bytes:
    r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=88 + 24 * len(attrs))
    (error or ErrorData(0)).place(r, 32)
    r.buf[56:76] = pack_handle(handle, order)
    if QUERIES.get(code & CODE_MASK) == "class":
        r.put(76, "I", r.string(class_name))
    r.put(84, "I", len(attrs) if count is None else count)
    for i, a in enumerate(attrs):
        a.place(r, 88 + 24 * i)
    return _cut(r.encode(), length, order)


def rsrc_response(code: int, cmd_id: int, handle, flags: int = 1, error: Optional[ErrorData] = None,
                  order: str = "little", length: Optional[int] = None) -> bytes:
    r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=80)
    (error or ErrorData(0)).place(r, 32)
    r.buf[56:76] = pack_handle(handle, order)
    return _cut(r.encode(), length, order)


def reg_response(code: int, cmd_id: int, reg_id: int, flags: int = 1, error: Optional[ErrorData] = None,
                 order: str = "little", count: Optional[int] = None, length: Optional[int] = None) -> bytes:
    """A response to a register, unregister or query-event command: the error data at 32,
    the registration id in header word 4; a query-event response carries its event
    count at 56."""
    r = Response(order, code=code, cmd_id=cmd_id, flags=flags, reg_id=reg_id, fixed=64 if count is not None else 56)
    (error or ErrorData(0)).place(r, 32)
    if count is not None:
        r.put(56, "I", count)
    return _cut(r.encode(), length, order)


def _cut(b: bytes, length: Optional[int], order: str) -> bytes:
    """A response cut to `length` bytes, its length word saying so (what no daemon
    sends: a response shorter than its counts need)."""
    if length is None:
        return b
    out = bytearray(b[:length] + bytes(max(0, length - len(b))))
    struct.pack_into(fmt(order) + "I", out, 0, length)
    return bytes(out)


def every_type_attrs(sbs: bool = True) -> List[Attribute]:
    """One attribute of each data type 2 to 22, named after its type number. A structured
    byte string is laid out as its client holds it, so no receiver converts it to another
    byte order: `sbs` false leaves it out."""
    payloads = {2: -5, 3: 7, 4: -(1 << 40), 5: 1 << 41, 6: 0x3FC00000, 7: 0x3FF8000000000000, 8: b"text",
                9: b"\0\1", 10: (1, 2, 3, 4, 5), 11: [(2, 1), (8, b"in sd")], 12: b"sbs", 13: [1, -2], 14: [3],
                15: [-4], 16: [5], 17: [0x3F800000], 18: [0], 19: [b"a", b"bc"], 20: [b"\1"],
                21: [(1, 9, 0, 0, 0)], 22: [[(3, 1)]]}
    return [Attribute(name=f"t{t}".encode(), ident=t, dtype=t, value=(t, p)) for t, p in payloads.items()
            if sbs or t != V.SBS]
