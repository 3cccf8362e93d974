#!/usr/bin/env python3
"""Writes the seeds of mg_fuzz: the per-node table cases of the unit tests (appends
through either side, removals, lookups, walks, insert requests, a crashed node, a group
gone and back) at node numbers 0, 3, 4095, 4096 and 65535, node-id list cases
(incarnations replaced, delete types, extraction of 9, 2, 5) and received meta-group
messages (the unit tests' hostile counts and lengths). Run from anywhere;
writes corpus/mg_fuzz/ beside this script."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "mg_fuzz")
os.makedirs(out, exist_ok=True)
for f in os.listdir(out):
    os.remove(os.path.join(out, f))


def op(code, node, group=1):
    """Selector 0: one 4-byte table operation."""
    return struct.pack("<BHB", code, node, group)


def idop(code, node, value=0):
    """Selector 1: one 5-byte node-id list operation."""
    return struct.pack("<BHH", code, node, value)


seeds = []
for node in (0, 3, 4095, 4096, 65535):
    # Every table operation once at this node, in each group.
    for g in range(3):
        seeds.append(b"\x00" + b"".join(op(c, node, g) for c in range(14)))
    # Through the index, then the list; a duplicate refused; removal from either side.
    seeds.append(b"\x00" + op(0, node) + op(0, node) + op(1, node) + op(2, node) + op(3, node) + op(12, node))
    # Insert requests in two groups, then the node crashes twice.
    seeds.append(b"\x00" + op(7, node, 1) + op(7, node, 2) + op(9, node) + op(9, node) + op(13, node))
    # Presumed down (status 1 in the high bits), looked up both ways, walked and crashed.
    seeds.append(b"\x00" + op(0, node, 0) + op(10 | 1 << 4, node, 0) + op(4, node, 0) + op(5, node) + op(6, node))
    # The group goes with the node's entry and request in it.
    seeds.append(b"\x00" + op(0, node, 2) + op(7, node, 2) + op(11, node, 2) + op(4, node, 2))
# Groups 7 and 37 share a bucket: both entries of one node, walked.
seeds.append(b"\x00" + op(0, 5, 1) + op(0, 5, 2) + op(5, 5) + op(6, 5))
# Node-id lists: node 5 incarnations 2, 3, 1, absent; a listed absent one replaced by 7.
seeds.append(b"\x01" + idop(0, 5, 2) + idop(0, 5, 3) + idop(0, 5, 1) + idop(0, 5, 0xFFFF) + idop(5, 5))
seeds.append(b"\x01" + idop(0, 5, 0xFFFF) + idop(0, 5, 7) + idop(5, 5))
# Delete types both ways, extraction of 9, 2, 5, out-of-range numbers.
seeds.append(b"\x01" + idop(1, 8, 0) + idop(1, 8, 1) + idop(1, 9, 1) + idop(1, 9, 0) + idop(4, 0))
seeds.append(b"\x01" + idop(0, 9, 1) + idop(0, 2, 1) + idop(0, 5, 1) + idop(3, 0) + idop(3, 0) + idop(3, 0) + idop(3, 0))
seeds.append(b"\x01" + idop(0, 4095, 1) + idop(0, 4096, 1) + idop(0, 65535, 1) + idop(2, 4096) + idop(5, 65535))



def message(group, pbtype, mgtype, words, trim=0):
    """Selector 2: a received message, the 16-byte head then the payload's u16 words."""
    head = struct.pack("<HHHHHHBBBB", 1, 1, group, 2, 5, 0, 0x80 | 4, pbtype, mgtype, 0)
    body = b"".join(struct.pack("<H", w) for w in words)
    return b"\x02" + (head + body)[: len(head) + len(body) - trim]


