#!/usr/bin/env python3
"""The protocol responses of mc_rsp_test, built by dizwire, with the client records each
must become, described from dizwire's own objects. One line per case:

    name <TAB> builder <TAB> offset <TAB> count <TAB> data type <TAB> converter
         <TAB> response (hex, little-endian) <TAB> result <TAB> record

The builder is named by what it builds (error, args, string, value, attrs, mgrs, sbs,
elems, vvals, actions, injections, eattrs, ctrllog, sdlist, varieties); offset, count and
data type are its arguments. The converter turns the protocol's UTF-8 into the client's
code set: utf8 (unchanged) or latin1 (ISO-8859-1, a character it lacks written
<U+XXXX>). The record is `-` when the result is not 0, else in this notation:

  string   "text" (printable ASCII but " and \\ as they are, other bytes \\xHH), - null
  value    i32:N u32:N i64:N u64:N f32:HEX f64:HEX str:"..." bin:HEX rh:a.b.c.d.e
           sd(type=value,...) aNN(value,...), 0 for a value left zero
  error    E{0} when the number is 0 (every field zero), else
           E{number|ffdc|message|arguments}, arguments i:N l:N q:N d:HEX s:"..." p:HEX
  arrays   [record;record] with fields joined by |, [] for none; varieties V(f-l,...)
"""
import codecs
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dizwire import response as R  # noqa: E402
from dizwire import values as V  # noqa: E402
from dizwire.response import Arg, ErrorData, Response  # noqa: E402

NONE = 0xFFFFFFFF


def missing_as_text(err):
    return "".join(f"<U+{ord(c):04X}>" for c in err.object[err.start:err.end]), err.end


codecs.register_error("zt_missing", missing_as_text)


def client(text, conv):
    """What the client code set makes of protocol text."""
    if text is None or conv == "utf8":
        return text
    return text.decode("utf-8").encode("latin-1", errors="zt_missing")


def s(text, conv="utf8"):
    t = client(text, conv)
    if t is None:
        return "-"
    return '"' + "".join(chr(c) if 0x20 <= c < 0x7F and c not in (0x22, 0x5C) else f"\\x{c:02x}" for c in t) + '"'


def val(v, conv="utf8"):
    if v is None:
        return "0"
    t, p = v
    if t == V.UNKNOWN:
        return "0"
    names = {V.INT32: "i32", V.UINT32: "u32", V.INT64: "i64", V.UINT64: "u64"}
    if t in names:
        return f"{names[t]}:{p}"
    if t == V.FLOAT32:
        return f"f32:{p:08x}"
    if t == V.FLOAT64:
        return f"f64:{p:016x}"
    if t == V.CHAR:
        return "str:" + s(p, conv)
    if t == V.BINARY:
        return "bin:" + p.hex()
    if t == V.HANDLE:
        return "rh:" + ".".join(str(x) for x in p)
    if t == V.SD:
        return "-" if p is None else "sd(" + ",".join(f"{e[0]}={val(e, conv)}" for e in p) + ")"
    return f"a{t}(" + ",".join(val((V.ARRAY_BASE[t], e), conv) for e in p) + ")"


def arg(a, conv):
    kind = {R.INT: "i", R.LONG: "l", R.LONG_LONG: "q", R.VOID_PTR: "p"}
    if a.type == R.DOUBLE:
        return f"d:{a.value:016x}"
    if a.type == R.CHAR_STR:
        return "s:" + s(a.value, conv)
    if a.type == R.VOID_PTR:
        return f"p:{a.value:x}"
    return f"{kind[a.type]}:{a.value}"


def err(e, message, conv="utf8"):
    """An error record; `message` is the text the client must show (its arguments
    applied), written out by hand."""
    if e.number == 0:
        return "E{0}"
    return "E{%d|%s|%s|%s}" % (e.number, s(e.ffdc), s(message, "utf8") if message is not None else "-",
                               ",".join(arg(a, conv) for a in e.args))


