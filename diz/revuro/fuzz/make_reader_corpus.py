#!/usr/bin/env python3
"""Writes the seeds of mc_reader_fuzz from dizwire's response groups: byte 0 the group's
state (0 waited, 1 released, 2 dispatched), then groups of code-1 responses to command 0
of group 0 in either byte order, one group split over two, and a last response flagged.
Run from this folder; the seeds are kept in the repository."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from dizwire.group import ResponseGroup  # noqa: E402
from dizwire.response import Response  # noqa: E402

out = os.path.join(here, "corpus", "reader")
os.makedirs(out, exist_ok=True)
for f in os.listdir(out):
    os.remove(os.path.join(out, f))


def group(order, n, last=True, version=16):
    rs = [Response(order=order, code=1, cmd_id=0, flags=1 if last and i == n - 1 else 0, fixed=64).encode()
          for i in range(n)]
    return ResponseGroup(version, 0, 0, rs).encode(order)


for state in range(3):
    for order in ("little", "big"):
        seeds = {
            "one": group(order, 1),
            "three": group(order, 3, version=17),
            "split": group(order, 2, last=False) + group(order, 1),
        }
        for name, b in seeds.items():
            with open(os.path.join(out, f"{state}_{order}_{name}"), "wb") as f:
                f.write(bytes([state]) + b)

# With a registration (byte 0 divided by 3: 1 pending, 2 registered, 3 querying, 4
# unregistering; its register command is 0x10000, the query event or unregister 0x20000):
# events of registration 0, then the responses of its commands.
from dizwire import commands as C  # noqa: E402
from dizwire import events as EV  # noqa: E402


def events(order, query=False):
    return [EV.event_notification(EV.RSRC_EVENT_2, 0, 0x200 if query else 0, (1, r, 0, 0, 0), 7, 0, node=b"n1",
                                  order=order) for r in (1, 2, 1)]


for reg_state, name, rs in (
        (1, "pending_registered", lambda o: [C.reg_response(0x48000003, 0x10000, 0, order=o)] + events(o)),
        (2, "registered_events", lambda o: events(o)),
        (3, "querying_answered", lambda o: events(o, True) + [C.reg_response(0x02000032, 0x20000, 0, count=3,
                                                                             order=o)]),
        (4, "unregistering_answered", lambda o: events(o) + [C.reg_response(0x10000008, 0x20000, 0, order=o)])):
    for order in ("little", "big"):
        b = b"".join(ResponseGroup(16, 0, 0, [r]).encode(order) for r in rs(order))
        with open(os.path.join(out, f"reg_{name}_{order}"), "wb") as f:
            f.write(bytes([2 + 3 * reg_state]) + b)
