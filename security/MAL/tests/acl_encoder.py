#!/usr/bin/env python3
"""An access control list built from its byte layout, independently of the library:
    acl_encoder.py OP...      OP: +mech:perm:type:identity (add) or -mech:perm:type:identity
Prints the hex of the list after the operations, starting from an empty list.

entry:    length, mechanism, permissions (4 bytes each), type (2 bytes), then for types 3
          and 4 the identity, its NUL and two zero bytes, else two zero bytes
list:     B0BC0DE1, offset of the first sub-list (16 or 0), version 1, number of entries
sub-list: B0BC0DE2, type (2 bytes), 0 (2 bytes), mechanism, offset to the next sub-list
          (0 for the last), number of entries, the entries in ascending order of identity
"""
import struct
import sys


def entry(mech, perm, kind, ident):
    body = ident.encode() + b"\0\0\0" if kind in (3, 4) else b"\0\0"
    return struct.pack(">IIIH", 14 + len(body), mech, perm, kind) + body


def main():
    sublists = []  # [(kind, mech), {identity: entry bytes}] in order of making
    for op in sys.argv[1:]:
        mech, perm, kind, ident = op[1:].split(":", 3)
        mech, perm, kind = int(mech, 0), int(perm, 0), int(kind)
        key = ident if kind in (3, 4) else ""
        found = [s for s in sublists if s[0] == (kind, mech)]
        if op[0] == "+":
            if not found:
                sublists.append(((kind, mech), {}))
                found = [sublists[-1]]
            found[0][1][key] = entry(mech, perm, kind, ident)
        else:
            del found[0][1][key]
    body = b""
    for i, ((kind, mech), entries) in enumerate(sublists):
        data = b"".join(entries[k] for k in sorted(entries, key=lambda s: s.encode()))
        last = i == len(sublists) - 1
        body += struct.pack(">IHHIII", 0xB0BC0DE2, kind, 0, mech, 0 if last else 20 + len(data),
                            len(entries)) + data
    total = sum(len(e) for _, e in sublists)
    header = struct.pack(">IIII", 0xB0BC0DE1, 16 if sublists else 0, 1, total)
    print((header + body).hex())


if __name__ == "__main__":
    main()
