#!/usr/bin/env python3
"""Writes the seeds of ns_input_fuzz from gswire/ns.py: in each of the thirteen states
(and with an insert in progress), every name-server message and the name server's
meta-group messages as node 1 of domain 1.3 sends them, the phase that inserts this
daemon (node 2, incarnation 5) and its commit, a refused phase, deletes of node 3 and
of this node, what the checks drop (level 200, word 79, a short proclaim), and the
forming: grovels, proclaims that latch, outrank or are refused, my-leader-is; then the
group-id table's operations and requests with this daemon as the name server. Run from
anywhere; writes corpus/ns_input/ beside this script."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import mg, ns, pb  # noqa: E402

out = os.path.join(here, "corpus", "ns_input")
os.makedirs(out, exist_ok=True)
for f in os.listdir(out):
    os.remove(os.path.join(out, f))


def head(pb_type=pb.SUPP_MSG, domain=(1, 3), level=10, ack=pb.UNUSED):
    return pb.Head(domain[0], domain[1], 0, 1, 1, 0, pb.LITTLE | ack, pb_type, 0, level)


def step(sender, raw):
    return struct.pack("<BH", sender, len(raw)) + raw


def mgmsg(t, payload, domain=(1, 3), level=10):
    return mg.build(t, payload, head(pb.MG_BCAST, domain, level, pb.RESPONSE_REQUIRED))


messages = [
    ns.build(ns.grovel(1), head()),
    ns.build(ns.my_leader_is((1, 3), 1, 4), head()),
    ns.build(ns.proclaim((3, 1), 2, 3, "ffdc"), head(level=5)),
    ns.build(ns.proclaim((3, 1), 2, 3)[:40], head()),
    ns.build(ns.abort(), head(pb.SUPP_BCAST)),
    ns.build(ns.takeover_p1((3, 1), (3, 2)), head(pb.SUPP_BCAST)),
    ns.build(ns.takeover_commit(), head(pb.SUPP_BCAST, (3, 2))),
    ns.build(ns.die("why"), head(pb.SUPP_BCAST)),
    ns.build(ns.lookup("g1"), head()),
    ns.build(ns.lookup("g1", response=True, gl=1, gid=(7, 2), rc=1), head()),
    ns.build(ns.update("g1", (7, 2), 3), head()),
    ns.build(ns.delete("g1", (7, 2)), head()),
    ns.build(ns.dump([ns.Group((7, 2), 3, 1, b"g1")]), head()),
    ns.build(ns.dump_v1([mg.Record(7, 2, b"g1", 1, 3)], (3, 1)), head()),
    ns.build(ns.grovel(1), head(level=200)),
    ns.build(struct.pack("<I", 79) + bytes(8), head()),
    mgmsg(mg.TAKEOVER_P2, mg.delete_payload(3, [1])),
]
protocol = [
    [step(1, mgmsg(mg.INSERT_P1, mg.p1_payload([1], [2], [5]), level=8)),
     step(1, mgmsg(mg.INSERT_COMMIT, b""))],
    [step(1, mgmsg(mg.INSERT_P1, mg.p1_payload([1], [2], [4])))],
    [step(3, mgmsg(mg.INSERT_P1, mg.p1_payload([3, 2], [4], [1]), domain=(3, 1)))],
    [step(1, mgmsg(mg.INSERT_P1, mg.p1_payload([1, 2, 3], [4], [9])))],
    [step(1, mgmsg(mg.DELETE, mg.delete_payload(1, [3])))],
    [step(1, mgmsg(mg.DELETE, mg.delete_payload(1, [2, 3])))],
    [step(3, mgmsg(mg.DELETE, mg.delete_payload(3, [2])))],
    [step(1, mgmsg(mg.DELETE, mg.delete_payload(1, [2]), domain=(7, 1)))],
    [step(4, ns.build(ns.grovel(1), head()))],
    # the forming: grovels of nodes 2 and 3 (node 1 ascending or the name server), a
    # proclaim of a larger domain, of a lower node, one naming another node's domain or
    # claiming 4000 nodes, a grovel behind this daemon's level, a my-leader-is
    [step(2, ns.build(ns.grovel(5), head(domain=(0xFFFF, 0xFFFF)))),
     step(3, ns.build(ns.grovel(1), head(domain=(0xFFFF, 0xFFFF))))],
    [step(3, ns.build(ns.proclaim((3, 1), 9, 3), head(domain=(3, 1))))],
    [step(3, ns.build(ns.proclaim((3, 1), 9, 1), head(domain=(3, 1)))),
     step(2, ns.build(ns.proclaim((2, 7), 9, 1), head(domain=(2, 7))))],
    [step(3, ns.build(ns.proclaim((2, 1), 9, 1), head(domain=(3, 1)))),
     step(3, ns.build(ns.proclaim((3, 1), 9, 4000), head(domain=(3, 1))))],
    [step(3, ns.build(ns.grovel(2), head(domain=(0xFFFF, 0xFFFF), level=8)))],
    [step(3, ns.build(ns.my_leader_is((1, 3), 2, 9), head())),
     step(1, ns.build(ns.my_leader_is((1, 3), 4, 9), head()))],
]
n = 0
for state in range(13):
    for prot in (0, 1):
        first = bytes([state + 13 * prot])
        for steps in protocol:
            n += 1
            with open(os.path.join(out, f"seed{n:03d}"), "wb") as f:
                f.write(first + b"".join(steps))
        n += 1
        with open(os.path.join(out, f"seed{n:03d}"), "wb") as f:
            f.write(first + b"".join(step(1 if i % 2 else 3, m) for i, m in enumerate(messages)))


# The takeover: the candidate (59) taking dumps, whole, hostile and unwanted, from 2 and
# 3; the recovering states with a takeover (60 to 64) taking its phases from the pending
# name server 3 of domain 3.2 (directly, relayed by 2, listing this node), an abort and a
# commit; and dies of domain 1.3 from node 1 in kCertain, kKowtow and kGrovel.
good = ns.dump([ns.Group((7, 2), 5, 1, b"g1"), ns.Group((9, 1), 3, 0, b"g2")])
v1 = ns.dump_v1([mg.Record(11, 1, b"g3", 1, 4)], (3, 1))
dumps = [
    [step(2, ns.build(good, head())), step(3, ns.build(v1, head()))],
    [step(2, ns.build(good, head())), step(2, ns.build(ns.dump([ns.Group((12, 1), 1, 1, b"g9")]), head())),
     step(3, ns.build(ns.dump([]), head()))],
    [step(2, ns.build(ns.dump_raw(3, 8, [((7, 2), 5, 1, 44, 20), ((9, 1), 3, 0, 47, 8), ((12, 1), 1, 0, 47, 0)],
                                  b"g1\0g2\0"), head())),
     step(2, ns.build(good[:-1] + b"x", head())),
     step(2, ns.build(ns.dump_raw(1000, 8, [((7, 2), 5, 1, 20, 0)], b"g1\0".ljust(16, b"\0")), head())),
     step(3, ns.build(v1 + b"\0", head())),
     step(2, ns.build(good, head()))],
    [step(2, ns.build(good, head(domain=(3, 2)))), step(3, ns.build(ns.dump([]), head(level=1)))],
]
for d in dumps:
    n += 1
    with open(os.path.join(out, f"seed{n:03d}"), "wb") as f:
        f.write(bytes([7 + 13 * 4]) + b"".join(d))
takeover = [
    [step(3, ns.build(ns.takeover_p1((3, 2), (3, 2)), head(pb.SUPP_BCAST, (3, 2)))),
     step(3, ns.takeover_p2(3, [1], head(pb.MG_BCAST, (3, 2), ack=pb.RESPONSE_REQUIRED))),
     step(3, ns.build(ns.takeover_commit(), head(pb.SUPP_BCAST, (3, 2))))],
    [step(2, ns.build(ns.takeover_p1((3, 2), (3, 2)), head(pb.SUPP_BCAST, (3, 2)))),
     step(2, ns.takeover_p2(3, [1], head(pb.MG_BCAST, (3, 2), ack=pb.RESPONSE_REQUIRED)))],
    [step(3, ns.takeover_p2(3, [1, 2], head(pb.MG_BCAST, (3, 2), ack=pb.RESPONSE_REQUIRED)))],
    [step(3, ns.build(ns.takeover_p1((2, 5), (3, 2)), head(pb.SUPP_BCAST, (3, 2)))),
     step(3, ns.build(ns.abort(ns.TAKEOVER_P1), head(pb.SUPP_BCAST, (3, 2))))],
]
for state in range(8, 13):
    for t in takeover:
        n += 1
        with open(os.path.join(out, f"seed{n:03d}"), "wb") as f:
            f.write(bytes([state + 13 * 4]) + b"".join(t))
for state in (6, 9, 1):
    n += 1
    with open(os.path.join(out, f"seed{n:03d}"), "wb") as f:
        f.write(bytes([state]) + step(1, ns.build(ns.die("why"), head(pb.SUPP_BCAST), )) +
                step(1, ns.build(ns.die("again"), head(pb.SUPP_BCAST, level=4))))


# The group-id table (a state byte of 65 or more): this daemon is the name server, node 1.
def op(kind, name=0, node=2, num=1, inc=1, flags=0, seq=0):
    return struct.pack("<BBBHBBB", kind, name, node - 1, num, inc, flags, seq)


def msg(sender, payload):
    return bytes([5]) + step(sender, ns.build(payload, head()))


LOOKUP, UPDATE, DELETE, LOAD, NODE_DOWN, OWN_LOOKUP, OWN_REQUEST = 0, 1, 2, 3, 4, 6, 7
tables = [
    # a second provider waits for the leader's update
    [op(LOOKUP, 0, 2), op(LOOKUP, 0, 3), op(LOOKUP, 0, 4, flags=1), op(UPDATE, 0, 2, 1, 1, seq=5)],
    # the last node leaves while a subscriber and a provider wait: the next incarnation
    [op(LOOKUP, 0, 2), op(LOOKUP, 0, 3, flags=1), op(LOOKUP, 0, 4), op(DELETE, 0, 2, 1, 1), op(NODE_DOWN, 0, 4)],
    # dumps: a new record, a more recent incarnation, a conflict, the top number
    [op(LOAD, 0, 2, 3, 5, 2, 9), op(LOAD, 0, 3, 3, 3), op(LOAD, 1, 3, 3, 1), op(LOAD, 2, 4, 65520, 1, 6, 1),
     op(LOAD, 3, 4, 65521, 1, 4)],
    # this daemon's own lookups, updates and deletes
    [op(OWN_LOOKUP, 0), op(LOOKUP, 0, 3), op(OWN_REQUEST, 0, seq=4), op(OWN_LOOKUP, 1, flags=1),
     op(OWN_REQUEST, 0, flags=2)],
    # the requests as messages, a response to a name server, a name without its NUL
    [msg(2, ns.lookup("g1")), msg(3, ns.lookup("g1", ns.SUBSCRIBER)), msg(2, ns.update("g1", (1, 1), 3)),
     msg(3, ns.lookup("g1", response=True, gl=2, gid=(1, 1), rc=1)), msg(2, ns.delete("g1", (1, 1))),
     msg(3, ns.lookup("g2")[:20] + b"g2g2g2g2g2g2")],
]
for i, t in enumerate(tables):
    n += 1
    with open(os.path.join(out, f"seed{n:03d}"), "wb") as f:
        f.write(bytes([65 + i]) + b"".join(t))
print(f"{n} seeds in {out}")
