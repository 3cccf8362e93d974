#!/usr/bin/env python3
"""Writes the seeds of client_wire_fuzz: every record of client_wire_test's cases
(tests/make_client_cases.py, written by gswire/client.py) framed as the message it is,
with a short protocol notification and a delayed error carrying an expel besides. Each
seed is a side byte (0 a request, 1 a notification) and one whole message. Run from
anywhere; writes corpus/client_wire/ beside this script."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
import make_client_cases as m  # noqa: E402
from make_client_cases import c  # noqa: E402

REQUEST, NOTIFICATION = 0, 1
# Each case's side and message type; the bare attributes are no message.
kinds = {
    "kJoin": (REQUEST, c.JOIN), "kJoinFullNames": (REQUEST, c.JOIN), "kInitNoScript": (REQUEST, c.INIT),
    "kInitScript": (REQUEST, c.INIT), "kState": (REQUEST, c.CHANGE_STATE), "kStateEmpty": (REQUEST, c.CHANGE_STATE),
    "kMessage": (REQUEST, c.PROVIDER_MSG), "kMessageEmpty": (REQUEST, c.PROVIDER_MSG), "kLeave": (REQUEST, c.LEAVE),
    "kExpelNoFlag": (REQUEST, c.EXPEL), "kExpelFlag": (REQUEST, c.EXPEL), "kSubscribe": (REQUEST, c.SUBSCRIBE),
    "kUnsubscribe": (REQUEST, c.UNSUBSCRIBE), "kVoteEmpty": (REQUEST, c.VOTE), "kVote": (REQUEST, c.VOTE),
    "kAnswer": (REQUEST, c.RESPONSIVENESS), "kChangeAttributes": (REQUEST, c.CHANGE_ATTRIBUTES),
    "kGoodbye": (REQUEST, c.GOODBYE), "kCheck": (NOTIFICATION, c.N_RESPONSIVENESS),
    "kDelayedError": (NOTIFICATION, c.N_DELAYED_ERROR), "kProposalHead": (NOTIFICATION, c.N_PHASE),
    "kProposal": (NOTIFICATION, c.N_APPROVED), "kAnnouncement": (NOTIFICATION, c.N_ANNOUNCEMENT),
    "kSubscription": (NOTIFICATION, c.N_SUBSCRIPTION), "kDissolved": (NOTIFICATION, c.N_SUBSCRIPTION),
    "kFfdc": (NOTIFICATION, c.N_FFDC), "kNodeLimits": (NOTIFICATION, c.N_NODENUM),
    "kAdapterNames": (NOTIFICATION, c.N_ADAPTERS), "kAdapterEntries": (NOTIFICATION, c.N_ADAPTERS),
}
seeds = [(side, t, m.cases[name].encode()) for name, (side, t) in kinds.items()]
seeds += [
    (NOTIFICATION, c.N_DELAYED_ERROR, c.DelayedError(7, 4, 3, m.cases["kExpelFlag"].encode()).encode()),
    (NOTIFICATION, c.N_PHASE, c.Proposal(c.ProposalHead(3, 2, 1, 0, 30, 0, 0x2FFF), c.Fields({
        c.F_TOKEN: c.Token(5, 7), c.F_PHASE: (2, 1), c.F_PROPOSER: c.Provider(3, 2),
        c.F_CHANGING: [c.Provider(4, 3)]})).encode()),
]

out = os.path.join(here, "corpus", "client_wire")
os.makedirs(out, exist_ok=True)
for f in os.listdir(out):
    os.remove(os.path.join(out, f))
for i, (side, msg_type, body) in enumerate(seeds):
    with open(os.path.join(out, f"seed-{i:02d}"), "wb") as f:
        f.write(bytes([side]) + c.frame(msg_type, body))
