#!/usr/bin/env python3
"""Writes provider_expel_cases.h: the leader's expel broadcasts as gswire/supp.py (an
independent writer of the layouts) lays them out, for provider_expel_test. The scenario
is the test's: this daemon node 1, group g1 led by node 2, which holds provider 2.3; this
daemon's provider 1.5 of client level 1, which this daemon's own expel request could not
name. Usage: make_provider_expel_cases.py OUT."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import supp  # noqa: E402

REMOTE = supp.Id(2, 3, 1, 4, 10)
BACK_LEVEL = supp.Id(1, 5, 2, 1, 10)
# The leader's protocol state bits: executing past its broadcast, continuing.
CONTINUING = 0x310
EXPEL_REQUEST_TYPE = 4


def first_phase(deact_phase, phases=2):
    h = supp.Header(48, supp.FIRST_PHASE, EXPEL_REQUEST_TYPE, 2, 7, 9, REMOTE)
    return supp.Bcast(h, phases=phases, phase=1, time_limit=5, state=CONTINUING,
                      expel=supp.Expel(deact_phase, (BACK_LEVEL,), b"hello")).encode()


cases = {
    "kBackLevelScriptInPhase1": first_phase(1),
    "kBackLevelScriptInPhase2": first_phase(2),
    "kBackLevelNoScript": first_phase(0),
}
lines = ["// Written by make_provider_expel_cases.py from gswire/supp.py; do not edit.", "#include <stdint.h>",
         "#include <vector>", "namespace expelcases {"]
for name, raw in cases.items():
    lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
lines.append("} // namespace expelcases")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
