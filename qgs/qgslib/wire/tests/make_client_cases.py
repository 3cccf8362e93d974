#!/usr/bin/env python3
"""Writes client_cases.h: the bodies of client protocol records as gswire/client.py (an
independent writer of the layouts) lays them out, for client_wire_test to read and to
compare its own writers with. The values are the ones the test builds (kept the same on
both sides by hand; the fuzz seeds are made of them too). Usage: make_client_cases.py OUT."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "qgsd", "tests"))
from gswire import client as c  # noqa: E402

ATTRS = c.Attrs(1, 40, 2, 5, 2, 1, 1, 3, 30, 10, b"grp", b"src")
HEAD = c.Head(7, c.Token(0x1234, 9), c.Provider(3, 2), 2, 45)
PROVIDERS = [c.Provider(1, 5), c.Provider(2, 6)]
GOODBYE = c.TokenOnly(9).encode()
PROPOSAL_FIELDS = {
    c.F_TOKEN: c.Token(5, 7), c.F_LOWEST: (10, 4), c.F_PHASE: (2, 1), c.F_PROPOSER: c.Provider(3, 2),
    c.F_CHANGED: 0x21, c.F_CURRENT: [c.Provider(1, 2)], c.F_CHANGING: PROVIDERS, c.F_LEAVE: [(1, 7), (8, 0)],
    c.F_EXPEL: (1, b"flag"), c.F_CUR_STATE: b"abc", c.F_PROP_STATE: b"", c.F_SRC_STATE: b"source",
    c.F_MESSAGE: b"hi", c.F_ATTRS: ATTRS}
SUBSCRIPTION_FIELDS = {
    c.F_CUR_STATE: b"abcde", c.F_CURRENT: PROVIDERS, c.F_CHANGING: [c.Provider(2, 6)], c.F_SPECIAL: (3, 7),
    c.F_LEAVE: [(1, 0)], c.F_CUR_ALIAS: (2, 2, 4, bytes([10, 0, 0, 1, 10, 0, 0, 2])),
    c.F_CHG_ALIAS: (4, 1, 4, bytes([10, 0, 0, 3]))}

cases = {
    "kJoin": c.Join(5, ATTRS, 4, b"me"),
    "kJoinFullNames": c.Join(-1, c.Attrs(0, 40, 10, 4, 1, 0, 3, 0, 0, 0, b"g" * 32, b""), -2, b"n" * 32),
    "kInitNoScript": c.Init(1000, c.Responsiveness(1, 10, 5, 0), 10, 1001, 1002, 2, b"", b"/tmp"),
    "kInitScript": c.Init(77, c.Responsiveness(0, 0, 0, 9), 3, 0, 5, 0, b"/usr/bin/deact\0", b"/var/ha"),
    "kState": c.StateChange(HEAD, b"abc"),
    "kStateEmpty": c.StateChange(HEAD, b""),
    "kMessage": c.Message(HEAD, b"hello"),
    "kMessageEmpty": c.Message(HEAD, b""),
    "kLeave": c.Leave(HEAD, 42),
    "kExpelNoFlag": c.Expel(HEAD, 1, PROVIDERS, b""),
    "kExpelFlag": c.Expel(HEAD, 0, PROVIDERS[:1], b"deact-flag"),
    "kSubscribe": c.Subscribe(3, 14, b"HostMembership"),
    "kUnsubscribe": c.TokenOnly(3),
    "kVoteEmpty": c.Vote(7, c.Token(0x1234, 9), c.Provider(3, 2), 1, 3),
    "kVote": c.Vote(7, c.Token(0x1234, 9), c.Provider(3, 2), 2, 0, b"x", b"yy"),
    "kAnswer": c.Answer(1, c.Token(11, 2)),
    "kChangeAttributes": c.ChangeAttributes(HEAD, 1, c.Attrs(1, 40, 4, 1, 2, 1, 1, 0, 30, 0)),
    "kGoodbye": c.TokenOnly(9),
    "kCheck": c.Check(c.Responsiveness(1, 10, 5, 0), c.Token(12, 3)),
    "kDelayedError": c.DelayedError(9, 1, 26, GOODBYE),
    "kProposalHead": c.ProposalHead(3, 2, 5, 0x11, 30, 0, 0x2FFF),
    "kProposal": c.Proposal(c.ProposalHead(4, 2, 4, 1, 30, 0, 0x40), c.Fields(dict(PROPOSAL_FIELDS))),
    "kAnnouncement": c.Announcement(4, 128, PROVIDERS),
    "kSubscription": c.Subscription(3, 0x4F, c.Fields(dict(SUBSCRIPTION_FIELDS))),
    "kDissolved": c.Subscription(5, 128),
    "kFfdc": c.Ffdc(b"F" * 42),
    "kNodeLimits": c.NodeLimits(3, (2048, 256, 32)),
    "kAdapterNames": c.AdapterPackage(3, 2, 3, 3, 1, 0, 7, [b"net_0", b"n" * 47], [b"ip", b"t" * 15]),
    "kAdapterEntries": c.AdapterPackage(3, 2, 3, 3, 2, 2, 7, entries=[
        c.Adapter(0x0100000a, 2, 1, 2, b"eth0", 0, 1), c.Adapter(0x0200000a, -1, 0, 1, b"i" * 15, 1, 0)]),
    "kAttrs": ATTRS,
}


def main():
    lines = ["// Written by make_client_cases.py from gswire/client.py; do not edit.", "#include <stdint.h>",
             "#include <vector>", "namespace clientcases {"]
    for name, record in cases.items():
        raw = record.encode()
        lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
    lines.append("} // namespace clientcases")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
