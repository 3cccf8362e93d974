#!/usr/bin/python3
"""The controller's packets and object records, laid out here from their field lists
with Python's struct (native alignment, as the C compiler lays out the same fields),
and compared with what the library's structures and store descriptors say (printed by
svc_layout_dump). The sizes and offsets that the wire and the store fix are checked
against fixed numbers as well.

    layout.py <svc_layout_dump>
"""
import struct
import subprocess
import sys

DEMNREQ = [("action", "h"), ("dversion", "h"), ("pid", "i"), ("subsysname", "30s"), (None, "2x")]
EXTREQ = [("xuname", "30s"), ("xupass", "30s"), ("xlen", "h"), ("xdata", "1280s")]
SUBREQ = [("object", "h"), ("action", "h"), ("parm1", "h"), ("parm2", "h"), ("objname", "30s")]
SVCHDR = [("retaddr", "110s"), (None, "4x"), ("dversion", "h"), ("cont", "h")]
SVRREPLY = [("rtncode", "h"), ("objtype", "h"), ("objtext", "65s"), ("objname", "30s"), ("rtnmsg", "256s")]
STATCODE = [("objtype", "h"), ("status", "h"), ("objtext", "65s"), ("objname", "30s")]
STORE = [("_id", "i"), ("_reserved", "i"), ("_scratch", "i")]


def nest(name, fields):
    """A nested record: its first field carries its name, the rest are anonymous."""
    return [(name if i == 0 else None, code) for i, (_, code) in enumerate(fields)]


RECORDS = {
    "demnreq": DEMNREQ,
    "svcextreq": EXTREQ,
    "start": nest("demnreq", DEMNREQ) + [("envlen", "h"), ("parmlen", "h"), ("rstrt", "h"), ("parm", "4804s")],
    "startx": nest("demnreq", DEMNREQ) + [("envlen", "h"), ("parmlen", "h"), ("rstrt", "h")]
              + nest("extreq", EXTREQ) + [("parm", "4804s")],
    "stopstat": nest("demnreq", DEMNREQ) + [("parm1", "h"), ("parm2", "h")],
    "stopstatx": nest("demnreq", DEMNREQ) + [("parm1", "h"), ("parm2", "h")] + nest("extreq", EXTREQ),
    "sndreq": nest("demnreq", DEMNREQ) + [("replen", "h"), ("reqlen", "h"), ("req", "2000s")],
    "hvn": nest("demnreq", DEMNREQ) + [("svrpid", "i"), ("stat", "i")],
    "svchdr": SVCHDR,
    "subreq": SUBREQ,
    "subxreq": nest("subreq", SUBREQ) + nest("extreq", EXTREQ),
    "svcreq": nest("svchdr", SVCHDR) + nest("subreq", SUBREQ),
    "svcxreq": nest("svchdr", SVCHDR) + nest("subxreq", SUBREQ + EXTREQ),
    "svrreply": SVRREPLY,
    "svcrep": nest("svchdr", SVCHDR) + nest("svrreply", SVRREPLY),
    "statcode": STATCODE,
    "statrep": nest("svchdr", SVCHDR) + nest("statcode", STATCODE * 80),
    "svcverrep": [("rtncode", "h"), ("dversion", "h")],
    "strtreply": [("pid", "i"), ("subsysname", "30s")],
    "svctcphdr": [("hdrlen", "i"), ("pktlen", "i"), ("cryptmeth", "i")],
    "SVCsubsys": STORE + [
        ("subsysname", "30s"), ("synonym", "30s"), ("cmdargs", "200s"), ("path", "200s"), ("uid", "i"),
        ("auditid", "i"), ("standin", "200s"), ("standout", "200s"), ("standerr", "200s"), ("action", "h"),
        ("multi", "h"), ("contact", "h"), ("svrkey", "i"), ("svrmtype", "i"), ("priority", "h"),
        ("signorm", "h"), ("sigforce", "h"), ("display", "h"), ("waittime", "h"), ("grpname", "30s")],
    "SVCsubsvr": STORE + [("sub_type", "30s"), ("subsysname", "30s"), ("sub_code", "h")],
    "SVCnotify": STORE + [("notifyname", "30s"), ("notifymethod", "256s")],
    "SVCextmeth": STORE + [("action", "i"), ("subsysname", "30s"), ("method", "200s"), ("methargs", "8192s"),
                           ("user", "30s")],
}

