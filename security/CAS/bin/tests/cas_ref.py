#!/usr/bin/env python3
"""An independent encoder of the authentication daemon's wire, written from the field
lists alone with struct: frames, envelopes, labelled fields, the error and key blocks and
the four host-based bodies. The tests compare the C++ writers with it, feed its bytes to
the readers, and talk to a running daemon with it.

    cas_ref.py hex EXPR             the bytes of a Python expression over this module, in hex
    cas_ref.py send SVC REQ [BODYHEX] one envelope to the daemon; prints "rcode bodylength"
    cas_ref.py frame LENGTH         a frame that announces LENGTH bytes and sends none;
                                    prints "closed" when the daemon hangs up unanswered
    cas_ref.py raw HEX              these bytes as they are; "closed" or "answered"
"""
import socket
import struct
import sys

SERVER = "/var/zt/IW/soc/ztcas/server/.quarvelintodmasprek"
MAGIC = 0x77617A6E


def code(text):
    """A four-letter code as the big-endian number the header carries."""
    return struct.unpack(">I", text.encode("ascii"))[0]


def u32(label, value):
    return struct.pack(">HII", label, 4, value & 0xFFFFFFFF)


def u64(label, value):
    return struct.pack(">HIQ", label, 8, value & 0xFFFFFFFFFFFFFFFF)


def raw(label, data):
    data = b"" if data is None else data
    return struct.pack(">HI", label, len(data)) + data


def text(label, value):
    """A string with its NUL in UTF-8; None is the absent string (length 0)."""
    return raw(label, None if value is None else value.encode("utf-8") + b"\0")


def end(label):
    return struct.pack(">H", label)


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def envelope(service, request, body=b"", rcode=0, magic=MAGIC, version=1):
    return struct.pack(">9I", magic, version, service, request, rcode, 0, 0, 0, len(body)) + body


def errblock(number, ffdc, catalog, msgset, msgnum, default, args):
    """args: (kind, value) with kind one of int, long, longlong, double, str, ptr, reserved."""
    out = u32(0xCEB1, number) + text(0xCEB2, ffdc) + text(0xCEB3, catalog)
    out += u32(0xCEB4, msgset) + u32(0xCEB5, msgnum) + text(0xCEB6, default)
    out += u32(0xCEB7, len(args))
    for kind, value in args:
        if kind == "int":
            out += u32(0xCEB8, value)
        elif kind == "long":
            out += u32(0xCEB9, value)
        elif kind == "longlong":
            out += u64(0xCEBA, value)
        elif kind == "double":
            out += u64(0xCEBB, 0)
        elif kind == "str":
            out += text(0xCEBC, value)
        elif kind == "ptr":
            out += u32(0xCEBD, 0)
    return out


def seckey(key_type, key):
    return u32(0xCEA1, key_type) + raw(0xCEA2, key)


def request(flags, uname, tname, creds, magic=0x6C706172, version=1):
    return (u32(0xB0A1, magic) + u32(0xB0A2, version) + u32(0xB0A3, flags) + text(0xB0A4, uname)
            + text(0xB0A5, tname) + raw(0xB0A6, creds) + end(0xB0AF))


def reply(rcode, error, key_type, key, creds, identity, flags=0, magic=0x7665786F, version=1):
    """error: the bytes of an error block, or None for the empty block."""
    return (u32(0xB0B1, magic) + u32(0xB0B2, version) + u32(0xB0B3, flags) + u32(0xB0B4, rcode)
            + raw(0xB0B5, error) + raw(0xB0B6, seckey(key_type, key)) + raw(0xB0B7, creds)
            + raw(0xB0B8, identity) + end(0xB0BF))


def creds(algo, hname, encdata, magic=0x706C696D, version=1):
    return (u32(0xB0C1, magic) + u32(0xB0C2, version) + u32(0xB0C3, algo) + text(0xB0C4, hname)
            + raw(0xB0C5, encdata) + end(0xB0CF))


def encdata(timestamp, hname, uname, tname, random, keytype, key, reserved,
            magic=0x74617A75, version=1):
    return (u32(0xB0E1, magic) + u32(0xB0E2, version) + u32(0xB0E3, timestamp)
            + text(0xB0E4, hname) + text(0xB0E5, uname) + text(0xB0EA, tname)
            + raw(0xB0E6, random) + u32(0xB0E7, keytype) + raw(0xB0E8, key)
            + raw(0xB0E9, reserved) + end(0xB0EF))


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(90)
    s.connect(SERVER)
    return s


def main(argv):
    if argv[1] == "hex":
        sys.stdout.write(eval(argv[2], globals()).hex())
        return 0
    if argv[1] == "send":
        body = bytes.fromhex(argv[4]) if len(argv) > 4 else b""
        s = connect()
        s.sendall(frame(envelope(code(argv[2]), code(argv[3]), body)))
        head = read_exactly(s, 4)
        if head is None:
            print("closed")
            return 0
        payload = read_exactly(s, struct.unpack(">I", head)[0])
        words = struct.unpack(">9I", payload[:36])
        print(words[4], words[8], payload[36:].hex())
        return 0
    if argv[1] in ("frame", "raw"):
        s = connect()
        s.sendall(struct.pack(">I", int(argv[2], 0)) if argv[1] == "frame" else bytes.fromhex(argv[2]))
        print("closed" if s.recv(1) == b"" else "answered")
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