def varieties(pairs):
    return "V(" + ",".join(f"{f}-{l}" for f, l in pairs) + ")" if pairs else "-"


def arr(items):
    return "[" + ";".join(items) + "]"


CASES = []


def case(name, builder, r, at, count, result, record, dtype=0, conv="utf8"):
    CASES.append((name, builder, at, count, dtype, conv, r.encode().hex() if isinstance(r, Response) else r.hex(),
                  result, record))


def error_case(name, e, message, result=0, conv="utf8", fixed=56, spoil=None):
    r = Response(fixed=fixed)
    e.place(r, 32)
    raw = bytearray(r.encode())
    if spoil:
        spoil(raw)
    case(name, "error", bytes(raw), 32, 0, result, err(e, message, conv) if result == 0 else "-", conv=conv)


# ---- Error records -----------------------------------------------------------------------

error_case("error number 0 whatever the other words hold",
           ErrorData(0, b"FFDC", b"text", [Arg(R.RESERVED)], args_count=0x10000001), None)
error_case("a message without arguments in place", ErrorData(7, b"FFDC01", b"plain text"), b"plain text")
error_case("no message and no arguments", ErrorData(4), None)
error_case("one string argument", ErrorData(12, None, b"node %1$s is down", [Arg(R.CHAR_STR, b"n1")]),
           b"node n1 is down")
error_case("every argument type",
           ErrorData(0x30044, b"id", b"%1$d %2$ld %3$lld %4$s %5$.2f %6$p",
                     [Arg(R.INT, -2), Arg(R.LONG, -3), Arg(R.LONG_LONG, -(1 << 40)), Arg(R.CHAR_STR, b"x"),
                      Arg(R.DOUBLE, struct.unpack("<Q", struct.pack("<d", 2.5))[0]), Arg(R.VOID_PTR, 0xDEADBEEF)]),
           b"-2 -3 -1099511627776 x 2.50 0xdeadbeef")
error_case("a daemon's %n is not obeyed", ErrorData(9, None, b"%1$s %2$n", [Arg(R.INT, 5)]), b"%1$s %2$n")
error_case("a message that outgrows its place is formatted anew",
           ErrorData(5, None, "\u20ac %1$s".encode(), [Arg(R.CHAR_STR, "\u00e9".encode())]),
           b"<U+20AC> \xe9", conv="latin1")
error_case("an allocated message without arguments", ErrorData(3, None, "price 10\u20ac".encode()),
           b"price 10<U+20AC>", conv="latin1")
error_case("a reserved argument", ErrorData(2, None, b"m", [Arg(R.RESERVED)]), None, result=1)
error_case("an argument type above 6", ErrorData(2, None, b"m", [Arg(7)]), None, result=1)
error_case("a null string argument", ErrorData(2, None, b"m %1$s", [Arg(R.CHAR_STR, None, at=NONE)]), None, result=1)
error_case("0x10000001 arguments at offset 60 of a 120-byte response",
           ErrorData(2, None, None, args_at=60, args_count=0x10000001), None, result=1, fixed=120)
error_case("arguments without an offset", ErrorData(2, None, b"m", args_at=NONE, args_count=1), None, result=1)


def unterminated(raw):
    raw[-8:] = b"ABCDEFGH"
    struct.pack_into("<I", raw, 40, len(raw) - 8)


error_case("a message running to the end unterminated", ErrorData(6, None, b"x" * 7), None, result=1,
           spoil=unterminated)
error_case("a failure identifier unterminated", ErrorData(6, b"id"), None, result=1,
           spoil=lambda raw: (raw.__setitem__(slice(-8, None), b"ABCDEFGH"), struct.pack_into("<I", raw, 36, len(raw) - 8)))
error_case("a failure identifier past the end", ErrorData(6, ffdc_at=4096), None, result=1)
case("error data past the end", "error", Response().encode(), 40, 0, 1, "-")

# ---- Strings and values ------------------------------------------------------------------

