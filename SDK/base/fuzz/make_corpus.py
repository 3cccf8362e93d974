#!/usr/bin/env python3
"""Writes the seed inputs of kit_memmap_open_fuzz from the map file layout alone.

Each seed: u8 user header size, u8 operation seed, then the first bytes of a map file
(the target pads it with the fill pattern to one page). Run from this directory.
"""
import os
import struct

PAGE = 4096
FREE = 0x80000000
MAGIC = 0x0AB00FE0


def map_image(header, blocks):
    """blocks: list of (size, free) in chain order; the last one runs to the page end."""
    area = 56 + (header + 3) // 4 * 4
    offsets, off = [], area
    for size, _ in blocks:
        offsets.append(off)
        off += size
    sizes = [b[0] for b in blocks]
    sizes[-1] = PAGE - offsets[-1]
    free = [o for o, (_, f) in zip(offsets, blocks) if f]
    image = bytearray(struct.pack("=iiiii", MAGIC, free[0] if free else 0, area, offsets[-1],
                                  sum(s for s, (_, f) in zip(sizes, blocks) if f)))
    image += bytes(32) + bytes(area - 56)
    for i, (o, (_, f)) in enumerate(zip(offsets, blocks)):
        prev = offsets[i - 1] if i else 0
        nxt = offsets[i + 1] if i + 1 < len(offsets) else PAGE
        image[len(image):] = bytes(o - len(image))
        image += struct.pack("=Ii", prev | (FREE if f else 0), nxt)
        if f:
            k = free.index(o)
            image += struct.pack("=iii", free[k - 1] if k else 0,
                                 free[k + 1] if k + 1 < len(free) else 0, sizes[i])
    return bytes(image)


def seed(name, header, ops, image):
    with open(os.path.join("corpus", "memmap", name), "wb") as f:
        f.write(bytes([header, ops]) + image)


os.makedirs(os.path.join("corpus", "memmap"), exist_ok=True)
seed("new", 0, 1, map_image(0, [(0, True)]))
seed("abc", 0, 7, map_image(0, [(40, False), (40, True), (40, False), (0, True)]))
seed("header24", 24, 3, map_image(24, [(20, False), (64, False), (24, True), (100, False),
                                       (0, True)]))
seed("full", 8, 5, map_image(8, [(4000, False), (0, False)]))
damaged = bytearray(map_image(0, [(40, False), (40, True), (40, False), (0, True)]))
struct.pack_into("=i", damaged, 96 + 12, 96)  # a free-list cycle
seed("cycle", 0, 9, bytes(damaged))
seed("not_a_map", 0, 0, b"not a map\n")
