#!/usr/bin/env python3
"""Writes notice_cases.h: the notifications a client connection builds itself, the
protocols' notices and the adapter packages, framed as
gswire/client.py (an independent writer of the client layouts) frames them, for
supp_notice_test to compare the daemon's bytes with. Usage: make_notice_cases.py OUT."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import client  # noqa: E402

request = bytes(range(1, 41))
cases = {
    # Node 3's node number and limits.
    "kNodeLimits3": client.frame(client.N_NODENUM, client.NodeLimits(3).encode()),
    # A ping check every 30 s, 10 s to answer, a 4-byte counter, for protocol token (7, 9).
    "kCheck": client.frame(client.N_RESPONSIVENESS,
                           client.Check(client.Responsiveness(1, 30, 10, 4), client.Token(7, 9)).encode()),
    # A failure identifier of 43 characters.
    "kFfdc": client.frame(client.N_FFDC, client.Ffdc(b"A" * 20 + b"b" * 23).encode()),
    # A state change (protocol type 5) of token 4 refused with code 12, carrying its 40-byte
    # request.
    "kDelayedError": client.frame(client.N_DELAYED_ERROR, client.DelayedError(4, 5, 12, request).encode()),
}


def proposal(protocol_type, cached, **values):
    """An n-phase notice of a protocol with summary code 16, time limit 30 and token
    (7, 9), its provider token not yet written."""
    fields = {client.F_TOKEN: client.Token(7, 9)}
    fields.update({getattr(client, k): v for k, v in values.items()})
    head = client.ProposalHead(client.N_PHASE, 0, protocol_type, 16, 30, cached=cached)
    return client.frame(client.N_PHASE, client.Proposal(head, client.Fields(fields)).encode())


# The token alone, no changing providers, no leave information: for a state change; for
# an expel without its information (the client keeps the one it has); for an expel whose
# flag is "flag", deactivated in phase 1.
cases["kTokenOnly"] = proposal(5, 0x231E)
cases["kTokenOnlyExpel"] = proposal(4, 0x231E | 128)
cases["kExpelFlag"] = proposal(4, 0x231E, F_EXPEL=(1, b"flag"))
# The two packages of an empty adapter table, configuration 5, of a domain of 3 nodes.
cases["kAdapterNames"] = client.frame(client.N_ADAPTERS, client.AdapterPackage(0, 3, 0, 2, 1, 0, 5).encode())
cases["kAdapterEntries"] = client.frame(client.N_ADAPTERS, client.AdapterPackage(0, 3, 0, 2, 2, 0, 5).encode())
lines = ["// Written by make_notice_cases.py from gswire/client.py; do not edit.",
         "#include <stdint.h>", "#include <vector>", "namespace noticecases {"]
for name, raw in cases.items():
    lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
lines.append(f"const std::vector<uint8_t> kRequest = {{" + ", ".join(f"0x{b:02x}" for b in request) + "};")
lines.append("} // namespace noticecases")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
