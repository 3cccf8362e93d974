"""The bodies of the commands a client sends to validate handles, define, undefine and
refresh, set attribute values and run actions, as the daemon reads them, and the
responses it answers them with.

Command bodies (offsets from the command's first byte; header words 5 and 6 locate the
value data area, which follows the fixed part; the strings follow the area):
  25 validate: u32 handle count at 32, the 20-byte handles from 36; no strings.
  26 define: the data's anchor at 32, u32 class name offset at 40, u32 attribute count at
    44, the 24-byte attributes from 48 (one zero record for none).
  27 undefine: the handle at 32, u32 0 at 52, the data's anchor at 56; fixed part 64.
  28 refresh: u32 class name offset at 32, u32 0 at 36.
  30 set by selection (0x8800001E): class and select offsets at 32 and 36, 12 zeros,
    u32 attribute count at 52, the attributes from 56 (one zero record for none);
  31 set by handle (0x8000001F): the handle at 32, then as 30 from 52;
  32 class set (0x04000020): class offset at 32, 16 zeros, then as 30 from 52.
  33 and 51 resource action (0x80000021, 0x80000033): the handle at 32, u32 action name
    offset at 52, the input's anchor at 56, u32 0 at 64 and 68; fixed part 72.
  34 class action (0x04000022): class offset at 32, 16 zeros, action offset at 52, the
    input's anchor at 56; fixed part 64.
  52 class action (0x04000034): as 34, then u32 node count at 64 and one offset per node
    from 68 (one zero slot for none).

Responses: validate the error data and the handle at 56 in 80 bytes (commands.
rsrc_response); define and undefine the error data, the ordering handle at 56, the class
name offset at 76, the resource's handle at 80 in 104 bytes; refresh the class name
offset at 76 in 80; set and class set the handle at 56 (set) or the class name offset at
76 (class set), the error-attribute count at 84 and the 24-byte error attributes from
88; actions the handle at 56 (resource) or the class name offset at 76 and, for 52, the
node name offset at 80, the result count at 84 and one structured-data slot per result
from 88, at least 96 bytes."""
import struct
from typing import List, Optional

from . import values as V
from .response import Attribute, ErrorAttr, ErrorData, Response
from .wire import NONE32, fmt, need, pack_handle, unpack_handle

VALIDATE, DEFINE, UNDEFINE, REFRESH = 25, 26, 27, 28
SET_SELECT, SET_HANDLE, CLASS_SET = 30, 31, 32
ACTION_16, CLASS_ACTION_16, ACTION_17, CLASS_ACTION_17 = 33, 34, 51, 52
CODES = {VALIDATE, DEFINE, UNDEFINE, REFRESH, SET_SELECT, SET_HANDLE, CLASS_SET, ACTION_16, CLASS_ACTION_16,
         ACTION_17, CLASS_ACTION_17}
CODE_MASK = 0x01FFFFFF


def _show(p) -> str:
    """A decoded payload, compactly: integers in decimal, bytes in hex, an element of
    structured data as type:value, lists and handles in brackets."""
    if p is None:
        return "none"
    if isinstance(p, (bytes, bytearray)):
        return p.hex()
    if isinstance(p, int):
        return str(p)
    if isinstance(p, tuple) and len(p) == 2 and isinstance(p[0], int):
        return f"{p[0]}:{_show(p[1])}"
    return "[" + ",".join(_show(e) for e in p) + "]"


def _area(b: bytes, order: str) -> bytes:
    off, length = struct.unpack_from(fmt(order) + "II", b, 20)
    if off == NONE32:
        return b""
    need(b, off, length)
    return b[off:off + length]


def _handle(b: bytes, at: int, order: str) -> str:
    return ".".join(f"{x:x}" for x in unpack_handle(b, at, order))


def _anchor(b: bytes, at: int, order: str, label: str = "input") -> str:
    """A structured-data slot: its anchor words and the value read from the area."""
    off, length = struct.unpack_from(fmt(order) + "II", b, at)
    value = V.read(_area(b, order), b[at:at + 8], V.SD, order)[1]
    return f"anchor={off:#x}/{length} {label}={_show(value)}"


def _attrs(b: bytes, at: int, count: int, order: str) -> str:
    from .commands import Field
    need(b, at, 24 * count)
    area = _area(b, order)
    out = []
    for i in range(count):
        p = at + 24 * i
        name = Field(b, p, order).show()
        ident, dtype = struct.unpack_from(fmt(order) + "II", b, p + 4)
        s = b[p + 16:p + 24]
        out.append(f"{name}/{ident}/{dtype}/{s.hex()}/{_show(V.read(area, s, dtype, order)[1])}")
    return ";".join(out)


