#!/usr/bin/env python3
"""Writes attr_cases.h: group attributes in their three flat forms as gswire/supp.py (an
independent writer of the layouts) lays them out, for group_values_test to read and to
compare its own writers with. Usage: make_attr_cases.py OUT."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import supp  # noqa: E402

# The join attributes the tests build: version 1, size 84, client version 2, batch joins,
# two phases, one reflection phase, approve, don't care, 30 s, no reflection limit.
FIELDS = (1, 84, 2, 1, 2, 1, 1, 3, 30, 0)
cases = {
    "kNewNoSource": supp.Attributes(b"g1", None, FIELDS).encode(),
    "kNewWithSource": supp.Attributes(b"t1", b"src", FIELDS).encode(),
    "kClientWithSource": supp.Attributes(b"t1", b"src", FIELDS).encode_client(),
    "kClientNoSource": supp.Attributes(b"g1", None, FIELDS).encode_client(),
    "kOldNoSource": supp.Attributes(b"g1", None, FIELDS).encode_old(),
    # 17 and 19 bytes written into 16-byte fields: no zero byte ends them.
    "kOldFullNames": supp.Attributes(b"abcdefghijklmnopq", b"0123456789abcdefXYZ", FIELDS).encode_old(),
}
assert len(cases["kOldFullNames"]) == supp.ATTR_SIZE_OLD
lines = ["// Written by make_attr_cases.py from gswire/supp.py; do not edit.", "#include <stdint.h>",
         "#include <vector>", "namespace attrcases {"]
for name, raw in cases.items():
    lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
lines.append("} // namespace attrcases")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
