#!/usr/bin/env python3
"""Writes ns_dump_cases.h: the payloads ns_dump_test feeds the name server, built by
gswire/ns.py (an independent writer of the layouts): the members' dumps in both formats,
the hostile ones a peer may send, and die messages. Usage: make_dump_cases.py OUT."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import mg, ns  # noqa: E402

good = ns.dump([ns.Group((7, 2), 5, 1, b"g1"), ns.Group((9, 1), 3, 0, b"g2")])
cases = {
    # node 2's dump: it leads g1 (7.2, HWM 5), serves g2 (9.1, HWM 3)
    "kDumpOf2": good,
    # node 3's, the older format: it leads g3 (11.1, HWM 4)
    "kDumpV1Of3": ns.dump_v1([mg.Record(11, 1, b"g3", 1, 4)], (3, 1)),
    "kEmptyDump": ns.dump([]),
    # a second dump of node 2, naming a group nobody else knows
    "kOtherDumpOf2": ns.dump([ns.Group((12, 1), 1, 1, b"g9")]),
    # three entries whose second points back at the first
    "kPointsBack": ns.dump_raw(3, 8, [((7, 2), 5, 1, 44, 20), ((9, 1), 3, 0, 47, 8), ((12, 1), 1, 0, 47, 0)],
                               b"g1\0g2\0"),
    # the last name's NUL cut off: it runs past the end
    "kNamePastEnd": good[:-1] + b"x",
    # 1000 groups claimed in 40 payload bytes
    "kClaims1000": ns.dump_raw(1000, 8, [((7, 2), 5, 1, 20, 0)], b"g1\0".ljust(16, b"\0")),
    # the old format one byte long
    "kV1Long": ns.dump_v1([mg.Record(11, 1, b"g3", 1, 4)], (3, 1)) + b"\0",
    "kDie": ns.die("abc"),
    # a die whose 43 identifier bytes hold no NUL
    "kDieNoNul": ns.die("")[:5] + b"z" * 43 + bytes(4),
}
assert len(cases["kClaims1000"]) == 40
lines = ["// Written by make_dump_cases.py from gswire/ns.py; do not edit.", "#include <stdint.h>",
         "#include <vector>", "namespace dumpcases {"]
for name, raw in cases.items():
    lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
lines.append("} // namespace dumpcases")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