r = Response()
at = r.string(b"in place")
case("a string", "string", r, at, 0, 0, s(b"in place"))
case("a null string", "string", Response(), NONE, 0, 0, "-")
case("a string offset at the length", "string", Response(), 56, 0, 1, "-")
r = Response()
at = r.string("r\u00e9sum\u00e9 \u2603".encode())
case("a string the client's code set lacks a character of", "string", r, at, 0, 0,
     s("r\u00e9sum\u00e9 \u2603".encode(), "latin1"), conv="latin1")


def value_case(name, v, result=0, spoil=None, conv="utf8"):
    r = Response(fixed=64)
    r.buf[56:64] = r.value(v)
    raw = bytearray(r.encode())
    if spoil:
        spoil(raw)
    case(name, "value", bytes(raw), 56, 0, result, val(v, conv) if result == 0 else "-", dtype=v[0], conv=conv)


value_case("a 32-bit value", (V.UINT32, 0xFEEDF00D))
value_case("a 64-bit value", (V.INT64, -(1 << 62)))
value_case("a string value", (V.CHAR, b"text"))
value_case("structured data", (V.SD, [(V.INT32, -1), (V.CHAR, b"el"), (V.HANDLE, (1, 2, 3, 4, 5))]))
value_case("an array of strings", (19, [b"a", b"bc"]))
value_case("a value anchored outside its area", (V.CHAR, b"text"), result=1,
           spoil=lambda raw: struct.pack_into("<I", raw, 56, 4096))
value_case("a value area outside the response", (V.CHAR, b"text"), result=1,
           spoil=lambda raw: struct.pack_into("<I", raw, 24, 4096))
case("type 0 leaves the value as it was", "value", Response(), 48, 0, 0, "0", dtype=0)

# ---- Arrays of sub-records ---------------------------------------------------------------


def array_case(name, builder, records, render, dtype=0, count=None, at=None, result=0, conv="utf8", spoil=None):
    r = Response()
    off = R.place_array(r, records)
    raw = bytearray(r.encode())
    if spoil:
        spoil(raw, off)
    n = len(records) if count is None else count
    case(name, builder, bytes(raw), off if at is None else at, n, result,
         arr([render(x) for x in records]) if result == 0 else "-", dtype=dtype, conv=conv)


attrs = [R.Attribute(name=b"Name", ident=3, dtype=V.CHAR, value=(V.CHAR, b"host1")),
         R.Attribute(name=None, ident=4, dtype=V.UINT64, value=(V.UINT64, 1 << 63)),
         R.Attribute(name=b"Data", ident=0xFFFFFFFF, dtype=V.SD, value=(V.SD, [(V.FLOAT32, 0x3FC00000)])),
         R.Attribute(name=b"Unset", ident=6, dtype=0, value=None)]


def attr_text(a):
    ident = a.ident - (1 << 32) if a.ident >= 1 << 31 else a.ident
    return f"{s(a.name)}|{ident}|{a.dtype}|{val(a.value)}"


array_case("attributes", "attrs", attrs, attr_text)
array_case("no attributes", "attrs", [], attr_text, count=0)
array_case("an attribute of data type 23", "attrs", [R.Attribute(name=b"x", ident=1, dtype=23)], attr_text, result=1)
array_case("the third attribute breaks after two were built", "attrs",
           [R.Attribute(name="\u20ac1".encode(), ident=1, dtype=V.CHAR, value=(V.CHAR, "\u20ac".encode())),
            R.Attribute(name="\u20ac2".encode(), ident=2, dtype=V.SD, value=(V.SD, [(V.CHAR, "\u2603".encode())])),
            R.Attribute(name=b"x", ident=3, dtype=V.CHAR, value=(V.CHAR, b"y"))], attr_text, result=1, conv="latin1",
           spoil=lambda raw, off: struct.pack_into("<I", raw, off + 48, len(raw)))
array_case("two attributes sharing their value data", "attrs", attrs[2:3] * 2, attr_text, result=1,
           spoil=lambda raw, off: raw.__setitem__(slice(off + 40, off + 48), raw[off + 16:off + 24]))
