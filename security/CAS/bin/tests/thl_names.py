#!/usr/bin/env python3
"""Reads a trusted host list by its record layout alone (big-endian words: slot size,
record length, magic C5 EC 00 01, active flag, key method, identifier length, name
length; then the name, a zero byte and the identifier) and prints the active names, one
a line, sorted; "key-matches" or "key-differs" after them, comparing every identifier
with the key of the public host key file given second (12-byte header in host order)."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
key = open(sys.argv[2], "rb").read()[12:]
names, ids, at = set(), [], 0
while at + 28 <= len(data):
    size, length, magic, active, method, idlen, namelen = struct.unpack(">7I", data[at:at + 28])
    if size < 28 or magic != 0xC5EC0001:
        sys.exit("bad record at %d" % at)
    if length and active == 2:
        names.add(data[at + 28:at + 28 + namelen].decode())
        ids.append(data[at + 29 + namelen:at + 29 + namelen + idlen])
    at += size
for n in sorted(names):
    print(n)
print("key-matches" if ids and all(i == key for i in ids) else "key-differs")
