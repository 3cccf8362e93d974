"""The definition queries as the daemon reads them, and the definitions it answers with.

Command bodies (offsets from the command's first byte, after its 32-byte header):
  16 class definition: u32 options at 32, u32 offset of the class name at 36; the name
    from 40.
  17, 18, 20, 21, 22 (persistent and dynamic attributes, structured data, valid values,
    actions): u32 options at 32, class name offset at 36, the selector word at 40, u32 0
    at 44, u32 name count at 48, one u32 offset per name from 52 (one slot, 0, when there
    are none); then the names in order, then the class name.

Responses (the error data at 32; string fields are offsets, 0xFFFFFFFF none; values are
8-byte protocol slots):
  16: properties 56, class name 60, u16 class id 64 (u16 0 at 66), display name 68,
      description 72, locator 76, seven u32 counts 80 to 104, u32 manager count 112,
      12-byte managers (name, first key, last key) from 116.
  17: properties 56, program name 60, display name 64, group name 68, description 72,
      attribute id 76, group id 80, data type 84, varieties (offset, count) 88, default
      value 96; 104 bytes.
  18: as 17 to 84, variable type 88, varieties 92, initial 104, minimum 112, maximum 120,
      expression, its description, rearm expression, its description, TKV name 128 to
      144; 152 bytes.
  20: definition id 56, program name 60, usage 64, element count 72, 20-byte elements
      from 76.
  21: definition id 56, usage 60, data type 64, action name 68, action type 72, count 76,
      32-byte valid values from 80.
  22: u16 class id 56 (u16 0 at 58), action count 60, 40-byte actions from 64.

A response description (JSON, as mc_cmds.py rsp and dizpeer's "qdef" line take it) is a dict
with "kind" one of qdef-class, qdef-pattr, qdef-dattr, qdef-sd, qdef-vv, qdef-actions and
the fields above by name (texts as strings, values as numbers or strings of the record's
data type); "count" writes another count than the records laid, "length" cuts the
response, "raw": {"OFFSET": "HEX"} overwrites bytes of the fixed part, "error" puts
error data with that number."""
import struct
from typing import Optional

from .commands import CODE_MASK, Field, _fields, _cut
from .group import COMMAND_HEADER
from . import values as V
from .response import Action, ErrorData, Response, RsrcMgr, SdElement, ValidValue, place_array
from .wire import NONE32, fmt, need

CLASS, PATTR, DATTR, SD, VALID_VALUES, ACTIONS = 16, 17, 18, 20, 21, 22
CODES = {CLASS: "class", PATTR: "pattr", DATTR: "dattr", SD: "sd", VALID_VALUES: "vv", ACTIONS: "actions"}
KINDS = {"qdef-" + v: k for k, v in CODES.items()}


def describe(b: bytes, order: str) -> str:
    """One line for a whole definition query command (header included)."""
    f = fmt(order)
    need(b, 0, COMMAND_HEADER)
    length, word, _, _, _, area, area_len, _ = struct.unpack_from(f + "8I", b, 0)
    code = word & CODE_MASK
    head = f"code={word:#x} len={length} area={area:#x}/{area_len}"
    need(b, 0, 40)
    options = struct.unpack_from(f + "I", b, 32)[0]
    cls = Field(b, 36, order).show()
    if code == CLASS:
        return f"qdef-class {head} options={options} class={cls}"
    need(b, 0, 56)
    selector, word44, count, slot0 = struct.unpack_from(f + "4I", b, 40)
    names = _fields(b, 52, count, order)
    return (f"qdef-{CODES[code]} {head} options={options} class={cls} selector={selector} word44={word44} "
            f"count={count} slot52={slot0:#x} names=" + ",".join(n.show() for n in names))


def _text(s) -> Optional[bytes]:
    return None if s is None else s.encode()


def _value(dtype: int, v):
    """A description's value of a record's data type."""
    if v is None:
        return None
    return (dtype, v.encode() if isinstance(v, str) else v)


def _mgr(m) -> RsrcMgr:
    return RsrcMgr(name=_text(m[0]), first=m[1], last=m[2])