# Insert phase 1 as built, in group 0 with incarnations, unsorted, counts that wrap to the
# bytes sent, node 4096, one byte short; deletes; group dumps with and without a NUL.
seeds.append(message(7, 2, 1, [2, 2, 3, 1, 4, 5]))
seeds.append(message(0, 2, 1, [2, 2, 3, 1, 4, 5, 7, 9]))
seeds.append(message(0, 2, 1, [0, 1, 1, 1]))
seeds.append(message(7, 2, 1, [2, 2, 3, 1, 5, 4]))
seeds.append(message(7, 2, 1, [32768, 0]))
seeds.append(message(7, 2, 1, [1, 1, 3, 4096]))
seeds.append(message(7, 2, 1, [2, 2, 3, 1, 4, 5], trim=1))
seeds.append(message(7, 2, 4, [1, 2, 2, 6]))
seeds.append(message(7, 2, 4, [1, 3, 2, 6]))
seeds.append(message(7, 2, 4, [65535, 1, 2]))
seeds.append(message(0, 2, 7, [83, 0, 1, 1, 0, 0, 1, 7, 2, 0x3167, 0, 0, 0, 0, 0, 0, 0, 0x0100, 5]))
seeds.append(message(0, 2, 7, [83, 0, 1, 1, 0, 0, 1, 7, 2] + [0x4141] * 8 + [0x0141, 5]))
seeds.append(message(0, 2, 7, [83, 0, 1, 1, 0, 0, 0]))
seeds.append(message(7, 4, 0, []))


def incoming(state, *messages):
    """Selector 3: the state byte, then (sender, message) pairs, each message its head
    (group, byte 13, byte 14) and u16 payload words."""
    out = b"\x03" + bytes([state])
    for sender, group, pbtype, mgtype, words in messages:
        head = struct.pack("<HHHHHHBBBB", 1, 1, group, 2, 5, 0, 0x80 | 4, pbtype, mgtype, 0)
        body = b"".join(struct.pack("<H", w) for w in words)
        out += struct.pack("<BH", sender, len(head) + len(body)) + head + body
    return out


# Every type at the leader and at a joiner, in each protocol state; the insert's flow
# (request, phase 1, commit, abort); hostile counts, node 4096 and more, commits with no
# phase open; group 0's messages; a held broadcast.
for state in range(6):
    for joiner in (0, 8):
        seeds.append(incoming(state | joiner, *[(2, 7, 2 if t in (1, 2, 3, 4) else 4, t, []) for t in range(12)]))
seeds.append(incoming(0, (3, 7, 4, 0, []), (4, 7, 4, 0, []), (3, 7, 4, 0, [])))
seeds.append(incoming(3, (4, 7, 4, 0, []), (5, 7, 4, 0, []), (9, 7, 4, 0, [])))
seeds.append(incoming(8, (1, 7, 2, 1, [2, 1, 1, 2, 3]), (1, 7, 2, 2, [])))
seeds.append(incoming(8, (1, 7, 2, 1, [1, 1, 1, 3]), (1, 7, 2, 3, [])))
seeds.append(incoming(8, (1, 7, 2, 1, [1, 1, 1, 5000]), (1, 7, 2, 1, [3, 1, 1, 3]), (1, 7, 2, 2, [])))
seeds.append(incoming(0, (1, 7, 2, 1, [2, 1, 1, 2, 3]), (1, 7, 2, 2, []), (1, 7, 2, 2, [])))
seeds.append(incoming(0x20 | 3, (4, 7, 4, 0, []), (2, 7, 3, 0, [1, 2, 3]), (2, 7, 5, 0, [])))
seeds.append(incoming(0, (2, 7, 2, 4, [1, 1, 2]), (2, 7, 4, 5, []), (2, 7, 4, 6, []), (2, 7, 200, 1, [])))
seeds.append(incoming(0x10, (2, 0, 2, 1, [2, 2, 3, 1, 4, 5, 7, 9]), (2, 0, 9, 77, [1])))
# Leaving: this daemon's leave broadcast by the leader then its delete-done (from the
# leader, from another node), a request from a member and from a non-member, a delete
# of the leader at a member in recovery and at a joiner, group 0 deleting a member.
seeds.append(incoming(0x40 | 8, (1, 7, 2, 4, [1, 1, 3]), (2, 7, 4, 6, []), (1, 7, 4, 6, [])))
seeds.append(incoming(0, (2, 7, 4, 5, []), (9, 7, 4, 5, []), (2, 7, 4, 5, [])))
seeds.append(incoming(0x80, (2, 7, 2, 4, [2, 1, 1])))
seeds.append(incoming(8, (1, 7, 2, 1, [1, 1, 1, 3]), (2, 7, 2, 4, [3, 1, 1])))
seeds.append(incoming(0x10, (5, 0, 2, 4, [5, 1, 2])))

for i, s in enumerate(seeds):
    with open(os.path.join(out, "seed-%03d" % i), "wb") as f:
        f.write(s)
