#!/usr/bin/env python3
"""Reads the packets that the daemon handed to its modules in a test (a file of records:
u32 from address, u32 to address, u32 byte count, the bytes) with the independent Python
reading of the wire formats (tpsvwire), and prints one line of key=value fields per
packet. A packet that does not decode prints error=<why>.

    decode_sent.py FILE
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.environ.get("ZT_SOURCE_DIR", "."), "qts/pam/tests"))
from tpsvwire.bodies import (AdapterConfiguration, Commit, DaemonRouting, DeathInFamily, GraceRequest,  # noqa: E402
                             Heartbeat, JoinRequest, Ping, Proclaim, RoutedPayload, decode_body)
from tpsvwire.packet import Packet, WireError, word_ip  # noqa: E402


def ident(i):
    return f"{i.ip}:0x{i.inst:08x}"


def body_fields(p):
    try:
        b = decode_body(p.kind, p.body)
    except WireError as e:
        return {"body": "undecoded", "body_error": str(e).replace(" ", "_")}
    if isinstance(b, Commit):
        f = {"body": "commit", "group": ",".join(ident(i) for i in b.group)}
        if b.grace is not None:
            f["grace"] = f"{b.grace[0]}.{b.grace[1]:06d}"
        return f
    if isinstance(b, Heartbeat):
        if b.grace is None:
            return {"body": "heartbeat"}
        g = b.grace
        return {"body": "heartbeat", "grace": f"{g.start_sec}.{g.start_usec:06d}/{g.length_sec}.{g.length_usec:06d}"}
    if isinstance(b, Proclaim):
        f = {"body": "proclaim", "ids": f"{ident(b.my_id)},{ident(b.my_gid)}"}
        if b.record is not None:
            r = b.record
            f["record"] = f"{r.number},{r.type},{r.name},{word_ip(r.defined)},{word_ip(r.address)},{r.object_pointer}"
        return f
    if isinstance(b, Ping):
        return {"body": "ping", "ids": f"{ident(b.my_id)},{ident(b.my_gid)}"}
    if isinstance(b, DeathInFamily):
        return {"body": "death", "dead": ident(b.dead)}
    if isinstance(b, GraceRequest):
        return {"body": "grace_request", "grace": f"{b.seconds}.{b.microseconds:06d}"}
    if isinstance(b, JoinRequest):
        f = {"body": "join", "group": ",".join(ident(i) for i in b.group)}
        if b.config is not None:
            f["config"] = ",".join(f"{word_ip(e.defined)}/{word_ip(e.address)}/{e.adapter}" for e in b.config)
        return f
    if isinstance(b, DaemonRouting):
        return {"body": "routing", "port": str(b.port), "ttl": str(b.ttl), "version": str(b.version),
                "nodes": ",".join(str(n) for n in b.nodes), "payload": b.message.hex() or "-"}
    if isinstance(b, RoutedPayload):
        return {"body": "routed", "payload": b.message.hex() or "-"}
    if isinstance(b, AdapterConfiguration):
        return {"body": "adapter_configuration", "gid": ident(b.gid), "serial": str(b.serial),
                "config": ",".join(f"{word_ip(e.defined)}/{word_ip(e.address)}/{e.adapter}" for e in b.config) or "-"}
    return {"body": type(b).__name__.lower()}


def main():
    raw = open(sys.argv[1], "rb").read()
    off = 0
    while off + 12 <= len(raw):
        frm, to, n = struct.unpack_from("<III", raw, off)
        off += 12
        data = raw[off:off + n]
        off += n
        fields = {"n": str(n), "module_from": word_ip(frm), "module_to": word_ip(to)}
        try:
            p = Packet.decode(data)
        except WireError as e:
            fields["error"] = str(e).replace(" ", "_")
            print(" ".join(f"{k}={v}" for k, v in fields.items()))
            continue
        fields.update({
            "kind": str(p.kind), "kind_name": p.kind_name, "len": str(p.length),
            "vers": f"{p.vers.major}.{p.vers.minor}", "from": ident(p.from_id),
            "from_group": ident(p.from_group), "to": ident(p.to_id), "to_group": ident(p.to_group),
            "requestor": word_ip(p.requestor), "reserved": str(p.reserved), "status": str(p.status),
            "machines_id": str(p.machines_id), "from_offset": str(p.from_offset),
            "machines_inst": f"0x{p.machines_inst:x}", "treceive": f"{p.treceive_sec}.{p.treceive_usec}",
            "trailer": str(len(p.trailer)),
            # Where the kind word lies, read straight from the bytes.
            "kind_at_8": str(struct.unpack_from("<i", data, 8)[0]),
        })
        fields.update(body_fields(p))
        print(" ".join(f"{k}={v}" for k, v in fields.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
