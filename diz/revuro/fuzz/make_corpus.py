#!/usr/bin/env python3
"""Writes the seeds of mc_rsp_fuzz from dizwire's responses: per builder, responses whose
words at 56 and 60 give the offset and count of well-formed sub-records (and one error
record with every kind of argument), in the builder's selector byte (with bit 4 for the
ISO-8859-1 converter on some). Run from this folder; the seeds are kept in the
repository."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from dizwire import response as R  # noqa: E402
from dizwire import values as V  # noqa: E402
from dizwire.response import Arg, ErrorData, Response  # noqa: E402

out = os.path.join(here, "corpus", "rsp")
os.makedirs(out, exist_ok=True)
for f in os.listdir(out):
    os.remove(os.path.join(out, f))


def write(name, selector, r, prefix=b""):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([selector]) + prefix + r.encode())


def array_seed(name, selector, records, prefix=b""):
    r = Response(fixed=64)
    at = R.place_array(r, records)
    r.put(56, "II", at, len(records))
    write(name, selector, r, prefix)


r = Response(fixed=64)
ErrorData(0x30044, b"FFDC01", "\u20ac %1$s %2$d %3$lld %4$.1f %5$p %6$ld".encode(),
          [Arg(R.CHAR_STR, "n\u00e9".encode()), Arg(R.INT, -1), Arg(R.LONG_LONG, 1 << 40),
           Arg(R.DOUBLE, struct.unpack("<Q", struct.pack("<d", 0.5))[0]), Arg(R.VOID_PTR, 0x1000),
           Arg(R.LONG, -7)]).place(r, 32)
write("error_args", 0x10, r)
r = Response(fixed=64)
ErrorData(5, None, b"plain").place(r, 32)
write("error_plain", 0x00, r)

array_seed("attrs", 0x11, [R.Attribute(name=b"Name", ident=1, dtype=V.CHAR, value=(V.CHAR, "h\u00f6st".encode())),
                           R.Attribute(name=b"Sd", ident=2, dtype=V.SD,
                                       value=(V.SD, [(V.INT32, 1), (V.CHAR, b"x"), (V.BINARY, b"\1\2")])),
                           R.Attribute(name=b"Arr", ident=3, dtype=19, value=(19, [b"a", b"b"])),
                           R.Attribute(name=b"U64", ident=4, dtype=V.UINT64, value=(V.UINT64, 7))])
array_seed("mgrs", 0x02, [R.RsrcMgr(name=b"RMa", first=1, last=2), R.RsrcMgr(name=None, first=3, last=4)])
array_seed("sbs", 0x13, [R.SbsField(name=b"i", display=b"I", description=b"d", ftype=0, minimum=(V.INT32, -1),
                                    maximum=(V.INT32, 1), serial=1),
                         R.SbsField(name=b"f", ftype=1, minimum=(V.FLOAT32, 0x3F800000), maximum=(V.FLOAT32, 0))])
array_seed("elems", 0x04, [R.SdElement(name=b"e", display=b"E", description=b"x", dtype=V.CHAR, index=0)])
for dtype in (3, 8, 11, 14, 22):
    array_seed(f"vvals_{dtype}", 0x15, [R.ValidValue(low=(V.UINT32, 1), high=(V.UINT32, 2), label=b"l", index=0,
                                                     dtype=V.UINT32),
                                        R.ValidValue(low=(V.CHAR, b"s"), label=None, index=1, dtype=V.CHAR)]
               if dtype in (11, 22) else
               [R.ValidValue(low=(dtype if dtype < 13 else 3, 1 if dtype != 8 else b"s"), high=(V.UINT32, 9),
                             label=b"lbl", index=0, dtype=0)], prefix=bytes([dtype]))
array_seed("actions", 0x06, [R.Action(props=1, name=b"a", display=b"A", description=b"d", prompt=b"?", ident=7,
                                      varieties=((1, 2), (3, 4)), timeout=5, perms=6)])
array_seed("injections", 0x17, [R.ErrorInjection(props=1, name=b"i", display="\u2603".encode(), ident=9,
                                                 varieties=((0, 1),), perms=2)])
array_seed("eattrs", 0x18, [R.ErrorAttr(error=ErrorData(3, b"F", b"bad %1$s", [Arg(R.CHAR_STR, b"v")]), name=b"A"),
                            R.ErrorAttr(error=ErrorData(0), name=None)])
array_seed("ctrllog", 0x09, [R.CtrlLogEntry(error=ErrorData(2, None, b"m"), etype=3, timestamp=1700000000)])
r = Response(fixed=64)
at = R.place_sd_list(r, [[(V.UINT32, 3), (V.CHAR, "\u00e9t\u00e9".encode())], None])
r.put(56, "II", at, 2)
write("sdlist", 0x1A, r)
r = Response(fixed=64)
at = R.place_varieties(r, ((1, 2), (5, 5)))
r.put(56, "II", at, 2)
write("varieties", 0x0B, r)

# The command families' responses, whole (selectors 12 to 15).
from dizwire import commands as C  # noqa: E402


def family_seed(name, selector, b):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([selector]) + b)


every_type = [R.Attribute(name=b"I", ident=1, dtype=V.INT32, value=(V.INT32, -3)),
              R.Attribute(name=b"S", ident=2, dtype=V.CHAR, value=(V.CHAR, "gr\u00fc\u00df".encode())),
              R.Attribute(name=b"B", ident=3, dtype=V.BINARY, value=(V.BINARY, b"\0\1")),
              R.Attribute(name=b"H", ident=4, dtype=V.HANDLE, value=(V.HANDLE, (1, 2, 3, 4, 5))),
              R.Attribute(name=b"D", ident=5, dtype=V.SD, value=(V.SD, [(V.UINT32, 1), (V.CHAR, b"x")])),
              R.Attribute(name=None, ident=6, dtype=19, value=(19, [b"a", b"b"]))]
family_seed("enumerate", 0x0C, C.enumerate_response(0, [(1, 1, 0, 0, 0), (1, 2, 0, 0, 0)], b"IW.Fs"))
family_seed("enumerate_none", 0x1C, C.enumerate_response(0, [], None, error=ErrorData(7, b"F", b"no")))
family_seed("query", 0x1D, C.query_response(0x8000000C, 0, (1, 9, 0, 0, 0), every_type))
family_seed("class_query", 0x0E, C.query_response(0x0400000F, 0, (0, 0, 0, 0, 0), every_type[:2], "C\u00e9".encode()))
family_seed("rsrc_hndl", 0x0F, C.rsrc_response(0x80000035, 0, (1, 3, 0, 0, 0), error=ErrorData(4, None, b"off")))

# Define, undefine, refresh, set, class set, the resource action and the four class
# actions (selectors 32 to 41: byte 0x40 plus the row, 0x10 for ISO-8859-1).
from dizwire import actions as A  # noqa: E402

results = [[(V.INT32, 5), (V.CHAR, "\u00e9".encode())], None]
eattrs = [R.ErrorAttr(error=ErrorData(7, None, b"not set"), name=b"Size"), R.ErrorAttr(error=ErrorData(0))]
family_seed("define", 0x40, A.define_response(0x1A, 0, (1, 42, 0, 0, 0), b"Cls", error=ErrorData(3, b"F", b"x")))
family_seed("undefine", 0x51, A.define_response(0x1B, 0, (1, 42, 0, 0, 0), "C\u00e9".encode()))
family_seed("refresh", 0x42, A.refresh_response(0x1C, 0, b"IW.Fs"))
family_seed("set", 0x43, A.set_response(0x8000001F, 0, (1, 5, 0, 0, 0), eattrs))
family_seed("class_set", 0x54, A.set_response(0x04000020, 0, (0, 0, 0, 0, 0), eattrs[:1], "C\u00e9".encode()))
family_seed("action", 0x45, A.action_response(0x80000033, 0, (1, 5, 0, 0, 0), results))
family_seed("class_action_52_2", 0x56, A.action_response(0x04000034, 0, (0,) * 5, results, b"Cls", b"node1"))
family_seed("class_action_34_2", 0x47, A.action_response(0x04000022, 0, (0,) * 5, results, b"Cls"))
family_seed("class_action_52_1", 0x48, A.action_response(0x04000034, 0, (0,) * 5, [], b"Cls", b"node1"))
family_seed("class_action_34_1", 0x49, A.action_response(0x04000022, 0, (0,) * 5, results[:1], b"Cls"))

# The definition queries' responses, whole (selectors 16 to 21: byte 0x20 plus the row, 0x10 for ISO-8859-1).
from dizwire import definitions as D  # noqa: E402

for name, selector, desc in (
        ("qdef_class", 0x20, {"kind": "qdef-class", "class": "Cls", "class_id": 0x1234, "display": "Gr\u00f6\u00dfe",
                              "counts": [1, 2, 3, 4, 5, 6, 7], "mgrs": [["RMa", 1, 2], [None, 3, 4]]}),
        ("qdef_pattr", 0x31, {"kind": "qdef-pattr", "program": "Size", "dtype": V.CHAR, "default": "n\u00e9",
                              "varieties": [[1, 2]]}),
        ("qdef_dattr", 0x22, {"kind": "qdef-dattr", "program": "Load", "dtype": V.INT32, "init": 1, "min": -5,
                              "max": 9, "expr": ["Load > 5", "high", "Load < 2", None, "TKV"]}),
        ("qdef_dattr_string", 0x32, {"kind": "qdef-dattr", "dtype": V.CHAR, "init": "x", "raw": {"112": "ff" * 16}}),
        ("qdef_sd", 0x23, {"kind": "qdef-sd", "id": 7, "program": "Args", "usage": 9,
                           "elements": [["Force", "F", None, V.INT32, 0], ["Name", None, "who", V.CHAR, 1]]}),
        ("qdef_vv", 0x24, {"kind": "qdef-vv", "dtype": V.UINT32, "action": "Stop",
                           "values": [{"low": 1, "high": 7, "label": "l\u00f6w"}, {"low": 9, "high": 9}]}),
        ("qdef_vv_sd", 0x34, {"kind": "qdef-vv", "dtype": V.SD, "values": [{"low": "s", "etype": V.CHAR, "index": 1}]}),
        ("qdef_actions", 0x25, {"kind": "qdef-actions", "class_id": 0x1234,
                                "actions": [{"name": "Stop", "prompt": "Sure?", "varieties": [[1, 4]], "timeout": 60},
                                            {"name": "Go"}]})):
    family_seed(name, selector, D.response(desc, 0))

# Registration families (selectors 48 to 53: byte 0x60 plus the row, 0x10 for
# ISO-8859-1): the registration, unregister and
# query-event responses, and event notifications of both codes per record type.
from dizwire import events as EV  # noqa: E402

family_seed("reg", 0x60, C.reg_response(0x48000003, 0, 0x00010002))
family_seed("reg_refused", 0x70, C.reg_response(0x40000004, 0, 0x00010002, error=ErrorData(3, b"F", b"no")))
family_seed("unreg", 0x61, C.reg_response(0x10000008, 0, 0x00010002))
family_seed("query_event", 0x62, C.reg_response(0x02000032, 0, 0x00010002, count=2))
family_seed("event_2", 0x63, EV.event_notification(EV.RSRC_EVENT_2, 1, 0x240, (1, 2, 0, 0, 0), 1 << 33, 5,
                                                   node="n\u00f6".encode(), attrs=every_type))
family_seed("event_2_old", 0x73, EV.event_notification(EV.RSRC_EVENT, 1, 0x1, (1, 2, 0, 0, 0), 7, 5,
                                                       attrs=every_type[:1]))
family_seed("event_1", 0x64, EV.event_notification(EV.RSRC_EVENT_2, 1, 0x240, (1, 2, 0, 0, 0), 7, 5, node=b"n1",
                                                   attrs=every_type[:3]))
family_seed("class_event", 0x65, EV.event_notification(EV.CLASS_EVENT_2, 1, 0, (0, 0, 0, 0, 0), 7, 5, node=b"n1",
                                                       class_name="C\u00e9".encode(), attrs=every_type[:2]))
family_seed("class_event_old", 0x75, EV.event_notification(EV.CLASS_EVENT, 1, 0, class_name=b"IW.Fs"))