# Store descriptor kinds: 0 string, 3 short, 4 long, 6 method.
KIND = {"h": 3, "i": 4}
METHODS = {("SVCnotify", "notifymethod")}

# What the wire and the store fix, written down once more as plain numbers.
FIXED = {
    "demnreq size": 40, "svcextreq size": 1342, "start size": 4852, "startx size": 6192,
    "stopstat size": 44, "stopstatx size": 1388, "sndreq size": 2044, "hvn size": 48, "svchdr size": 118,
    "subreq size": 38, "subxreq size": 1380, "svcreq size": 156, "svcxreq size": 1498,
    "svrreply size": 356, "svcrep size": 474, "statcode size": 100, "statrep size": 8118,
    "svcverrep size": 4, "strtreply size": 36, "svctcphdr size": 12, "SVCsubsys size": 1136,
    "SVCsubsvr size": 76, "SVCnotify size": 300, "SVCextmeth size": 8468,
    "start.parm": 46, "startx.extreq": 46, "startx.parm": 1388, "stopstatx.extreq": 44, "sndreq.req": 44,
    "hvn.svrpid": 40, "hvn.stat": 44, "svchdr.dversion": 114, "svchdr.cont": 116, "svcrep.svrreply": 118,
    "svrreply.objname": 69, "svrreply.rtnmsg": 99, "statcode.objname": 69, "subxreq.extreq": 38,
}


def layout(fields):
    """Offsets of the named fields and the record's size (padded to its alignment)."""
    fmt, offsets, align = "@", {}, 1
    for name, code in fields:
        if code.endswith("x") or code.endswith("s"):
            start = struct.calcsize(fmt)
        else:
            start = struct.calcsize(fmt + code) - struct.calcsize(code)
            align = max(align, struct.calcsize(code))
        if name is not None:
            offsets[name] = start
        fmt += code
    size = struct.calcsize(fmt)
    return offsets, (size + align - 1) // align * align


def main():
    dump = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    actual, desc = {}, {}
    for line in dump.splitlines():
        key, rest = line.split(" ", 1)
        if rest.startswith("descsize "):
            desc[key + " size"] = int(rest.split()[1])
        elif rest.startswith("desc "):
            desc[key] = tuple(int(v) for v in rest.split()[1:])
        else:
            actual[key if rest.split()[0].isdigit() else key + " " + rest.split()[0]] = int(rest.split()[-1])
    failures = []

    def check(what, want, got):
        if want != got:
            failures.append("%s: expected %s, got %s" % (what, want, got))

    for rec, fields in RECORDS.items():
        offsets, size = layout(fields)
        check(rec + " size", size, actual.get(rec + " size"))
        for name, off in offsets.items():
            key = rec + "." + name
            if key in actual:
                check(key, off, actual[key])
        if rec.startswith("SVC"):
            check(rec + " descriptor size", size, desc.get(rec + " size"))
            named = [(n, c) for n, c in fields if n and not n.startswith("_")]
            for name, code in named:
                kind = 6 if (rec, name) in METHODS else KIND.get(code, 0)
                width = struct.calcsize(code)
                check(rec + "." + name + " descriptor", (kind, offsets[name], width), desc.get(rec + "." + name))
            check(rec + " descriptor fields", len(named), sum(1 for k in desc if k.startswith(rec + ".")))
    for key, want in FIXED.items():
        check(key + " (fixed)", want, actual.get(key))
    for key in actual:
        rec = key.split(".")[0].split(" ")[0]
        if rec not in RECORDS:
            failures.append("no layout written for " + key)
    for f in failures:
        print(f)
    print("%d records, %d values compared, %d differences" % (len(RECORDS), len(actual), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
