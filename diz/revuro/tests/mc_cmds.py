"""dizwire for the tests of the command families.

  read           a command-group message (hex on stdin): "flags F", then one line per
                 command as dizwire.commands.describe gives it
  rsp JSON       a response group (hex): {"group": G, "order": "little"|"big",
                 "responses": [R, ...]}, each R {"kind": "enum"|"query"|"rsrc", "cmd": id,
                 "code": C, "handle": [5 words], "handles": [[5 words], ...], "class": text,
                 "attrs": [{"name", "id", "dtype", "value"}], "flags": F, "count": N,
                 "length": L, "error": N, "every_type": true (one attribute of each data type 2 to
                 22 in place of "attrs"; "no_sbs": true without the structured byte
                 string, which no receiver converts to another byte order)}; text values are UTF-8, a null class is absent.
                 Kinds "define", "refresh", "set" and "action" are dizwire.actions.response's
                 ("ordering", "eattrs", "results", "node"); the definition kinds qdef-* are
                 dizwire.definitions' descriptions."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dizwire import commands as C  # noqa: E402
from dizwire.commands import enumerate_response, query_response, reg_response, rsrc_response, describe  # noqa: E402
from dizwire.group import CommandGroup, ResponseGroup  # noqa: E402
from dizwire.response import Attribute, ErrorData  # noqa: E402
from dizwire import values  # noqa: E402
from dizwire import actions  # noqa: E402
from dizwire import definitions  # noqa: E402


def value(a):
    t, v = a["dtype"], a.get("value")
    if t == values.CHAR:
        return (t, v.encode())
    return (t, v)


def response(desc, order):
    kw = {k: desc[k] for k in ("flags", "count", "length") if k in desc}
    if "error" in desc:
        kw["error"] = ErrorData(desc["error"], message=b"daemon says no")
    cls = desc["class"].encode() if "class" in desc else None
    kind = desc["kind"]
    if kind in actions.KINDS:
        return actions.response(desc, order)
    if kind in definitions.KINDS:
        return definitions.response(desc, desc["cmd"], order)
    if kind == "enum":
        return enumerate_response(desc["cmd"], [tuple(h) for h in desc["handles"]], cls, order=order, **kw)
    if kind == "reg":
        return reg_response(desc["code"], desc["cmd"], desc["regid"], order=order,
                            count=desc.get("count"), **{k: v for k, v in kw.items() if k != "count"})
    handle = tuple(desc.get("handle", (1, 0, 0, 0, 0)))
    if kind == "query":
        attrs = C.every_type_attrs(not desc.get("no_sbs")) if desc.get("every_type") else [Attribute(name=a["name"].encode() if a.get("name") is not None else None, ident=a.get("id", 0),
                           dtype=a["dtype"], value=value(a)) for a in desc.get("attrs", [])]
        return query_response(desc["code"], desc["cmd"], handle, attrs, cls, order=order, **kw)
    return rsrc_response(desc["code"], desc["cmd"], handle, order=order, **kw)


def main() -> None:
    if sys.argv[1] == "read":
        group, order = CommandGroup.decode(bytes.fromhex(sys.stdin.read().strip()))
        print(f"flags {group.flags}")
        for c in group.commands:
            print(f"id={c.cmd_id:#x} " + describe(c.encode(order), order))
        return
    g = json.loads(sys.argv[2])
    order = g.get("order", "little")
    out = [response(r, order) for r in g["responses"]]
    print(ResponseGroup(16, 0, g["group"], out).encode(order).hex())


main()