def describe(b: bytes, order: str) -> Optional[str]:
    """One line for a whole command of these families (header included), None for any
    other; strings as offset:hex."""
    from .commands import Field, _fields
    f = fmt(order)
    length, word, _, _, _, area, area_len, _ = struct.unpack_from(f + "8I", b, 0)
    code = word & CODE_MASK
    if code not in CODES:
        return None
    head = f"code={word:#x} len={length} area={area:#x}/{area_len}"
    u = lambda at: struct.unpack_from(f + "I", b, at)[0]  # noqa: E731
    if code == VALIDATE:
        need(b, 0, 36)
        n = u(32)
        need(b, 36, 20 * n)
        return f"validate {head} count={n} handles=" + ",".join(_handle(b, 36 + 20 * i, order) for i in range(n))
    if code == DEFINE:
        need(b, 0, 72)
        n = u(44)
        return (f"define {head} {_anchor(b, 32, order, 'data')} class={Field(b, 40, order).show()} count={n}"
                f" attrs={_attrs(b, 48, n, order)}")
    if code == UNDEFINE:
        need(b, 0, 64)
        return f"undefine {head} handle={_handle(b, 32, order)} word52={u(52)} {_anchor(b, 56, order, 'data')}"
    if code == REFRESH:
        need(b, 0, 40)
        return f"refresh {head} class={Field(b, 32, order).show()} word36={u(36)}"
    if code in (SET_SELECT, SET_HANDLE, CLASS_SET):
        need(b, 0, 80)
        n = u(52)
        if code == SET_SELECT:
            target = (f"set-select {head} class={Field(b, 32, order).show()} select={Field(b, 36, order).show()}"
                      f" zeros={b[40:52].hex()}")
        elif code == SET_HANDLE:
            target = f"set-handle {head} handle={_handle(b, 32, order)}"
        else:
            target = f"class-set {head} class={Field(b, 32, order).show()} zeros={b[36:52].hex()}"
        return f"{target} count={n} attrs={_attrs(b, 56, n, order)}"
    if code in (ACTION_16, ACTION_17):
        need(b, 0, 72)
        return (f"action {head} handle={_handle(b, 32, order)} action={Field(b, 52, order).show()}"
                f" {_anchor(b, 56, order)} word64={u(64)} word68={u(68)}")
    need(b, 0, 64)
    line = (f"class-action {head} class={Field(b, 32, order).show()} zeros={b[36:52].hex()}"
            f" action={Field(b, 52, order).show()} {_anchor(b, 56, order)}")
    if code == CLASS_ACTION_17:
        need(b, 0, 72)
        n = u(64)
        nodes = _fields(b, 68, n, order)
        line += f" count={n} slot68={u(68):#x} nodes=" + ",".join(x.show() for x in nodes)
    return line


def define_response(code: int, cmd_id: int, handle, class_name: Optional[bytes] = None, flags: int = 1,
                    error: Optional[ErrorData] = None, order: str = "little", length: Optional[int] = None,
                    ordering=None) -> bytes:
    """A define or undefine response: the ordering handle at 56 (`ordering`, else the
    same) and the record's at 80."""
    from .commands import _cut
    r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=104)
    (error or ErrorData(0)).place(r, 32)
    r.buf[56:76] = pack_handle(ordering or handle, order)
    r.put(76, "I", r.string(class_name))
    r.buf[80:100] = pack_handle(handle, order)
    return _cut(r.encode(), length, order)


def refresh_response(code: int, cmd_id: int, class_name: Optional[bytes] = None, flags: int = 1,
                     error: Optional[ErrorData] = None, order: str = "little", length: Optional[int] = None) -> bytes:
    from .commands import _cut
    r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=80)
    (error or ErrorData(0)).place(r, 32)
    r.put(76, "I", r.string(class_name))
    return _cut(r.encode(), length, order)


def set_response(code: int, cmd_id: int, handle, error_attrs: List[ErrorAttr], class_name: Optional[bytes] = None,
                 flags: int = 1, error: Optional[ErrorData] = None, order: str = "little",
                 count: Optional[int] = None, length: Optional[int] = None) -> bytes:
    from .commands import _cut
    r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=88 + 24 * len(error_attrs))
    (error or ErrorData(0)).place(r, 32)
    r.buf[56:76] = pack_handle(handle, order)
    if code & CODE_MASK == CLASS_SET:
        r.put(76, "I", r.string(class_name))
    r.put(84, "I", len(error_attrs) if count is None else count)
    for i, a in enumerate(error_attrs):
        a.place(r, 88 + 24 * i)
    return _cut(r.encode(), length, order)


