#!/usr/bin/python3
# Writes the seed corpora of the master's fuzz targets from the packet layouts (Python
# struct, host byte order) and the file formats.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def put(kind, name, data):
    d = os.path.join(here, "corpus", kind)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def demnreq(action, name=b"", pid=0, version=1):
    return struct.pack("=hhi30s2x", action, version, pid, name)


ext = struct.pack("=30s30sh1280s", b"alice", b"secret", 7, b"a b 'c'")
args, env = b"-v 'two words'", b"A=1 B=2"
put("request", "start", demnreq(0, b"demo") + struct.pack("=hhh", len(env), len(args), 0) + args + env)
put("request", "startx", demnreq(0x4000, b"demo") + struct.pack("=hhh", len(env), len(args), 0) + ext + args + env)
put("request", "status", demnreq(2, b"\x02") + struct.pack("=hh", 0, 8192))
put("request", "stopx", demnreq(0x4001, b"\x01grp") + struct.pack("=hh", 2, 0) + ext)
sub = struct.pack("=hhhh30s", 17, 256, 0, 0, b"demo") + b"argument\0"
put("request", "request", demnreq(3, b"demo") + struct.pack("=hh", 474, len(sub)) + sub)
subx = struct.pack("=hhhh30s", 17, 6 | 0x4000, 0, 0, b"demo") + ext
put("request", "requestx", demnreq(0x4003, b"demo") + struct.pack("=hh", 474, len(subx)) + subx)
put("request", "childdied", demnreq(6) + struct.pack("=ii", 1234, 256))
put("request", "badlen", demnreq(0, b"demo") + struct.pack("=hhh", 4000, 900, 0))

entry = (b"V01 4242\n77 1 1 1700000000 0 7 2 1 0 1 /dev/.SVC-unix/SVCabcdef\nA=1 B=2\n-v\n"
         b"demo syn\n-x 'a b'\n/bin/demo 65534 0 /dev/null /tmp/o /dev/null 1 0 3 0 0 20 0 0 1 20 grp\n")
old = (b"6 0 1 0 0 0 0 2 0 0 _\n_\n_\nother _\n_\n/bin/o 0 0 /dev/null /dev/null /dev/null 2 1 2 0 0 "
       b"20 15 9 0 5 _\n")
put("lists", "active", b"\x00" + entry + old)
put("lists", "watch", b"\x01" + b"0 1 /dev/SVC\n12 alpha\n13 beta\n")
put("lists", "stat", b"\x02" + b"123 (a b) c) S 1 123 123 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 98765 1000 10\n")
