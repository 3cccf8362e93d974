#!/usr/bin/env python3
"""Writes leader_cases.h: the requests other daemons send a group leader, as
gswire/supp.py (an independent writer of the layouts) lays them out, for
leader_requests_test. The scenario is the test's: this daemon node 1 leads group g1 of
nodes 1, 2 and 3 under token 12/34; node 2 holds provider 2.4 and node 3 provider 3.6
(serial 1, client level 4, daemon level 4). Usage: make_leader_cases.py OUT."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import supp  # noqa: E402

P24 = supp.Id(2, 4, 1, 4, 4)
P36 = supp.Id(3, 6, 1, 4, 4)
# Attributes of two phases, where the leader's group has one.
OTHER = supp.Attributes(b"g1", None, (1, 84, 2, 1, 2, 1, 1, 3, 30, 0))


def head(type_, node=2, proposer=P24, sequence=12, level=34, version=supp.LEVEL):
    return supp.Header(0, type_, supp.REQUEST_OF.get(type_, 0), node, sequence, level, proposer, version)


def patched(raw, at, value, fmt="<I"):
    b = bytearray(raw)
    struct.pack_into(fmt, b, at, value)
    return bytes(b)


def expel(flag=b"", targets=(P36,), phases=1, phase=1):
    return supp.ExpelRequest(head(supp.EXPEL_REQUEST), phases, 0, supp.Expel(phase, targets, flag)).encode()


def vote(**kw):
    return supp.Vote(head(supp.VOTE, proposer=supp.Id(0, 0)), 1, 1, 0, **kw).encode()


STATE = supp.state_request(head(supp.STATE_REQUEST), 2, 40, b"abc")
LEAVE = supp.leave_request(head(supp.LEAVE_REQUEST), 1, 0, 77)
CHANGE = supp.change_attr_request(head(supp.CHANGE_ATTR_REQUEST), 1, 0, OTHER)
cases = {
    "kState": STATE,
    "kStateOlder": supp.state_request(head(supp.STATE_REQUEST, sequence=11, level=33), 2, 40, b"abc"),
    "kPBM": supp.state_request(head(supp.PBM_REQUEST), 1, 7, b"hello"),
    "kJoinOther": supp.join_request(head(supp.JOIN_REQUEST, proposer=supp.Id(2, 9, 1, 4, 10)), OTHER),
    "kExpel": expel(),
    "kVoteNormal": vote(),
    "kVoteFailures": vote(failures=((-3, P24), (-5, supp.Id(2, 5, 1, 4, 4)))),
    "kVoteState": vote(state=b"hello"),
    # ---- what no daemon sends
    "kFailures1000In40": supp._message(head(supp.FAILING_PROVIDER), struct.pack("<i", 1000) + bytes(8), 40),
    "kFailuresCount2p31": patched(supp.failure_request(head(supp.FAILING_PROVIDER), (supp.Failure(16, P24),)), 28,
                                  1 << 31),
    "kFailureOnNode5000": supp.failure_request(head(supp.FAILING_PROVIDER), (supp.Failure(16, supp.Id(5000, 1)),)),
    "kExpelFlagPastEnd": patched(expel(b"hello"), 40, 200),
    "kExpelFlag4097": expel(b"x" * 4097),
    "kExpelFlagNul": expel(b"ab\0cd"),
    "kExpelOfNode5000": expel(targets=(supp.Id(5000, 1, 1, 4, 4),)),
    "kExpelNone": expel(targets=()),
    "kVoteFailureMinus9": vote(failures=((-9, P24),)),
    "kVoteFailuresCount2p31": patched(vote(failures=((-3, P24),)), 44, 1 << 31),
    "kJoinCutAt100": supp._message(head(supp.JOIN_REQUEST), OTHER.encode()[:72], 100),
    "kJoinOfNode3": supp.join_request(head(supp.JOIN_REQUEST, proposer=supp.Id(3, 9, 1, 4, 10)), OTHER),
    "kChangeCutAt100": patched(CHANGE[:100], 6, 100, "<H"),
    "kChangeOldLayout": patched(CHANGE, 2, supp.OLD_LEVEL, "<H"),
    "kLeaveCount2": patched(LEAVE, 36, 2),
    "kLeaveOfAnother": patched(LEAVE, 48, 6, "<H"),
    "kMerge": supp._message(head(supp.MERGE_REQUEST), b"", 28),
    "kSourceReflection": supp.state_request(head(supp.SOURCE_REFLECTION), 1, 0, b"src"),
    "kStateThreePhases": supp.state_request(head(supp.STATE_REQUEST), 3, 40, b"abc"),
    "kStateOfNode3": supp.state_request(head(supp.STATE_REQUEST, proposer=P36), 2, 40, b"abc"),
    "kStateFromNode4": supp.state_request(head(supp.STATE_REQUEST, node=4, proposer=supp.Id(4, 1, 1, 4, 4)), 2, 40,
                                          b"abc"),
}
lines = ["// Written by make_leader_cases.py from gswire/supp.py; do not edit.", "#include <stdint.h>",
         "#include <vector>", "namespace leadercases {"]
for name, raw in cases.items():
    lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
lines.append("} // namespace leadercases")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