def action_response(code: int, cmd_id: int, handle, results: list, class_name: Optional[bytes] = None,
                    node: Optional[bytes] = None, flags: int = 1, error: Optional[ErrorData] = None,
                    order: str = "little", count: Optional[int] = None, length: Optional[int] = None) -> bytes:
    """`results`: structured-data payloads (None: a null result). Resource actions carry
    the handle at 56, class actions the class name at 76 and (code 52) the node name at
    80."""
    from .commands import _cut
    r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=max(96, 88 + 8 * len(results)))
    (error or ErrorData(0)).place(r, 32)
    c = code & CODE_MASK
    r.buf[56:76] = pack_handle(handle, order)
    if c in (CLASS_ACTION_16, CLASS_ACTION_17):
        r.put(76, "I", r.string(class_name))
        if c == CLASS_ACTION_17:
            r.put(80, "I", r.string(node))
    r.put(84, "I", len(results) if count is None else count)
    for i, p in enumerate(results):
        r.buf[88 + 8 * i:96 + 8 * i] = r.value((V.SD, p))
    return _cut(r.encode(), length, order)


# ---- JSON descriptions (tests/mc_cmds.py rsp) ------------------------------------------------------

KINDS = {"define", "refresh", "set", "action"}


def _payload(desc):
    """A structured-data payload from JSON: null, or [[type, value], ...] (text as str)."""
    if desc is None:
        return None
    return [(t, v.encode() if isinstance(v, str) else v) for t, v in desc]


def response(desc, order: str) -> bytes:
    kind = desc["kind"]
    kw = {k: desc[k] for k in ("flags", "length") if k in desc}
    if "error" in desc:
        kw["error"] = ErrorData(desc["error"], message=b"daemon says no")
    cls = desc["class"].encode() if desc.get("class") is not None else None
    handle = tuple(desc.get("handle", (1, 0, 0, 0, 0)))
    if kind == "define":
        ordering = tuple(desc["ordering"]) if "ordering" in desc else None
        return define_response(desc["code"], desc["cmd"], handle, cls, order=order, ordering=ordering, **kw)
    if kind == "refresh":
        return refresh_response(desc["code"], desc["cmd"], cls, order=order, **kw)
    if "count" in desc:
        kw["count"] = desc["count"]
    if kind == "set":
        eattrs = [ErrorAttr(error=ErrorData(a["error"], message=b"not set"),
                            name=a["name"].encode() if a.get("name") is not None else None)
                  for a in desc.get("eattrs", [])]
        return set_response(desc["code"], desc["cmd"], handle, eattrs, cls, order=order, **kw)
    node = desc["node"].encode() if desc.get("node") is not None else None
    return action_response(desc["code"], desc["cmd"], handle, [_payload(p) for p in desc.get("results", [])], cls,
                           node, order=order, **kw)


# ---- dizpeer's "answer N [ORDER]" -----------------------------------------------------------

def scenario(cmd_bytes: bytes, cmd_order: str, n: int, order: str) -> List[bytes]:
    """N responses to one command of these families, laid out for its code, the last
    flagged last: validate echoes the command's handles in turn; define and undefine
    carry {1, 42 + i, 0, 0, 0} and the class "Cls"; refresh "Cls"; set and class set one
    error attribute "Size" (error 7) in the first response only; actions two results each,
    {(INT32, i), (CHAR, "out")} and a null one, and for command 52 the node "node<i+1>"."""
    f = fmt(cmd_order)
    word, cmd_id = struct.unpack_from(f + "I", cmd_bytes, 4)[0], struct.unpack_from(f + "I", cmd_bytes, 8)[0]
    code = word & CODE_MASK
    out = []
    for i in range(n):
        flags = 1 if i == n - 1 else 0
        if code == VALIDATE:
            count = struct.unpack_from(f + "I", cmd_bytes, 32)[0]
            h = unpack_handle(cmd_bytes, 36 + 20 * i, cmd_order) if i < count else (1, 42, 0, 0, 0)
            from .commands import rsrc_response
            out.append(rsrc_response(word, cmd_id, h, flags=flags, order=order))
        elif code in (DEFINE, UNDEFINE):
            out.append(define_response(word, cmd_id, (1, 42 + i, 0, 0, 0), b"Cls", flags=flags, order=order))
        elif code == REFRESH:
            out.append(refresh_response(word, cmd_id, b"Cls", flags=flags, order=order))
        elif code in (SET_SELECT, SET_HANDLE, CLASS_SET):
            eattrs = [ErrorAttr(error=ErrorData(7, message=b"not set"), name=b"Size")] if i == 0 else []
            out.append(set_response(word, cmd_id, (1, 42 + i, 0, 0, 0), eattrs, b"Cls", flags=flags, order=order))
        else:
            results = [[(V.INT32, i), (V.CHAR, b"out")], None]
            node = f"node{i + 1}".encode() if code == CLASS_ACTION_17 else None
            out.append(action_response(word, cmd_id, (1, 42 + i, 0, 0, 0), results, b"Cls", node, flags=flags,
                                       order=order))
    return out
