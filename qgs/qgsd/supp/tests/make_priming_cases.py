#!/usr/bin/env python3
"""Writes priming_cases.h: the leader's group information as gswire/supp.py (an
independent writer of the layouts) lays it out, for group_priming_test. The scenario is
the test's: this daemon node 1, group g1 led by node 2, a joiner 1.5 of this daemon
(serial 1, client level 3, daemon level 10). Usage: make_priming_cases.py OUT."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import supp  # noqa: E402

G1 = supp.Attributes(b"g1", None, (1, 84, 2, 1, 2, 1, 1, 3, 30, 0))
JOINER = supp.Id(1, 5, 1, 3, 10)
IDS = (supp.Id(3, 1, 1, 2, 10), supp.Id(2, 4, 1, 2, 10), supp.Id(5, 6, 1, 2, 10))


def head(type_, node=2, proposer=supp.Id(0, 0), sequence=12, level=34):
    return supp.Header(0, type_, 1, node, sequence, level, proposer)


def prime(ids=IDS, state=b"hello", attributes=G1, **kw):
    return supp.GroupInfo(head(supp.PRIME_GROUP_INFO, **kw), 0, attributes, ids, state).encode()


cases = {
    "kPrimeThree": prime(),
    "kPrimeNone": prime(ids=(), state=b"abc"),
    "kPrimeNoAttributes": prime(attributes=None),
    # A former incarnation's provider of this node among the leader's.
    "kPrimeNamesThisNode": prime(ids=(IDS[0], supp.Id(1, 9, 1, 2, 10))),
    "kPrimeFarNode": prime(ids=(IDS[0], supp.Id(5000, 1, 1, 2, 10))),
    "kPrimeFromNode3": prime(node=3),
    # The refusal of this daemon's joiner 1.5 (its request's token 1/1) with a reason.
    "kRefusedBadAttributes": supp.GroupInfo(head(supp.JOIN_REFUSAL, proposer=JOINER, sequence=1, level=1), 2, G1,
                                            IDS[:2], b"st").encode(),
}
lines = ["// Written by make_priming_cases.py from gswire/supp.py; do not edit.", "#include <stdint.h>",
         "#include <vector>", "namespace primingcases {"]
for name, raw in cases.items():
    lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
lines.append("} // namespace primingcases")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
