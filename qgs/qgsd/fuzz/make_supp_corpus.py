#!/usr/bin/env python3
"""Writes the seeds of supp_input_fuzz from gswire's encoding of the daemon group
messages: a header alone, a join request, the first-phase and one-phase broadcasts of a
1- and a 3-joiner join with and without source state, an N-phase and an approved
broadcast with a time-out block, a vote, a join refusal, attributes and a provider id;
an attribute change request and its one-phase broadcast, a responsiveness request and
its broadcast, a failure block of three members and a failing-provider request of two,
failure broadcasts, and expel requests and blocks with and without a flag; old-layout
messages; and received messages of every type for the target's group, at its leader
and off it; each broadcast section at its place for the section readers; each request
at the leader from its sender, and from another node; the steps of each kind of
protocol in a row off the leader.
The first byte of each seed selects the reader (supp_input_fuzz.cpp's table). Run from
anywhere; writes corpus/supp_input/ beside this script."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from gswire import supp  # noqa: E402

HEADER, JOIN, BCAST, VOTE, REFUSAL, ATTRIBUTES, PROVIDER_ID, CHANGE_ATTR, ANNOUNCEMENT, FAILURE_BLOCK, \
    FAILURE_REQUEST, EXPEL_REQUEST, EXPEL_BLOCK, NODE_TABLE, MESSAGE, BCAST_SECTION, LEADER_REQUEST, \
    BCAST_SEQUENCE = range(18)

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

seeds.append((VOTE, supp.Vote(header(supp.VOTE, 0), 2, 3, 1, state=b"hello",
                               failures=((-3, supp.Id(4, 2, 1, 2, 10)),)).encode()))
seeds.append((VOTE, supp.dummy_vote(header(supp.VOTE, 0))))
seeds.append((REFUSAL, supp.GroupInfo(header(supp.JOIN_REFUSAL), 2, supp.Attributes(b"g1"),
                                      (supp.Id(2, 1), supp.Id(3, 1))).encode()))
seeds.append((REFUSAL, supp.GroupInfo(header(supp.PRIME_GROUP_INFO), 0, None, (), b"abcd").encode()))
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

seeds.append((CHANGE_ATTR, supp.change_attr_request(supp.Header(1, supp.CHANGE_ATTR_REQUEST, 11, 3, 7, 9, proposer),
                                                    2, 30, supp.Attributes(b"g1"))))
seeds.append((BCAST, supp.Bcast(header(supp.ONE_PHASE, 11), summary=1, state=0x10010,
                                new_attributes=supp.Attributes(b"g1", b"src")).encode()))
seeds.append((ANNOUNCEMENT, supp.announcement_request(supp.Header(1, supp.ANNOUNCEMENT_REQUEST, 0, 3, 7, 9, proposer),
                                                      1)))
seeds.append((BCAST, supp.Bcast(header(supp.ONE_PHASE, 0), summary=128, state=0x10010,
                                announced=(proposer,)).encode()))
# The old layout: 6-byte ids, 52-byte attributes.
old = supp.Header(1, supp.JOIN_REQUEST, 1, 3, 7, 9, supp.Id(3, 1, 7), supp.OLD_LEVEL)
seeds.append((JOIN, supp.join_request(old, supp.Attributes(b"g1"))))
seeds.append((BCAST, supp.Bcast(old._replace(type=supp.FIRST_PHASE, mg_info=48), phases=2,
                                attributes=supp.Attributes(b"g1"), current=(supp.Id(2, 1, 3),),
                                changing=(supp.Id(3, 1, 7),), current_state=b"abc").encode()))
# A leave broadcast of one member.
seeds.append((BCAST, supp.Bcast(header(supp.ONE_PHASE, 3), summary=1, state=0x10010,
                                leaves=(supp.Failure(1, supp.Id(0, 0), 5),)).encode()))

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

# Received messages on the fuzz target's group "fz1" (nodes 1 to 3, providers 1.1, 2.1
# and 2.2, token 1/1): the first byte bit 0 for this daemon (node 1) leading, bit 1 for a
# copy through the future queue. Each request at the leader and off it, each answer and
# broadcast off the leader and at it.
LEAD, FUTURE = 1, 2
peer = supp.Id(2, 1, 1, 3, 10)
TO_GL, BCAST2 = supp.TO_GL, supp.IS_BCAST | supp.BCAST_TYPE2


def on_group(kind, request=None, mg=TO_GL, level=1):
    return supp.Header(mg, kind, supp.REQUEST_OF.get(kind, 0) if request is None else request, 2, 1, level, peer)


fz1 = supp.Attributes(b"fz1", None, (1, 84, 1, 3, 2, 1, 1, 0, 5, 0))
requests = [
    supp.join_request(on_group(supp.JOIN_REQUEST)._replace(proposer=supp.Id(3, 1, 1, 3, 10)), fz1),
    supp.leave_request(on_group(supp.LEAVE_REQUEST), 1, 0, 7),
    supp.ExpelRequest(on_group(supp.EXPEL_REQUEST), 1, 0, supp.Expel(1, (supp.Id(1, 1, 1, 3, 10),), b"go")).encode(),
    supp.failure_request(on_group(supp.FAILING_PROVIDER), (supp.Failure(16, supp.Id(2, 2, 1, 3, 10)),)),
    supp.state_request(on_group(supp.STATE_REQUEST), 2, 0, b"new state"),
    supp.state_request(on_group(supp.PBM_REQUEST), 1, 0, b"a message"),
    supp.state_request(on_group(supp.SOURCE_REFLECTION), 1, 0, b"src"),
    supp.prime_request(on_group(supp.PRIME_REQUEST)),
    supp.Vote(on_group(supp.VOTE), 2, 1, 1, failures=((2, supp.Id(2, 2, 1, 3, 10)),)).encode(),
    supp.dummy_vote(on_group(supp.VOTE)._replace(sequence=0xFFFF, level=0xFFFFFFFF)),
    supp.announcement_request(on_group(supp.ANNOUNCEMENT_REQUEST), 1),
    supp.change_attr_request(on_group(supp.CHANGE_ATTR_REQUEST), 1, 0, fz1),
    supp.join_request(on_group(supp.JOIN_REQUEST)._replace(version=supp.OLD_LEVEL, proposer=supp.Id(3, 1, 7)), fz1),
]
answers = [
    supp.GroupInfo(on_group(supp.JOIN_REFUSAL, mg=0), 2, fz1, (supp.Id(2, 1, 1, 3, 10),), b"s").encode(),
    supp.GroupInfo(on_group(supp.PRIME_GROUP_INFO, mg=supp.IS_BCAST | supp.BCAST_TYPE3), 0, fz1,
                   (supp.Id(1, 1, 1, 3, 10), supp.Id(2, 1, 1, 3, 10)), b"state").encode(),
    supp.Bcast(on_group(supp.FIRST_PHASE, 1, BCAST2), phases=2, state=0x510, attributes=fz1,
               current=(supp.Id(1, 1, 1, 3, 10), supp.Id(2, 1, 1, 3, 10), supp.Id(2, 2, 1, 3, 10)),
               changing=(supp.Id(3, 1, 1, 3, 10),), current_state=b"").encode(),
    supp.Bcast(on_group(supp.ONE_PHASE, 2, BCAST2), summary=1, state=0x10210,
               failures=(supp.Failure(16, supp.Id(2, 2, 1, 3, 10)),)).encode(),
    supp.Bcast(on_group(supp.ONE_PHASE, 4, BCAST2), summary=1, state=0x10210,
               expel=supp.Expel(0, (supp.Id(2, 2, 1, 3, 10),), b"")).encode(),
    supp.Bcast(on_group(supp.ONE_PHASE, 11, BCAST2), summary=1, state=0x10210, new_attributes=fz1).encode(),
    supp.Bcast(on_group(supp.N_PHASE, 5, BCAST2), phases=2, phase=2, state=0x510, proposed_state=b"x").encode(),
    supp.Bcast(on_group(supp.APPROVED, 5, BCAST2), phases=2, phase=2, summary=1, state=0x10210).encode(),
    supp.Bcast(on_group(supp.REJECTED, 5, BCAST2), phases=2, phase=2, summary=2, state=0x20210).encode(),
]
for raw in requests:
    seeds += [(MESSAGE, bytes([LEAD]) + raw), (MESSAGE, bytes([0]) + raw), (MESSAGE, bytes([LEAD | FUTURE]) + raw)]
for raw in answers:
    seeds += [(MESSAGE, bytes([0]) + raw), (MESSAGE, bytes([LEAD]) + raw)]
# Each request at the leader from node 2, which sent it, with and without a protocol
# running that waits for the nodes' votes; and from node 3, which did not.
RUNNING = 4
for raw in requests:
    seeds += [(LEADER_REQUEST, bytes([2]) + raw), (LEADER_REQUEST, bytes([2 | RUNNING]) + raw),
              (LEADER_REQUEST, bytes([3]) + raw)]
# What does not read as a message, and types that never travel.
dummy = supp.dummy_vote(on_group(supp.VOTE))
seeds += [(MESSAGE, bytes([LEAD]) + bytes(20)),
          (MESSAGE, bytes([LEAD]) + (dummy[:6] + struct.pack("<H", 90) + dummy[8:]).ljust(88, b"\0"))]
for t in (8, 19, 23, 200):
    raw = bytearray(supp.prime_request(on_group(supp.PRIME_REQUEST)))
    raw[4:6] = struct.pack("<H", t)
    seeds.append((MESSAGE, bytes([LEAD]) + bytes(raw)))

# Each section of the broadcasts above at its own place (index of its bit, old layout in
# bit 7, then its offset), and once 2 bytes off it.
for selector, body in list(seeds):
    if selector != BCAST or body[4] not in supp.BROADCASTS:
        continue
    old_layout = supp.Header.decode(body).old
    for bit, (start, _) in supp.Bcast.blocks(body).items():
        if start < 256:
            first = bit.bit_length() - 1 | (0x80 if old_layout else 0)
            seeds += [(BCAST_SECTION, bytes([first, start]) + body), (BCAST_SECTION, bytes([first, start + 2]) + body)]

# The leader's broadcasts in a row off the leader: each protocol's steps as the leader
# sends them, each a u16 length and the message.
def steps(*raws):
    return b"".join(struct.pack("<H", len(r)) + r for r in raws)


def step(kind, request, **fields):
    return supp.Bcast(on_group(kind, request, BCAST2), **fields).encode()


state_first = step(supp.FIRST_PHASE, 5, phases=2, state=0x310, proposed_state=b"new")
seeds += [
    (BCAST_SEQUENCE, steps(state_first, step(supp.N_PHASE, 5, phases=2, phase=2, state=0x310, proposed_state=b"x",
                                             announced=(supp.Id(2, 1, 1, 3, 10),)),
                           step(supp.APPROVED, 5, phases=2, phase=2, summary=1, state=0x10210))),
    (BCAST_SEQUENCE, steps(state_first, step(supp.REJECTED, 5, phases=2, summary=2, state=0x20210,
                                             proposed_state=b"y", failures=(supp.Failure(16, supp.Id(2, 2, 1, 3, 10)),)))),
    (BCAST_SEQUENCE, steps(step(supp.FIRST_PHASE, 1, phases=2, state=0x310, attributes=fz1,
                                current=(supp.Id(1, 1, 1, 3, 10), supp.Id(2, 1, 1, 3, 10), supp.Id(2, 2, 1, 3, 10)),
                                changing=(supp.Id(3, 1, 1, 3, 10),), current_state=b"s"),
                           step(supp.APPROVED, 1, phases=2, phase=2, summary=1, state=0x10210))),
    (BCAST_SEQUENCE, steps(step(supp.FIRST_PHASE, 2, phases=2, state=0x310,
                                failures=(supp.Failure(16, supp.Id(2, 2, 1, 3, 10)),)),
                           step(supp.N_PHASE, 2, phases=2, phase=2, state=0x310),
                           step(supp.REJECTED, 2, phases=2, phase=2, summary=2, state=0x20210))),
    (BCAST_SEQUENCE, steps(step(supp.ONE_PHASE, 6, state=0x10210, pbm=b"hello"), state_first, state_first)),
    (BCAST_SEQUENCE, steps(step(supp.FIRST_PHASE, 4, phases=2, state=0x310,
                                expel=supp.Expel(2, (supp.Id(2, 2, 1, 3, 10),), b"flag")),
                           step(supp.APPROVED, 4, phases=2, phase=2, summary=1, state=0x10210))),
    (BCAST_SEQUENCE, steps(step(supp.FIRST_PHASE, 0, phases=2, state=0x310, announced=(supp.Id(2, 1, 1, 3, 10),)),
                           step(supp.APPROVED, 0, phases=2, phase=2, summary=1, state=0x10210))),
]

# The leader leaves after a broadcast (a length word of 0xFFFF; 0xFFFE: node 2 comes
# back): this daemon takes over whatever the broadcast left it, a step whose state no step
# has (Submitted) and a join naming no joiner among them, and the group's next steps come
# to it as requests.
LEAVES, RETURNS = struct.pack("<H", 0xFFFF), struct.pack("<H", 0xFFFE)
join_first = step(supp.FIRST_PHASE, 1, phases=2, state=0x310, attributes=fz1,
                  current=(supp.Id(1, 1, 1, 3, 10), supp.Id(2, 1, 1, 3, 10), supp.Id(2, 2, 1, 3, 10)),
                  changing=(supp.Id(3, 1, 1, 3, 10),), current_state=b"s")
for first in (join_first, state_first,
              step(supp.FIRST_PHASE, 1, phases=2, state=0x2, attributes=fz1,
                   current=(supp.Id(1, 1, 1, 3, 10), supp.Id(2, 1, 1, 3, 10), supp.Id(2, 2, 1, 3, 10)),
                   changing=(supp.Id(3, 1, 1, 3, 10),), current_state=b"s"),
              step(supp.FIRST_PHASE, 1, phases=2, state=0x310, attributes=fz1,
                   current=(supp.Id(1, 1, 1, 3, 10), supp.Id(2, 1, 1, 3, 10), supp.Id(2, 2, 1, 3, 10)),
                   changing=(), current_state=b"s"),
              step(supp.N_PHASE, 5, phases=2, phase=2, state=0x0, proposed_state=b"x")):
    seeds += [(BCAST_SEQUENCE, steps(first) + LEAVES),
              (BCAST_SEQUENCE, steps(first) + LEAVES + RETURNS + LEAVES),
              (BCAST_SEQUENCE, steps(state_first, first) + LEAVES)]

for i, (selector, body) in enumerate(seeds):
    with open(os.path.join(out, f"seed-{i:03d}"), "wb") as f:
        f.write(bytes([selector]) + body)
print(f"{len(seeds)} seeds in {out}")
