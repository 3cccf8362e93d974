#!/usr/bin/env python3
"""Writes notice_cases.h: the notifications a client connection builds itself, framed as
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
    # A state change (protocol type 5) refused with code 12, carrying its 40-byte request.
    "kDelayedError": client.frame(client.N_DELAYED_ERROR, client.DelayedError(0, 5, 12, request).encode()),
}
lines = ["// Written by make_notice_cases.py from gswire/client.py; do not edit.",
         "#include <stdint.h>", "#include <vector>", "namespace noticecases {"]
for name, raw in cases.items():
    lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
lines.append(f"const std::vector<uint8_t> kRequest = {{" + ", ".join(f"0x{b:02x}" for b in request) + "};")
lines.append("} // namespace noticecases")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
