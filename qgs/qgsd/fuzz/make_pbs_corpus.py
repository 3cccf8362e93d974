#!/usr/bin/env python3
"""Writes the seeds of pbs_input_fuzz from gswire's reading of the broadcast messages:
for the head reader one message of every type and mode, both byte orders, a NACK of each
reason and messages cut short or too long; for the acknowledgement steps the runs the
leader lives through (answered broadcasts, refusals, five unanswered ones, a node going
down and coming back, idle time, answers that name this daemon as their sender); for a
member's input path the runs it lives through (gaps, duplicates, wrap-around,
submissions, requests, a member going down, the leader back). Run from anywhere; writes
corpus/pbs_input/ beside this script."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from gswire import pb  # noqa: E402

out = os.path.join(here, "corpus", "pbs_input")
os.makedirs(out, exist_ok=True)
# The inputs the fuzzer found (found-*) stay.
for f in os.listdir(out):
    if f.startswith("seed-"):
        os.remove(os.path.join(out, f))

D, G = (1, 7), (5, 3)


def head(seq=1, lwm=0, flag=pb.LITTLE | pb.ACK_REQUIRED, kind=pb.MG_BCAST, mg=9, level=10, domain=D, group=G):
    return pb.Head(domain[0], domain[1], group[0], group[1], seq, lwm, flag, kind, mg, level)


seeds = []
# Selector 0: one message as received.
for kind in range(13):
    for mode in (pb.UNUSED, pb.NO_ACK, pb.ACK_REQUIRED, pb.NACKABLE):
        seeds.append(b"\x00" + head(flag=pb.LITTLE | mode, kind=kind).encode() + b"payload!")
seeds.append(b"\x00" + head(flag=pb.BIG | pb.ACK_REQUIRED).encode())
seeds.append(b"\x00" + head(flag=0x40 | pb.NO_ACK).encode())
refused = head().encode() + b"xyz"
for reason in range(11):
    seeds.append(b"\x00" + pb.nack_of(refused, reason))
seeds.append(b"\x00" + pb.nack_of(head(flag=pb.BIG | pb.ACK_REQUIRED).encode(), pb.NACK_REASONS.index("UnknownGroup")))
seeds.append(b"\x00" + pb.sequence_list(head(kind=pb.ARQ, flag=pb.LITTLE | pb.NO_ACK), [65534, 0, 1]))
seeds.append(b"\x00" + pb.ack_of(head(seq=pb.NIL)))
seeds.append(b"\x00" + head(level=11).encode())
seeds.append(b"\x00" + head().encode()[:15])
seeds.append(b"\x00" + head().encode() + bytes(pb.MAX_PAYLOAD + 1))


# Selector 1: steps (op node len bytes | op n | op f | op node).
def msg(node, data, ours=True):
    return bytes([1 if ours else 0, node, len(data)]) + data


def ack(node, seq):
    return msg(node, pb.ack_of(head(seq=seq)))


def nack(node, seq, reason):
    return msg(node, pb.nack_of(head(seq=seq).encode(), reason))


def bcast(flag, supplicant=False):
    return bytes([3, flag | (8 if supplicant else 0)])


def wait(n):
    return bytes([2, n])


def down(node):
    return bytes([4, node])


def undown(node):
    return bytes([5, node])


runs = [
    bcast(pb.ACK_REQUIRED) + wait(1) + ack(2, 1) + ack(3, 1) + ack(4, 1),
    bcast(pb.ACK_REQUIRED) + ack(2, 1) + ack(2, 1) + ack(3, 2) + ack(9, 1) + wait(6) + wait(60) + ack(3, 1) + ack(4, 1),
    bcast(pb.NACKABLE) + wait(1) + nack(2, 1, 0) + ack(3, 1),
    bcast(pb.ACK_REQUIRED) + nack(3, 1, 1) + nack(2, 1, 2) + down(4) + wait(1),
    b"".join(bcast(pb.NO_ACK) + wait(1) for _ in range(5)) + ack(2, 5) + ack(3, 5) + ack(4, 5),
    bcast(pb.NO_ACK) + wait(1) + bcast(pb.NO_ACK, True) + wait(1) + ack(2, 2) + wait(255) + wait(255) + ack(3, 2),
    bcast(pb.RESPONSE_REQUIRED) + down(2) + down(3) + down(4) + wait(1) + bcast(pb.ACK_REQUIRED) + bcast(pb.NO_ACK),
    bcast(pb.ACK_REQUIRED) + msg(2, pb.ack_of(head(seq=1, domain=(2, 2)))) + msg(3, head(seq=1, kind=pb.MG_MSG).encode()),
]
# A member down and back (or back without its down) while the idle leader's sync is
# armed; the leader's broadcast, cancel and NACKable broadcast, then acknowledgements far
# above its marks that name this daemon as their sender, and the rebroadcasts after them.
runs += [
    bcast(pb.NO_ACK) + wait(1) + down(2) + undown(2) + wait(255) + wait(255),
    bcast(pb.NO_ACK) + undown(3) + wait(255) + wait(255) + bcast(pb.NO_ACK) + wait(255) + wait(255),
    bcast(pb.ACK_REQUIRED) + bcast(0) + bcast(pb.NACKABLE, True) + ack(1, 40000) + ack(1, 20000) + ack(2, 30000)
    + wait(255) + wait(255),
]
for r in runs:
    seeds.append(b"\x01" + r)



# Selector 2: a member of group 6 led by node 2 (op 3 submits, op 4 takes a member down,
# op 5 brings a node back).
def bc(node, seq, lwm=0, mode=pb.NO_ACK, kind=pb.MG_BCAST):
    return msg(node, head(seq=seq, lwm=lwm, flag=pb.LITTLE | mode, kind=kind).encode() + b"data")


def req(node, kind, seq, held=()):
    return msg(node, pb.sequence_list(head(seq=seq, kind=kind, flag=pb.LITTLE | pb.NO_ACK), list(held)))


member_runs = [
    bc(2, 10, 9) + bc(2, 12, 9) + bc(2, 12, 9) + bc(2, 11, 9, pb.ACK_REQUIRED) + wait(11) + bc(2, 13, 12),
    bc(2, 65534, 65533) + bc(2, 1, 65533) + bc(2, 0, 65533) + bc(2, 1, 65533, pb.ACK_REQUIRED),
    bc(2, 5, 4) + bcast(0) + bc(2, 6, 4, pb.RESPONSE_REQUIRED) + bc(2, 6, 4, pb.RESPONSE_REQUIRED) + wait(201) + bc(2, 7, 6),
    bc(2, 5, 4) + bc(3, 6, 4) + bc(9, 6, 4) + bc(2, 6, 4, 7) + req(3, pb.GIME, 3) + req(3, pb.ARQ, 4, [6])
    + req(2, pb.SOLICIT_RECOVER, 5) + req(3, pb.PING, 5) + down(3) + wait(201),
    bc(2, 3, 2) + msg(2, head(seq=3, kind=pb.SUPP_MSG, flag=pb.LITTLE | pb.TYPE1).encode())
    + msg(2, head(seq=3, kind=pb.SUPP_MSG, flag=pb.LITTLE | pb.TYPE1).encode()) + req(2, pb.RECOVER, 3) + nack(2, 3, 2),
]
member_runs += [
    bc(2, 5, 4) + undown(2) + wait(201) + wait(201) + undown(3) + bc(2, 6, 4) + wait(201),
]
for r in member_runs:
    seeds.append(b"\x02" + r)

for i, s in enumerate(seeds):
    with open(os.path.join(out, "seed-%03d" % i), "wb") as f:
        f.write(s)
print("%d seeds in %s" % (len(seeds), out))
