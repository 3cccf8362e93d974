#!/usr/bin/env python3
"""rspdump: what the daemon wrote to a client, as dizwire (the independent Python reading
of the protocol) reads it: one line per response group and one per record.

  rspdump.py FILE             the response groups one after the other in FILE
  rspdump.py --records FILE   records without a group header (a peer daemon's)

  group total=T version=V order=O hsize=H count=N seq=S offsets=A,B,...
  record len=L code=C id=I flags=F w16=X data=OFF/LEN w28=X error=E ffdc=OFF:TEXT
         text=OFF:TEXT inserts=OFF/COUNT args=TYPE@OFF:VALUE;... trailer=OFF[:W1,W2,W3,H1,H2]

Numbers in hexadecimal where the daemon's words are all ones or codes; a string argument
shows the offset its text starts at, so that a reader sees where it lies."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "../../revuro/tests"))
from dizwire.group import ResponseGroup  # noqa: E402
from dizwire.response import CHAR_STR, DOUBLE, LONG_LONG, ErrorData  # noqa: E402
from dizwire.wire import NONE32, cstring, fmt, need  # noqa: E402


def text(b, at):
    if at == NONE32:
        return "-"
    return f"{at}:{cstring(b, at).decode()}"


def record(r, order):
    f = fmt(order)
    need(r, 0, 56)
    length, code, cid, flags, w16, doff, dlen, w28, err, ffdc, msg, ins, nins, trailer = struct.unpack_from(
        f + "14I", r, 0)
    e = ErrorData.read(r, 32, order)  # dizwire's checks of the error data
    args = []
    for i, a in enumerate(e.args):
        at = ins + 16 * i
        if a.type == CHAR_STR:
            args.append(f"{a.type}@{struct.unpack_from(f + 'I', r, at + 8)[0]}:{a.value.decode()}")
        elif a.type == DOUBLE:
            args.append(f"{a.type}:{struct.unpack_from(f + 'd', r, at + 8)[0]}")
        elif a.type == LONG_LONG:
            args.append(f"{a.type}:{a.value}")
        else:
            args.append(f"{a.type}:{a.value}")
    t = "-" if trailer == NONE32 else str(trailer)
    if trailer != NONE32:
        need(r, trailer, 24)
        t += ":" + ",".join(str(x) for x in struct.unpack_from(f + "IIIHH", r, trailer))
    data = "-" if doff == NONE32 else f"{doff}/{dlen}"
    if doff != NONE32:
        need(r, doff, dlen)
    return (f"record len={length} code={code:#x} id={cid:#x} flags={flags} w16={w16:#x} data={data} w28={w28:#x} "
            f"error={err:#x} ffdc={text(r, ffdc)} text={text(r, msg).rstrip()} "
            f"inserts={'-' if ins == NONE32 else ins}/{nins} args={';'.join(args) or '-'} trailer={t}")


def main():
    argv = sys.argv[1:]
    bare = argv[0] == "--records"
    data = open(argv[-1], "rb").read()
    at = 0
    while at < len(data):
        if bare:
            n = struct.unpack_from("<I", data, at)[0]
            print(record(data[at:at + n], "little"))
            at += n
            continue
        total = struct.unpack_from("<I", data, at)[0]
        raw = data[at:at + total]
        g, order = ResponseGroup.decode(raw)
        seq, hsize = struct.unpack_from(fmt(order) + "II", raw, 16)
        offsets = struct.unpack_from(fmt(order) + f"{len(g.responses)}I", raw, 28)
        print(f"group total={total} version={g.version} order={order} hsize={hsize} count={len(g.responses)} "
              f"seq={seq} offsets={','.join(str(o) for o in offsets)}")
        for r in g.responses:
            print(record(r, order))
        at += total


main()