def response(desc: dict, cmd_id: int, order: str = "little", flags: int = 1) -> bytes:
    """The response of one description to the command `cmd_id`."""
    code = KINDS[desc["kind"]]
    s = dict(desc)
    flags = s.get("flags", flags)
    if code == CLASS:
        mgrs = [_mgr(m) for m in s.get("mgrs", [])]
        r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=116 + 12 * len(mgrs))
        r.put(56, "I", s.get("props", 0))
        r.put(60, "I", r.string(_text(s.get("class"))))
        r.put(64, "HH", s.get("class_id", 0), 0)
        for at, key in ((68, "display"), (72, "description"), (76, "locator")):
            r.put(at, "I", r.string(_text(s.get(key))))
        r.put(80, "7I", *s.get("counts", [0] * 7))
        r.put(112, "I", s.get("count", len(mgrs)))
        for i, m in enumerate(mgrs):
            m.place(r, 116 + 12 * i)
    elif code in (PATTR, DATTR):
        r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=104 if code == PATTR else 152)
        r.put(56, "I", s.get("props", 0))
        for at, key in ((60, "program"), (64, "display"), (68, "group"), (72, "description")):
            r.put(at, "I", r.string(_text(s.get(key))))
        dtype = s.get("dtype", 0)
        r.put(76, "iII", s.get("attr_id", 0), s.get("group_id", 0), dtype)
        pairs = [tuple(p) for p in s.get("varieties", [])]
        vat = r.add(b"".join(struct.pack(r.f + "II", *p) for p in pairs), 4) if pairs else NONE32
        if code == PATTR:
            r.put(88, "II", vat, len(pairs))
            slots = ((96, "default"),)
        else:
            r.put(88, "III", s.get("vartype", 0), vat, len(pairs))
            slots = ((104, "init"), (112, "min"), (120, "max"))
            for i, t in enumerate(s.get("expr", [None] * 5)):
                r.put(128 + 4 * i, "I", r.string(_text(t)))
        for at, key in slots:
            v = _value(dtype, s.get(key))
            if v is not None:
                r.buf[at:at + 8] = r.value(v)
    elif code == SD:
        elems = [SdElement(name=_text(e[0]), display=_text(e[1]), description=_text(e[2]), dtype=e[3], index=e[4])
                 for e in s.get("elements", [])]
        r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=76 + 20 * len(elems))
        r.put(56, "I", s.get("id", 0))
        r.put(60, "I", r.string(_text(s.get("program"))))
        r.put(64, "I", s.get("usage", 0))
        r.put(72, "I", s.get("count", len(elems)))
        for i, e in enumerate(elems):
            e.place(r, 76 + 20 * i)
    elif code == VALID_VALUES:
        dtype = s.get("dtype", 0)
        vals = []
        for e in s.get("values", []):
            t = e.get("etype", dtype)
            vals.append(ValidValue(low=_value(t, e.get("low")), high=_value(t, e.get("high")),
                                   label=_text(e.get("label")), index=e.get("index", 0), dtype=e.get("etype", 0)))
        r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=80 + 32 * len(vals))
        r.put(56, "III", s.get("id", 0), s.get("usage", 0), dtype)
        r.put(68, "I", r.string(_text(s.get("action"))))
        r.put(72, "II", s.get("action_type", 0), s.get("count", len(vals)))
        for i, v in enumerate(vals):
            v.place(r, 80 + 32 * i)
    else:
        acts = [Action(props=a.get("props", 0), name=_text(a.get("name")), display=_text(a.get("display")),
                       description=_text(a.get("description")), prompt=_text(a.get("prompt")),
                       ident=a.get("id", 0), varieties=tuple(tuple(p) for p in a.get("varieties", [])),
                       timeout=a.get("timeout", 0), perms=a.get("perms", 0)) for a in s.get("actions", [])]
        r = Response(order, code=code, cmd_id=cmd_id, flags=flags, fixed=64 + 40 * len(acts))
        r.put(56, "HH", s.get("class_id", 0), 0)
        r.put(60, "I", s.get("count", len(acts)))
        for i, a in enumerate(acts):
            a.place(r, 64 + 40 * i)
    if "error" in s:
        ErrorData(s["error"], message=b"daemon says no").place(r, 32)
    for at, raw in s.get("raw", {}).items():
        r.buf[int(at):int(at) + len(bytes.fromhex(raw))] = bytes.fromhex(raw)
    return _cut(r.encode(), s.get("length"), order)


def responses(descs: list, cmd_id: int, order: str = "little") -> list:
    """One response per description, the last flagged last."""
    return [response(sp, cmd_id, order, 1 if i == len(descs) - 1 else 0) for i, sp in enumerate(descs)]


def read(b: bytes, order: str) -> dict:
    """The fields of a definition response as a description names them (texts as bytes)."""
    f = fmt(order)
    need(b, 0, 56)
    code = struct.unpack_from(f + "I", b, 4)[0] & CODE_MASK

    def u(at, fmt="I"):
        need(b, at, struct.calcsize(f + fmt))
        return struct.unpack_from(f + fmt, b, at)[0]

    def text(at):
        from .wire import cstring
        return cstring(b, u(at))

    if code == CLASS:
        n = u(112)
        need(b, 116, 12 * n)
        return {"kind": "qdef-class", "props": u(56), "class": text(60), "class_id": u(64, "H"),
                "display": text(68), "description": text(72), "locator": text(76),
                "counts": list(struct.unpack_from(f + "7I", b, 80)),
                "mgrs": [[text(116 + 12 * i), u(120 + 12 * i), u(124 + 12 * i)] for i in range(n)]}
    if code == SD:
        n = u(72)
        need(b, 76, 20 * n)
        return {"kind": "qdef-sd", "id": u(56), "program": text(60), "usage": u(64),
                "elements": [[text(76 + 20 * i), text(80 + 20 * i), text(84 + 20 * i), u(88 + 20 * i),
                              u(92 + 20 * i)] for i in range(n)]}
    if code == ACTIONS:
        n = u(60)
        need(b, 64, 40 * n)
        return {"kind": "qdef-actions", "class_id": u(56, "H"),
                "actions": [{"name": text(68 + 40 * i), "id": u(84 + 40 * i)} for i in range(n)]}
    raise ValueError(f"no reading of code {code}")
