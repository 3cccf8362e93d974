#!/usr/bin/env python3
"""Writes the seeds of supp_input_fuzz from gswire's encoding of the daemon group
messages: a header alone, a join request, the first-phase and one-phase broadcasts of a
1- and a 3-joiner join with and without source state, an N-phase and an approved
broadcast with a time-out block, a vote, a join refusal, attributes and a provider id;
an attribute change request and its one-phase broadcast, a responsiveness request and
its broadcast, a failure block of three members and a failing-provider request of two,
failure broadcasts, and expel requests and blocks with and without a flag.
The first byte of each seed selects the reader (supp_input_fuzz.cpp's table). Run from
anywhere; writes corpus/supp_input/ beside this script."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from gswire import supp  # noqa: E402

HEADER, JOIN, BCAST, VOTE, REFUSAL, ATTRIBUTES, PROVIDER_ID, CHANGE_ATTR, ANNOUNCEMENT, FAILURE_BLOCK, \
    FAILURE_REQUEST, EXPEL_REQUEST, EXPEL_BLOCK, NODE_TABLE = range(14)
CHANGE_ATTR_REQUEST, ANNOUNCEMENT_REQUEST = 22, 11
ATTR_CHANGE_REQUEST_TYPE, RESPONSIVENESS_REQUEST_TYPE = 11, 0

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
# Reason, code 0 and the daemon-form id per member; the request has no code.
failures = (supp.Failure(16, supp.Id(3, 1, 1, 2, 10)), supp.Failure(64, supp.Id(4, 2, 1, 2, 10)),
            supp.Failure(32, supp.Id(5, 1, 2, 2, 10)))
seeds.append((FAILURE_BLOCK, supp.failure_block(failures)))
seeds.append((FAILURE_REQUEST, supp.failure_request(supp.Header(1, supp.FAILING_PROVIDER, 2, 3, 7, 9, proposer),
                                                    failures[:2])))
for kind, phases in ((supp.ONE_PHASE, 1), (supp.FIRST_PHASE, 2)):
    seeds.append((BCAST, supp.Bcast(header(kind, 2), phases=phases, summary=1, state=0x10010,
                                    failures=failures).encode()))


def fixed_bcast(kind, request, length, contents, phases=1, summary=1, state=0x10010):
    """The 52-byte fixed part of a broadcast; the blocks follow."""
    return header(kind, request).encode(length) + struct.pack("<HHHHIiII", phases, 1, 0, 0, summary, 0, state,
                                                              contents)


seeds.append((CHANGE_ATTR, supp.Header(1, CHANGE_ATTR_REQUEST, ATTR_CHANGE_REQUEST_TYPE, 3, 7, 9, proposer)
              .encode(180) + supp.Attributes(b"g1").encode() + struct.pack("<HH", 2, 30)))
seeds.append((BCAST, fixed_bcast(supp.ONE_PHASE, ATTR_CHANGE_REQUEST_TYPE, 200, supp.HAS_CHANGE_ATTR) +
              supp.Attributes(b"g1", b"src").encode()))
seeds.append((ANNOUNCEMENT, supp.Header(1, ANNOUNCEMENT_REQUEST, RESPONSIVENESS_REQUEST_TYPE, 3, 7, 9, proposer)
              .encode(32) + struct.pack("<i", 1)))
seeds.append((BCAST, fixed_bcast(supp.ONE_PHASE, RESPONSIVENESS_REQUEST_TYPE, 64, supp.HAS_ANNOUNCEMENT, summary=128) +
              struct.pack("<i", 1) + proposer.encode()))


# Expel requests and blocks with and without a flag, and a one-phase expel broadcast.
for phases, deact, flag, n in ((1, 1, b"hello", 2), (1, 0, b"", 1), (2, 2, b"x" * 12, 3)):
    e = supp.Expel(deact, joiners(n), flag)
    seeds.append((EXPEL_REQUEST, supp.ExpelRequest(supp.Header(1, supp.EXPEL_REQUEST, 4, 3, 7, 9, proposer), phases, 30,
                                                   e).encode()))
    seeds.append((EXPEL_BLOCK, e.encode()))
seeds.append((BCAST, supp.Bcast(header(supp.ONE_PHASE, 4), summary=1, state=0x10010,
                                expel=supp.Expel(1, joiners(2), b"hello")).encode()))

# Operation sequences on a node table (supp_input_fuzz.cpp's opcodes; 0x80 on the
# failure and the look-up means "as leader" and "create").
ADD_NODE, ADD_PROVIDER, ADD_SUBSCRIBER, REMOVE_MEMBER, NODE_FAILED, START_VOTE, REGISTER_VOTE, UPDATE_VOTES, \
    MERGE, APART, FIND_ENTRY, SOURCE_GONE, FIND_MEMBER = range(13)


def ops(*steps):
    return b"".join(struct.pack("<BH", op, node) for op, node in steps)


seeds += [
    # members on three nodes, a vote, a node with members failing at the leader, its
    # members removed one by one
    (NODE_TABLE, ops((ADD_PROVIDER, 1), (ADD_PROVIDER, 2), (ADD_SUBSCRIBER, 2), (ADD_PROVIDER, 5), (START_VOTE, 0),
                     (REGISTER_VOTE, 1), (REGISTER_VOTE, 1), (NODE_FAILED | 0x80, 2), (REMOVE_MEMBER, 1),
                     (REMOVE_MEMBER, 2), (REGISTER_VOTE, 5), (REGISTER_VOTE, 2), (UPDATE_VOTES, 0))),
    # the last node owing a vote fails without members; a reinsertion
    (NODE_TABLE, ops((ADD_NODE, 1), (ADD_NODE, 7), (START_VOTE, 0), (REGISTER_VOTE, 1), (NODE_FAILED | 0x80, 7),
                     (REGISTER_VOTE, 7), (ADD_NODE, 7), (FIND_MEMBER, 7))),
    # newcomers kept apart, then merged; growth past the first array; refused node numbers
    (NODE_TABLE, ops((APART, 1), (ADD_NODE, 200), (ADD_PROVIDER, 300), (APART, 0), (ADD_NODE, 4095),
                     (MERGE, 0), (ADD_NODE, 4096), (ADD_PROVIDER, 65535), (FIND_ENTRY | 0x80, 60000),
                     (SOURCE_GONE, 300), (NODE_FAILED, 300), (REMOVE_MEMBER, 0))),
]

for i, (selector, body) in enumerate(seeds):
    with open(os.path.join(out, f"seed-{i:02d}"), "wb") as f:
        f.write(bytes([selector]) + body)
print(f"{len(seeds)} seeds in {out}")