array_case("attributes whose count wraps 24 x count", "attrs", attrs[:1], attr_text, count=0x0AAAAAAB, result=1)
array_case("an attribute whose name runs off the end", "attrs", attrs[:1], attr_text, result=1,
           spoil=lambda raw, off: struct.pack_into("<I", raw, off, len(raw) + 1))

mgrs = [R.RsrcMgr(name=b"RMa", first=1, last=2), R.RsrcMgr(name=None, first=3, last=NONE)]
array_case("resource managers", "mgrs", mgrs, lambda m: f"{s(m.name)}|{m.first}|{m.last}")
array_case("resource managers whose count wraps 12 x count", "mgrs", mgrs, lambda m: "", count=0x15555556, result=1)

fields = [R.SbsField(name=b"i", display=b"I", description=None, ftype=0, minimum=(V.INT32, -5), maximum=(V.INT32, 9),
                     serial=0xFF),
          R.SbsField(name=b"f", display=None, description=b"d", ftype=1, minimum=(V.FLOAT32, 0x3F800000),
                     maximum=(V.FLOAT32, 0x40000000), serial=2),
          R.SbsField(name=b"t", ftype=2, minimum=(V.UINT32, 7), maximum=(V.UINT32, 8), serial=3)]


def field_text(f):
    kind = {0: V.INT32, 1: V.FLOAT32}.get(f.ftype)
    lo = val((kind, f.minimum[1])) if kind else "0"
    hi = val((kind, f.maximum[1])) if kind else "0"
    serial = f.serial - 256 if f.serial >= 128 else f.serial
    return f"{s(f.name)}|{s(f.display)}|{s(f.description)}|{f.ftype}|{lo}|{hi}|{serial}"


array_case("field definitions", "sbs", fields, field_text)
array_case("a field of type 4", "sbs", [R.SbsField(name=b"x", ftype=4)], field_text, result=1)

elems = [R.SdElement(name=b"e1", display=b"E1", description=b"first", dtype=V.CHAR, index=0),
         R.SdElement(name=b"e2", dtype=V.SD, index=1)]
elem_text = lambda e: f"{s(e.name)}|{s(e.display)}|{s(e.description)}|{e.dtype}|{e.index}"  # noqa: E731
array_case("element definitions", "elems", elems, elem_text)
array_case("an element of data type 23", "elems", [R.SdElement(name=b"x", dtype=23)], elem_text, result=1)


def vv_text(def_type):
    def text(v):
        t = v.dtype if def_type in (V.SD, 22) else def_type
        t = V.ARRAY_BASE.get(t, t)
        hi = val((t, v.high[1])) if t in V.NUMERIC else "0"
        return f"{val((t, v.low[1]))}|{hi}|{s(v.label)}|{v.index}|{v.dtype}"
    return text


array_case("valid values of ZT_UINT32_ARRAY", "vvals",
           [R.ValidValue(low=(V.UINT32, 1), high=(V.UINT32, 9), label=b"one to nine", index=0, dtype=0)],
           vv_text(14), dtype=14)
array_case("valid values of ZT_CHAR_PTR", "vvals",
           [R.ValidValue(low=(V.CHAR, b"abc"), high=(V.UINT64, 0x1111111122222222), label=None, index=2, dtype=0)],
           vv_text(8), dtype=8)
array_case("valid values of structured data by element", "vvals",
           [R.ValidValue(low=(V.INT64, -4), high=(V.INT64, 4), label=b"range", index=1, dtype=V.INT64),
            R.ValidValue(low=(V.CHAR, b"x"), high=(V.UINT64, 5), label=b"name", index=2, dtype=19)],
           vv_text(22), dtype=22)
array_case("a valid value of element type 23", "vvals",
           [R.ValidValue(low=(V.INT32, 1), high=(V.INT32, 1), dtype=23)], vv_text(11), dtype=11, result=1)


