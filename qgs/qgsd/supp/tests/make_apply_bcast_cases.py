#!/usr/bin/env python3
"""Writes apply_bcast_cases.h: the leader's protocol broadcasts as gswire/supp.py (an
independent writer of the layouts) lays them out, for apply_bcasts_test. The scenario is
the test's: this daemon node 1, group g1 led by node 2, which holds provider 2.3; this
daemon's provider 1.5. Usage: make_apply_bcast_cases.py OUT."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import supp  # noqa: E402

G1 = supp.Attributes(b"g1", None, (1, 84, 2, 1, 2, 1, 1, 3, 30, 0))
REMOTE = supp.Id(2, 3, 1, 4, 10)
LOCAL = supp.Id(1, 5, 1, 4, 4)
JOINER = supp.Id(3, 1, 1, 2, 10)
# The leader's protocol state bits: executing past its broadcast, and continuing,
# approved or rejected; submitted, none of them.
CONTINUING, APPROVED, REJECTED = 0x310, 0x10210, 0x20210
SUBMITTED = 0x2


def bcast(type_=supp.FIRST_PHASE, request=5, node=2, proposer=REMOTE, sequence=7, level=9, phases=2, phase=1,
          state=CONTINUING, **sections):
    h = supp.Header(48, type_, request, node, sequence, level, proposer)
    return supp.Bcast(h, phases=phases, phase=phase, state=state, **sections).encode()


def cut(raw, length):
    """The first length bytes, mLength saying so."""
    return raw[:6] + struct.pack("<H", length) + raw[8:length]


further = dict(type_=supp.N_PHASE, phase=2)
cases = {
    "kOnePhaseState": bcast(supp.ONE_PHASE, phases=1, state=APPROVED, proposed_state=b"abc"),
    "kFirstPhaseState": bcast(proposed_state=b"abc"),
    "kApprovedState": bcast(supp.APPROVED, state=APPROVED, proposed_state=b"abc"),
    # States no step of the broadcast's type has.
    "kJoinSubmitted": bcast(request=1, proposer=JOINER, attributes=G1, current=(REMOTE, LOCAL), changing=(JOINER,),
                            state=SUBMITTED),
    "kFirstPhaseApproved": bcast(state=APPROVED, proposed_state=b"abc"),
    "kOnePhaseContinuing": bcast(supp.ONE_PHASE, phases=1, state=CONTINUING, proposed_state=b"abc"),
    "kFurtherSubmitted": bcast(**further, state=SUBMITTED),
    "kFurtherRejected": bcast(**further, state=REJECTED),
    "kApprovalRejected": bcast(supp.APPROVED, phase=2, state=APPROVED | REJECTED),
    "kRejectionContinuing": bcast(supp.REJECTED, phase=2, state=CONTINUING),
    # A join naming no joiner.
    "kJoinWithoutJoiner": bcast(request=1, proposer=REMOTE, attributes=G1, current=(REMOTE, LOCAL), changing=()),
    "kRejectedWithFailures": bcast(supp.REJECTED, state=REJECTED, proposed_state=b"xyz",
                                   failures=(supp.Failure(16, REMOTE),)),
    "kFromNode3": bcast(node=3, proposed_state=b"abc"),
    "kJoinCutAt100": cut(bcast(request=1, proposer=JOINER, attributes=G1, current=(REMOTE,), changing=(JOINER,),
                               current_state=b"st"), 52 + 100),
    "kFurtherMembership": bcast(**further, attributes=G1, current=(REMOTE,)),
    "kFurtherSourceState": bcast(**further, source_state=b"src"),
    "kFurtherExpel": bcast(**further, expel=supp.Expel(0, (REMOTE,))),
    "kFurtherLeave": bcast(**further, leaves=(supp.Failure(1, REMOTE),)),
    "kFurtherFailures": bcast(**further, failures=(supp.Failure(16, REMOTE),)),
    "kMergeRequest": bcast(request=9, proposed_state=b"abc"),
    "kCastOutRequest": bcast(request=7, proposed_state=b"abc"),
    "kSubscribeRequest": bcast(request=10, proposed_state=b"abc"),
    "kLocalProposerWithoutProposal": bcast(proposer=LOCAL, proposed_state=b"abc"),
    # A join whose membership primes a daemon new to the group.
    "kJoinPriming": bcast(request=1, proposer=JOINER, attributes=G1, current=(REMOTE, supp.Id(4, 2, 1, 4, 10)),
                          changing=(JOINER,), current_state=b"st"),
    # A join's first phase whose leader's bits say it completed already.
    "kJoinArrivedCompleted": bcast(request=1, proposer=JOINER, attributes=G1, current=(REMOTE, LOCAL),
                                   changing=(JOINER,), state=CONTINUING | 0x40000),
}
lines = ["// Written by make_apply_bcast_cases.py from gswire/supp.py; do not edit.", "#include <stdint.h>",
         "#include <vector>", "namespace applycases {"]
for name, raw in cases.items():
    lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
lines.append("} // namespace applycases")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
