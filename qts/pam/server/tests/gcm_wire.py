#!/usr/bin/python3
"""The Python reading of the connectivity bodies (tpsvwire.bodies) for the C++ tests:
  gcm_wire.py encode IN OUT   each line of IN a JSON message; OUT the hex of its body
  gcm_wire.py decode IN OUT   each line of IN a hex body; OUT the JSON of what it holds,
                              or "error" when the reading refuses it
  gcm_wire.py ncdecode IN OUT the same for node connectivity bodies
A message: {"serial", "leader": [address, instance], "gid": [..], "entries":
[{"gid": [..], "index": k, "nodes": [n, ...]}]}; a node connectivity body is
{"nc": serial, "ids": [[address, instance], ...]}."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.environ["ZT_SOURCE_DIR"], "qts/pam/tests"))
from tpsvwire.bodies import GcEntry, GroupConnectivity, NodeConnectivity  # noqa: E402
from tpsvwire.packet import Id, WireError  # noqa: E402


def encode(m):
    if "nc" in m:
        return NodeConnectivity(m["nc"], [Id(*i) for i in m["ids"]]).encode()
    return GroupConnectivity(m["serial"], Id(*m["leader"]), Id(*m["gid"]),
                             [GcEntry(Id(*e["gid"]), e["index"], frozenset(e["nodes"]))
                              for e in m["entries"]]).encode()


def decode(raw):
    try:
        g = GroupConnectivity.decode(raw)
    except WireError:
        return "error"
    return {"serial": g.serial, "leader": list(g.leader), "gid": list(g.group_id),
            "entries": [{"gid": list(e.group_id), "index": e.adapter_index, "packed": e.packed,
                         "nodes": sorted(e.nodes)} for e in g.entries]}


def ncdecode(raw):
    try:
        n = NodeConnectivity.decode(raw)
    except WireError:
        return "error"
    return {"serial": n.serial, "reserved": n.reserved, "ids": [list(e) for e in n.entries]}


def main():
    mode, src, dst = sys.argv[1:4]
    with open(src) as f, open(dst, "w") as out:
        for line in f:
            line = line.strip()
            if mode == "encode":
                out.write(encode(json.loads(line)).hex() + "\n")
            else:
                fn = ncdecode if mode == "ncdecode" else decode
                out.write(json.dumps(fn(bytes.fromhex(line)), sort_keys=True) + "\n")


main()
