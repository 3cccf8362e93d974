#!/usr/bin/env python3
"""Writes the seeds of gr_sv_notice_fuzz: daemon streams of whole notifications, as
gswire/client.py writes them, for the target's provider (token 0, in group g1) and its
subscriber to the adapter group (token 1), each whole and in pieces. Run from anywhere;
writes corpus/gr_sv_notice/ beside this script."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "qgsd", "tests"))
from gswire import client as c  # noqa: E402

P = c.Provider
approved_join = c.Proposal(c.ProposalHead(c.N_APPROVED, 0, 1, 1, 0, 0, 0), c.Fields({
    c.F_TOKEN: c.Token(3, 1), c.F_LOWEST: (10, 10), c.F_PROPOSER: P(1, 1), c.F_CHANGED: 32,
    c.F_CURRENT: [P(1, 1), P(1, 2)], c.F_CHANGING: [P(1, 1)]}))
nphase_state = c.Proposal(c.ProposalHead(c.N_PHASE, 0, 5, 0, 30, 0, 0x10), c.Fields({
    c.F_TOKEN: c.Token(4, 1), c.F_PHASE: (2, 1), c.F_PROPOSER: P(1, 2), c.F_CHANGED: 4,
    c.F_LEAVE: [(1, 7)], c.F_EXPEL: (1, b"flag"), c.F_CUR_STATE: b"old", c.F_PROP_STATE: b"abc",
    c.F_SRC_STATE: b"src", c.F_MESSAGE: b"hello",
    c.F_ATTRS: c.Attrs(1, 40, 10, 0, 2, 1, 1, 0, 10, 10, b"", b"")}))
rejected = c.Proposal(c.ProposalHead(c.N_REJECTED, 0, 4, 2, 0, 0, 0x30), c.Fields({c.F_PROPOSER: P(1, 2)}))
subscription = c.Subscription(1, 64 | 8 | 1, c.Fields({
    c.F_CUR_STATE: b"abc", c.F_CURRENT: [P(1, 1), P(1, 2)], c.F_SPECIAL: (3, 7), c.F_LEAVE: [(1, 0)],
    c.F_CUR_ALIAS: (2, 2, 8, bytes(range(16))), c.F_CHG_ALIAS: (4, 1, 4, b"\x0a\0\0\x01")}))
join_request = c.Join(0, c.Attrs(1, 40, 10, 0, 2, 1, 1, 0, 10, 0, b"g1", b""), 0, b"me").encode()
streams = {
    "setup": [(c.N_NODENUM, c.NodeLimits(3).encode()), (c.N_FFDC, c.Ffdc(b"x" * 43).encode())],
    "adapters": [(c.N_ADAPTERS, c.AdapterPackage(2, 2, 2, 2, 1, 0, 1, [b"net0"], [b"ip"]).encode()),
                 (c.N_ADAPTERS, c.AdapterPackage(2, 2, 2, 2, 2, 2, 1, entries=[
                     c.Adapter(0x0a000002, 2, 1, 1, b"eth0", 0, 0), c.Adapter(0x0a000001, 1, 1, 1, b"eth0", 0, 0)]).encode())],
    "protocol": [(c.N_APPROVED, approved_join.encode()), (c.N_PHASE, nphase_state.encode()),
                 (c.N_REJECTED, rejected.encode()),
                 (c.N_ANNOUNCEMENT, c.Announcement(0, 128, [P(1, 2)]).encode())],
    "subscription": [(c.N_SUBSCRIPTION, subscription.encode()), (c.N_SUBSCRIPTION, c.Subscription(1, 128).encode())],
    "delayed": [(c.N_DELAYED_ERROR, c.DelayedError(0, 1, 15, join_request).encode()),
                (c.N_DELAYED_ERROR, c.DelayedError(1, 10, 10, c.Subscribe(1, 15, b"g2").encode()).encode())],
    "check": [(c.N_RESPONSIVENESS, c.Check().encode()), (102, b"\x66\0\0\0")],
}
# Each stream whole (first byte 0), and in pieces (1: a non-blocking call after each,
# 3: a blocking one) of 1 byte, of 3, 1 and 7 bytes in turn, and of a header's 4.
out = os.path.join(here, "corpus", "gr_sv_notice")
os.makedirs(out, exist_ok=True)
PIECES = (b"\x01\x01", b"\x03\x03\x01\x07", b"\x01\x04")
for name, messages in streams.items():
    stream = b"".join(c.frame(t, b) for t, b in messages)
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"\x00" + stream)
    for how in (1, 3):
        for i, sizes in enumerate(PIECES):
            with open(os.path.join(out, f"{name}-pieces-{how}{i}"), "wb") as f:
                f.write(bytes([how]) + sizes + stream)
