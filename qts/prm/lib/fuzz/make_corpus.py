#!/usr/bin/env python3
"""Writes the seeds of prm_input_fuzz with the Python reading of the formats (gswire):
one datagram of each type in both byte orders, signed forms, dynamic-node heartbeats,
unacknowledged data arriving twice, an ICMP port unreachable and the caller's sends and
withdrawals. Run from the checkout: qts/prm/lib/fuzz/make_corpus.py"""
import os
import struct
import sys

here = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(here, "../../../../qgs/qgsd/tests"))
from gswire import prm  # noqa: E402

OFF, ON, ICMP, CALLS, FROM_NODE2, FROM_HOST, ROOT_OR_USER_PORT, TWICE = 0, 1, 2, 3, 4, 8, 16, 32
out = os.path.join(here, "corpus")
os.makedirs(out, exist_ok=True)
seeds = {}
for little in (True, False):
    o = "le" if little else "be"
    for kind, name in ((prm.SYN, "syn"), (prm.SYNACK, "synack"), (prm.DATAACK, "dataack")):
        seeds[f"{name}_{o}"] = bytes([OFF | FROM_NODE2]) + prm.encode(prm.Header(kind, 0, 2, 1), b"", little)
    seeds[f"data_{o}"] = bytes([OFF | FROM_NODE2]) + prm.encode(prm.Header(prm.DATA, 0, 2, 1, 0, 0xFFFF, 0), b"hello", little)
    seeds[f"oob_{o}"] = bytes([OFF | FROM_NODE2]) + prm.encode(prm.Header(prm.DATA | prm.OOB, 0, 2, 1), b"oob", little)
    # From this host: a user's port (dropped), the relay's (taken); node 2's address at a
    # user's port (dropped)
    for bits, who in ((FROM_HOST, "user"), (FROM_HOST | ROOT_OR_USER_PORT, "relay"), (FROM_NODE2 | ROOT_OR_USER_PORT, "node2user")):
        seeds[f"oob_{who}_{o}"] = bytes([OFF | bits]) + prm.encode(prm.Header(prm.DATA | prm.OOB, 0, 2, 1), b"oob", little)
    sec = prm.SecTrailer(2, 1, 1, 1800000000, bytes(16))
    seeds[f"cluster_{o}"] = bytes([ON | FROM_NODE2]) + prm.encode(prm.Header(prm.DATA, 0, 2, 1), b"x", little, sec=sec)
    short = prm.SecTrailer(1, 1, 1, 1800000000, bytes(8))
    seeds[f"short_{o}"] = bytes([OFF | FROM_NODE2]) + prm.encode(prm.Header(prm.SYN, 0, 2, 1), b"", little, sec=short)
    drc = prm.DrcTrailer(1, prm.SESSION_RECOVERED, prm.HB, 3, 2, 0x1234, 0)
    seeds[f"drc_hb_{o}"] = bytes([OFF]) + prm.encode(prm.Header(0, 0, -16, -16), b"", little, drc=drc)
    seeds[f"drc_data_{o}"] = bytes([OFF]) + prm.encode(prm.Header(prm.DATA, 0, -16, -16), b"d", little, drc=drc._replace(flags=0))
    # Sequenced data arriving twice: unacknowledged from node 2 and from the dynamic node.
    seeds[f"noack_twice_{o}"] = bytes([OFF | FROM_NODE2 | TWICE]) + prm.encode(
        prm.Header(prm.DATA | prm.NOACK, 0, 2, 1, 0, 0xFFFF, 0), b"once", little)
    seeds[f"drc_noack_twice_{o}"] = bytes([OFF | TWICE]) + prm.encode(
        prm.Header(prm.DATA | prm.NOACK, 0, -16, -16), b"once", little, drc=drc._replace(flags=0))
# The caller's sends to node 2 and the dynamic node, withdrawn by handle.
seeds["calls_send_purge"] = bytes([CALLS, 1, 0, 1, 0, 0, 0, 1, 1, 2, 0, 2, 1, 2, 0])
quoted = prm.Header(prm.DATA, 16, 1, 2).encode()
udp = struct.pack("!HHHH", 0x3175, 0x3175, 8 + len(quoted), 0) + quoted  # port "30001" as stored
inner = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2]))
outer = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + 8 + len(inner) + len(udp), 1, 0, 64, 1, 0, bytes([10, 0, 0, 2]),
                    bytes([10, 0, 0, 1]))
seeds["icmp_port_unreachable"] = bytes([ICMP]) + outer + struct.pack("!BBHI", 3, 3, 0, 0) + inner + udp
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {out}")
