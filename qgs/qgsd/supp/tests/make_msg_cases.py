#!/usr/bin/env python3
"""Writes msg_cases.h: daemon group messages as gswire/supp.py (an independent writer of
the layouts) lays them out, for daemon_message_test to compare the message object's
create operations with and to read. The scenario is the test's: this daemon node 1,
group g1 (token 7/9, attributes as below), a proposer 1.5 (serial 1, client level 3,
daemon level 10). Usage: make_msg_cases.py OUT."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import supp  # noqa: E402

FIELDS = (1, 84, 2, 1, 2, 1, 1, 3, 30, 0)
G1 = supp.Attributes(b"g1", None, FIELDS)
ME = supp.Id(1, 5, 1, 3, 10)
DAEMON = supp.Id(0xFFFF, 0xFFFF, 0, 10, 10)  # the group's own provider, at the daemon's level
IDS = (supp.Id(3, 1, 1, 2, 10), supp.Id(2, 4, 1, 2, 10), supp.Id(5, 6, 1, 2, 10))


def head(type_, **kw):
    h = supp.Header(0, type_, supp.REQUEST_OF.get(type_, 0), 1, 7, 9, ME)
    return h._replace(**kw)


cases = {
    "kJoin": supp.join_request(head(supp.JOIN_REQUEST), G1),
    "kLeave": supp.leave_request(head(supp.LEAVE_REQUEST), 2, 30, 77),
    "kExpel": supp.ExpelRequest(head(supp.EXPEL_REQUEST), 1, 0, supp.Expel(1, IDS, b"hello")).encode(),
    "kFailure": supp.failure_request(head(supp.FAILING_PROVIDER), (supp.Failure(16, IDS[0]), supp.Failure(64, IDS[1]))),
    "kState": supp.state_request(head(supp.STATE_REQUEST), 2, 10, b"hello"),
    "kPBM": supp.state_request(head(supp.PBM_REQUEST), 1, 0, b"a message"),
    "kPrime": supp.prime_request(head(supp.PRIME_REQUEST)),
    "kVote": supp.Vote(head(supp.VOTE), 2, 1, 0, state=b"hello", failures=((3, IDS[0]), (3, IDS[1]))).encode(),
    "kDummyVote": supp.dummy_vote(head(supp.VOTE, sequence=65000, level=0xFEEDBEEF, proposer=DAEMON)),
    "kAnnouncement": supp.announcement_request(head(supp.ANNOUNCEMENT_REQUEST), 0),
    "kChangeAttr": supp.change_attr_request(head(supp.CHANGE_ATTR_REQUEST), 2, 30, G1),
    # Prime group information carries no token and no proposer.
    "kPrimeInfo": supp.GroupInfo(head(supp.PRIME_GROUP_INFO, sequence=0, level=0, proposer=supp.Id(0, 0)), 0, G1,
                                 IDS[:2], b"abcd").encode(),
    "kPrimeInfoNoAttributes": supp.GroupInfo(head(supp.PRIME_GROUP_INFO, sequence=0, level=0, proposer=supp.Id(0, 0)),
                                             0, None, IDS[:2], b"abcd").encode(),
    # The refusal of joiner 3.1 (token 7/9) by the error "not supported".
    "kRefusal": supp.GroupInfo(head(supp.JOIN_REFUSAL, proposer=IDS[0]), 11, G1, IDS[:2], b"abcd").encode(),
    "kBcast": supp.Bcast(head(supp.ONE_PHASE, request=5), summary=1, state=0x10210, proposed_state=b"abc",
                         pbm=b"abcdef").encode(),
    # Old layout: a level-1 join of node 3's instance 1, serial 7 (a level-2 client) and
    # serial 6 (level 1); level 0 is read as 1.
    "kOldJoin7": supp.join_request(head(supp.JOIN_REQUEST, node=3, version=1, proposer=supp.Id(3, 1, 7)), G1),
    "kOldJoin6": supp.join_request(head(supp.JOIN_REQUEST, node=3, version=1, proposer=supp.Id(3, 1, 6)), G1),
    "kZeroJoin": supp.join_request(head(supp.JOIN_REQUEST, node=3, version=0, proposer=supp.Id(3, 1, 7)), G1),
    # An old-layout broadcast: 6-byte ids.
    "kOldBcast": supp.Bcast(head(supp.FIRST_PHASE, node=3, version=1, request=1, mg_info=48), phases=2,
                            state=0x510, attributes=G1, current=(supp.Id(2, 1, 3),), changing=(supp.Id(3, 1, 7),),
                            current_state=b"abc").encode(),
}
assert len(cases["kJoin"]) == 176 and len(cases["kExpel"]) == 112 and len(cases["kVote"]) == 88
assert len(cases["kDummyVote"]) == 52 and len(cases["kPrimeInfo"]) == 220 and len(cases["kBcast"]) == 76
lines = ["// Written by make_msg_cases.py from gswire/supp.py; do not edit.", "#include <stdint.h>",
         "#include <vector>", "namespace msgcases {"]
for name, raw in cases.items():
    lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
lines.append("} // namespace msgcases")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
