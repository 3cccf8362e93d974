#!/usr/bin/python3
"""vumsg.py: an independent reader and writer of the versioned-update messages that the
peers of an object set exchange in their group's protocols (the 20-byte header, the
chunks of a data message, the error message, the 12-byte group state), written from the
layouts alone. Numbers are in this machine's byte order, as the sender writes them.

  vumsg.py chunks TYPE NODE NODEID DATA     the chunks of DATA (hex, or @FILE), one hex
                                            line each
  vumsg.py error JSON                       the error message (hex) of
        {"failed": N|null, "id": N, "set": N, "num": N, "ffdc": S|null, "catalog": S|null,
         "default": S|null, "args": [[TYPE, VALUE], ...], "node": N, "nodeid": N}
        (VALUE: a number, a text or null for type 5, none for types 4 and above 6)
  vumsg.py state VERSION                    the group state value (hex)
  vumsg.py read HEX                         what a message holds, as JSON
Exit status 0, 1 for bytes that break the layout (the reason on standard error), 2 for a
bad command line."""

import json
import struct
import sys

HEADER = struct.Struct("=BBHIIQ")      # 0 0, 1 1, 2 type, 4 length, 8 node, 12 node id
CHUNK = struct.Struct("=II")           # 20 total size, 24 offset
ERROR = struct.Struct("=IIiiHHHH")     # 20 failed node .. 42 argument count
STATE = struct.Struct("=HHQ")
CHUNK_DATA = 2048 - 28
assert HEADER.size == 20 and HEADER.size + CHUNK.size == 28 and HEADER.size + ERROR.size == 44
assert STATE.size == 12


class Broken(Exception):
    pass


def header(mtype, length, node, nodeid):
    return HEADER.pack(0, 1, mtype, length, node, nodeid)


def chunks(mtype, data, node, nodeid):
    out, offset = [], 0
    while offset < len(data):
        part = data[offset:offset + CHUNK_DATA]
        out.append(header(mtype, len(part) + 28, node, nodeid) + CHUNK.pack(len(data), offset) + part)
        offset += len(part)
    return out


def error(d):
    """An error message: the arguments, then the present strings in their order."""
    args = d.get("args", [])
    strings = bytearray()
    area = 44 + 12 * len(args)

    def place(text):
        if text is None:
            return 0
        off = area + len(strings)
        strings.extend(text.encode() + b"\0")
        return off

    ffdc, cat, dflt = place(d.get("ffdc")), place(d.get("catalog")), place(d.get("default"))
    entries = b""
    for kind, value in args:
        if kind in (0,):
            value8 = struct.pack("=i", value) + b"\0" * 4
        elif kind in (1, 2, 6):
            value8 = struct.pack("=q", value)
        elif kind == 3:
            value8 = struct.pack("=d", value)
        elif kind == 5:
            value8 = struct.pack("=I", place(value)) + b"\0" * 4
        else:
            value8 = b"\0" * 8
        entries += struct.pack("=I", kind) + value8
    failed = d.get("failed")
    body = ERROR.pack(0xFFFFFFFF if failed is None else failed, d["id"] & 0xFFFFFFFF, d["set"], d["num"],
                      ffdc, cat, dflt, len(args)) + entries + bytes(strings)
    return header(2, 20 + len(body), d.get("node", 0), d.get("nodeid", 0)) + body


def state(version):
    return STATE.pack(12, 0, version)


def text_at(b, off, area):
    if off == 0:
        return None
    if off < area or off >= len(b):
        raise Broken(f"string offset {off} outside {area}..{len(b)}")
    end = b.find(b"\0", off)
    if end < 0:
        raise Broken(f"string at {off} has no zero byte")
    return b[off:end].decode(errors="surrogateescape")


def read(b):
    if len(b) == 12 and STATE.unpack(b)[0] == 12:
        _, zero, version = STATE.unpack(b)
        return {"state": version, "zero": zero}
    if len(b) < 20:
        raise Broken(f"{len(b)} bytes: no header")
    zero, one, mtype, length, node, nodeid = HEADER.unpack_from(b)
    if length != len(b):
        raise Broken(f"header length {length}, message {len(b)}")
    out = {"type": mtype, "length": length, "node": node, "nodeid": nodeid, "first": [zero, one]}
    if mtype == 2:
        if len(b) < 44:
            raise Broken("error message shorter than 44")
        failed, eid, mset, mnum, ffdc, cat, dflt, n = ERROR.unpack_from(b, 20)
        area = 44 + 12 * n
        if area > len(b):
            raise Broken(f"{n} arguments past the end")
        args = []
        for i in range(n):
            (kind,) = struct.unpack_from("=I", b, 44 + 12 * i)
            raw = b[48 + 12 * i:56 + 12 * i]
            if kind == 0:
                value = struct.unpack("=i", raw[:4])[0]
            elif kind in (1, 2, 6):
                value = struct.unpack("=q", raw)[0]
            elif kind == 3:
                value = struct.unpack("=d", raw)[0]
            elif kind == 5:
                value = text_at(b, struct.unpack("=I", raw[:4])[0], area)
            else:
                value = None
            args.append([kind, value])
        out.update({"failed": failed, "id": eid, "set": mset, "num": mnum, "ffdc_offset": ffdc,
                    "catalog_offset": cat, "default_offset": dflt, "ffdc": text_at(b, ffdc, area),
                    "catalog": text_at(b, cat, area), "default": text_at(b, dflt, area), "args": args})
    else:
        if len(b) < 28:
            raise Broken("chunk shorter than 28")
        total, offset = CHUNK.unpack_from(b, 20)
        out.update({"total": total, "offset": offset, "data": b[28:].hex()})
    return out


def main(argv):
    try:
        if argv[:1] == ["chunks"] and len(argv) == 5:
            data = open(argv[4][1:], "rb").read() if argv[4].startswith("@") else bytes.fromhex(argv[4])
            for c in chunks(int(argv[1]), data, int(argv[2], 0), int(argv[3], 0)):
                print(c.hex())
        elif argv[:1] == ["error"] and len(argv) == 2:
            print(error(json.loads(argv[1])).hex())
        elif argv[:1] == ["state"] and len(argv) == 2:
            print(state(int(argv[1], 0)).hex())
        elif argv[:1] == ["read"] and len(argv) == 2:
            print(json.dumps(read(bytes.fromhex(argv[1])), sort_keys=True))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Broken as e:
        print(f"vumsg.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
