#!/usr/bin/env python3
"""Writes value_cases.h: provider ids and counted values where they meet the client and
daemon layouts, as gswire/client.py and gswire/supp.py (independent writers of the
layouts) lay them out, for supp_values_test to compare its own writers with, and back.
Usage: make_value_cases.py OUT."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import client, supp  # noqa: E402

cases = {
    # The proposer of a notification: instance 7, node 3, then node 0xFFFF's instance 1.
    "kClientIds": client.field_value(client.F_PROPOSER, client.Provider(7, 3)) +
                  client.field_value(client.F_PROPOSER, client.Provider(1, 0xFFFF)),
    "kDaemonId": supp.Id(3, 7, 5, 10, 10).encode(),
    "kOldId5": supp.Id(3, 7, 5).encode(old=True),
    "kOldId4": supp.Id(3, 7, 4).encode(old=True),
    # A notification's current state value and provider message fields.
    "kStateField": client.field_value(client.F_CUR_STATE, b"abc"),
    "kMessageField": client.field_value(client.F_MESSAGE, b"m" * 2048),
}
words = {"kClientWord": client.Provider(7, 3).word}
lines = ["// Written by make_value_cases.py from gswire/client.py and supp.py; do not edit.",
         "#include <stdint.h>", "#include <vector>", "namespace valuecases {"]
for name, raw in cases.items():
    lines.append(f"const std::vector<uint8_t> {name} = {{" + ", ".join(f"0x{b:02x}" for b in raw) + "};")
for name, w in words.items():
    lines.append(f"constexpr uint32_t {name} = 0x{w:08x};")
lines.append("} // namespace valuecases")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