def action_text(a):
    return "|".join([str(a.props), s(a.name), s(a.display), s(a.description), s(a.prompt), str(a.ident),
                     varieties(a.varieties), str(a.timeout), str(a.perms)])


actions = [R.Action(props=1, name=b"Reset", display=b"Reset it", description=b"d", prompt=b"Sure?", ident=7,
                    varieties=((1, 2), (5, 5)), timeout=60, perms=3),
           R.Action(props=2, name=b"Stop", ident=8)]
array_case("action definitions", "actions", actions, action_text)
array_case("an action whose varieties are misaligned", "actions", actions[:1], action_text, result=1,
           spoil=lambda raw, off: struct.pack_into("<I", raw, off + 24, struct.unpack_from("<I", raw, off + 24)[0] + 2))
array_case("an action whose variety count wraps 8 x count", "actions", actions[:1], action_text, result=1,
           spoil=lambda raw, off: struct.pack_into("<I", raw, off + 28, 0x20000001))

injections = [R.ErrorInjection(props=1, name=b"diskfull", display=b"Disk full", description=None, ident=9,
                               varieties=((0, 0),), perms=4)]
array_case("error injection definitions", "injections", injections,
           lambda e: "|".join([str(e.props), s(e.name), s(e.display), s(e.description), str(e.ident),
                               varieties(e.varieties), str(e.perms)]))

eattrs = [R.ErrorAttr(error=ErrorData(0x10, b"F1", b"bad value %1$d", [Arg(R.INT, 42)]), name=b"Size"),
          R.ErrorAttr(error=ErrorData(0), name=None)]
messages = {0x10: b"bad value 42"}
array_case("error attributes", "eattrs", eattrs,
           lambda a: f"{err(a.error, messages.get(a.error.number))}|{s(a.name)}")
log = [R.CtrlLogEntry(error=ErrorData(3, None, b"offline"), etype=6, timestamp=1700000000),
       R.CtrlLogEntry(error=ErrorData(0), etype=0, timestamp=0xFFFFFFFF)]
array_case("control log entries", "ctrllog", log,
           lambda e: f"{err(e.error, e.error.message)}|{e.etype}|{e.timestamp}")

r = Response()
sd = [(V.UINT32, 3), (V.CHAR, b"out"), (V.BINARY, b"\x00\x01")]
at = R.place_sd_list(r, [sd, None])
case("a structured-data list", "sdlist", r, at, 2, 0, arr([val((V.SD, sd)), "-"]))
r = Response()
at = R.place_sd_list(r, [sd])
raw = bytearray(r.encode())
struct.pack_into("<I", raw, at, 4096)
case("structured data anchored outside", "sdlist", bytes(raw), at, 1, 1, "-")
r = Response()
at = R.place_sd_list(r, [sd, sd])
raw = bytearray(r.encode())
raw[at + 8:at + 16] = raw[at:at + 8]
case("a structured-data list whose values share data", "sdlist", bytes(raw), at, 2, 1, "-")
r = Response()
at = R.place_array(r, [R.ValidValue(low=(V.CHAR, b"ab"), label=b"x"), R.ValidValue(low=(V.CHAR, b"cd"))])
raw = bytearray(r.encode())
struct.pack_into("<I", raw, at + 32, struct.unpack_from("<I", raw, at)[0] + 0)
case("valid values whose low values overlap", "vvals", bytes(raw), at, 2, 1, "-", dtype=8)

r = Response()
at = R.place_varieties(r, ((1, 2), (5, 5)))
case("a variety list", "varieties", r, at, 2, 0, varieties(((1, 2), (5, 5))))
case("no varieties", "varieties", Response(), NONE, 0, 0, "-")
case("a variety list of count 2 at 0xFFFFFFFF", "varieties", Response(), NONE, 2, 1, "-")
case("a variety list past the end", "varieties", r, at, 3, 1, "-")

for c in CASES:
    print("\t".join(str(x) for x in c))
