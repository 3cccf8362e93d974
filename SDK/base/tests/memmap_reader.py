#!/usr/bin/env python3
"""An independent reader of memory-map files, written from the file layout alone.

Prints one line per fact: "header MAGIC FREE_HEAD FIRST LAST FREE_SIZE RELEASING
FILE_SIZE", "block OFFSET SIZE FREE(0/1)" for every block of the chain in order, "free
OFFSET" for the free list in list order, and "error TEXT" for each inconsistency found
(none for a sound map). With several files, each one's lines follow a line "file PATH".

    memmap_reader.py USER_HEADER_SIZE FILE...
"""
import struct
import sys

MAGIC = 0x0AB00FE0
FREE = 0x80000000


def read(path, user_header):
    data = open(path, "rb").read()
    page = 4096
    total = len(data) // page * page
    magic, free_head, first, last, free_size = struct.unpack_from("=IiiiI", data, 0)
    releasing = struct.unpack_from("=i", data, 52)[0]
    block_area = 56 + (user_header + 3) // 4 * 4
    errors = []

    blocks = []
    off, prev = first, 0
    while off != total and len(blocks) < total // 20:
        if off < block_area or off + 8 > total:
            errors.append("block offset %d outside the block area" % off)
            break
        p, nxt = struct.unpack_from("=Ii", data, off)
        if p & ~FREE != prev:
            errors.append("block %d: prev %d, expected %d" % (off, p & ~FREE, prev))
        if nxt <= off:
            errors.append("block %d: next %d does not grow" % (off, nxt))
            break
        blocks.append({"offset": off, "size": nxt - off, "free": bool(p & FREE)})
        prev, off = off, nxt
    if blocks and blocks[-1]["offset"] != last:
        errors.append("last block %d, the chain ends at %d" % (last, blocks[-1]["offset"]))

    free_list, before, listed = [], 0, 0
    f = free_head
    while f != 0 and listed <= len(blocks):
        listed += 1
        if f < block_area or f + 20 > total:
            errors.append("free block %d outside the block area" % f)
            break
        p, nxt, prev_free, next_free, size = struct.unpack_from("=Iiiii", data, f)
        if not p & FREE:
            errors.append("listed block %d is not free" % f)
        if prev_free != before:
            errors.append("free block %d: previous free %d, expected %d" % (f, prev_free, before))
        if size != nxt - f:
            errors.append("free block %d: size %d, chain size %d" % (f, size, nxt - f))
        free_list.append(f)
        before, f = f, next_free
    chain_free = [b["offset"] for b in blocks if b["free"]]
    if sorted(free_list) != chain_free:
        errors.append("free list %s, free blocks of the chain %s" % (free_list, chain_free))
    if sum(b["size"] for b in blocks if b["free"]) != free_size:
        errors.append("free size %d, free blocks add up to %d"
                      % (free_size, sum(b["size"] for b in blocks if b["free"])))

    print("header", magic, free_head, first, last, free_size, releasing, len(data))
    for b in blocks:
        print("block", b["offset"], b["size"], int(b["free"]))
    for f in free_list:
        print("free", f)
    for e in errors:
        print("error", e)


def main():
    user_header, paths = int(sys.argv[1]), sys.argv[2:]
    for path in paths:
        if len(paths) > 1:
            print("file", path)
        read(path, user_header)


main()
