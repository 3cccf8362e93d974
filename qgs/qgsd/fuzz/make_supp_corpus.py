#!/usr/bin/env python3
"""Writes the seeds of supp_input_fuzz from gswire's encoding of the daemon group
messages: a header alone, a join request, the first-phase and one-phase broadcasts of a
1- and a 3-joiner join with and without source state, an N-phase and an approved
broadcast with a time-out block, a vote, a join refusal, attributes, a provider id, and
expel requests and blocks with and without a flag.
The first byte of each seed selects the reader (supp_input_fuzz.cpp's table). Run from
anywhere; writes corpus/supp_input/ beside this script."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from gswire import supp  # noqa: E402

HEADER, JOIN, BCAST, VOTE, REFUSAL, ATTRIBUTES, PROVIDER_ID, EXPEL_REQUEST, EXPEL_BLOCK = range(9)

out = os.path.join(here, "corpus", "supp_input")
os.makedirs(out, exist_ok=True)
for f in os.listdir(out):
    os.remove(os.path.join(out, f))

proposer = supp.Id(3, 1, 5, 2, 10)


def header(kind, request=1):
    return supp.Header(16 | 32, kind, request, 2, 7, 9, proposer)


def joiners(n):
    return tuple(supp.Id(3, i + 1, 1, 2, 10) for i in range(n))


seeds = [
    (HEADER, header(9, 0).encode(28)),
    (JOIN, supp.join_request(supp.Header(1, supp.JOIN_REQUEST, 1, 3, 7, 9, proposer), supp.Attributes(b"g1"))),
    (JOIN, supp.join_request(supp.Header(1, supp.JOIN_REQUEST, 1, 3, 7, 9, proposer),
                             supp.Attributes(b"target", b"source"))),
]
for kind, phases in ((supp.FIRST_PHASE, 2), (supp.ONE_PHASE, 1)):
    for n in (1, 3):
        for source in (None, b"src"):
            b = supp.Bcast(header(kind), phases=phases, time_limit=30, default_vote=1, state=0x410,
                           attributes=supp.Attributes(b"g1"), current=(supp.Id(2, 1, 1, 2, 10),),
                           changing=joiners(n), current_state=b"hello", source_state=source)
            seeds.append((BCAST, b.encode()))
for kind in (supp.N_PHASE, supp.APPROVED):
    b = supp.Bcast(header(kind), phases=2, phase=2, summary=16, announced=(supp.Id(4, 9, 2, 1, 10),))
    seeds.append((BCAST, b.encode()))

vote = header(supp.VOTE, 0).encode(76) + struct.pack("<IiiII", 2, 3, 1, 11, 1) + struct.pack("<I", 5) + \
    b"hello\0\0\0" + struct.pack("<i", -3) + supp.Id(4, 2, 1, 2, 10).encode() + bytes(4)
seeds.append((VOTE, vote))
refusal = header(supp.JOIN_REFUSAL).encode(216) + struct.pack("<ii", 2, 1) + supp.Attributes(b"g1").encode() + \
    struct.pack("<i", 2) + supp.Id(2, 1).encode() + supp.Id(3, 1).encode() + struct.pack("<I", 0) + bytes(8)
seeds.append((REFUSAL, refusal))
seeds.append((ATTRIBUTES, supp.Attributes(b"g1", b"src").encode()))
seeds.append((PROVIDER_ID, proposer.encode()))


def pad4(b):
    return b + bytes(-len(b) % 4)


# The expel request: header, {u16 phases, u16 phase, u16 time limit, u16 pad}, i32 reason
# (2), i32 count, u16 deactivate phase, u16 pad, u32 flag length, the ids, the flag padded.
# The expel block: u32 deactivate phase, u32 flag length, u32 count, the ids, the flag.
for phases, deact, flag, n in ((1, 1, b"hello", 2), (1, 0, b"", 1), (2, 2, b"x" * 12, 3)):
    ids = b"".join(j.encode() for j in joiners(n))
    body = struct.pack("<HHHHiiHHI", phases, 1, 30, 0, 2, n, deact, 0, len(flag)) + ids + pad4(flag)
    seeds.append((EXPEL_REQUEST, supp.Header(1, 2, 4, 3, 7, 9, proposer).encode(28 + len(body)) + body))
    seeds.append((EXPEL_BLOCK, struct.pack("<III", deact, len(flag), n) + ids + pad4(flag)))

for i, (selector, body) in enumerate(seeds):
    with open(os.path.join(out, f"seed-{i:02d}"), "wb") as f:
        f.write(bytes([selector]) + body)
print(f"{len(seeds)} seeds in {out}")
