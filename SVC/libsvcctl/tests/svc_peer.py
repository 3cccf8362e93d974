#!/usr/bin/python3
"""An independent controller peer for the transport tests: it listens where a master
would (a local datagram socket, UDP or TCP), decodes each request with layouts written
here from the packets' field lists, reports what it saw on standard output, and answers
with the replies given on its command line.

    svc_peer.py (--unix PATH | --udp HOST:PORT | --tcp HOST:PORT)
                [--requests N] [--method ID] reply...

Replies, sent in order after each request:
    short:V                      a 2-byte code
    rep:CONT:RTNCODE:NAME:MSG    a svcrep (474 bytes)
    cut:CONT:RTNCODE:NAME:MSG    a svcrep cut after its message's NUL
    hdr:CONT                     a header alone (118 bytes)
    stat:CONT:E;E;...            a status packet, E = objtype,status,objtext,objname
    strt:PID:NAME                a strtreply
    spoof:V                      (UDP) a 2-byte code from a port above 1023 first
Output: "ready", then "key value" lines per request, then an empty line.
"""
import os
import socket
import struct
import sys

DEMNREQ = "hhi30s2x"          # action, dversion, pid, subsysname
EXTREQ = "30s30sh1280s"       # xuname, xupass, xlen, xdata
SVCHDR = "110s4xhh"           # retaddr, pad, dversion, cont
SUBREQ = "hhhh30s"            # object, action, parm1, parm2, objname
SVRREPLY = "hh65s30s256sx"    # rtncode, objtype, objtext, objname, rtnmsg
STATCODE = "hh65s30sx"        # objtype, status, objtext, objname
STRTREPLY = "i30s2x"          # pid, subsysname
TCPHDR = "iii"                # hdrlen, pktlen, cryptmeth

assert struct.calcsize("@" + DEMNREQ) == 40 and struct.calcsize("@" + EXTREQ) == 1342
assert struct.calcsize("@" + SVCHDR) == 118 and struct.calcsize("@" + SVRREPLY) == 356
assert struct.calcsize("@" + STATCODE) == 100 and struct.calcsize("@" + STRTREPLY) == 36


def text(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def out(key, value):
    sys.stdout.write("%s %s\n" % (key, value))


def decode(pkt):
    out("len", len(pkt))
    if len(pkt) < 40:
        return
    action, version, pid, name = struct.unpack_from("@" + DEMNREQ, pkt)
    out("action", action)
    out("dversion", version)
    out("pid", pid)
    out("namehex", name.rstrip(b"\0").hex())
    out("name", text(name))
    base = action & ~0x4000
    ext = None
    if base == 0:
        envlen, parmlen, rstrt = struct.unpack_from("@hhh", pkt, 40)
        out("envlen", envlen)
        out("parmlen", parmlen)
        out("rstrt", rstrt)
        at = 46
        if action & 0x4000:
            ext = pkt[46:46 + 1342]
            at = 1388
        out("args", pkt[at:at + parmlen].decode("latin-1"))
        out("env", pkt[at + parmlen:at + parmlen + envlen].decode("latin-1"))
    elif base in (1, 2):
        parm1, parm2 = struct.unpack_from("@hh", pkt, 40)
        out("parm1", parm1)
        out("parm2", parm2)
        if action & 0x4000:
            ext = pkt[44:44 + 1342]
    elif base in (3, 4):
        replen, reqlen = struct.unpack_from("@hh", pkt, 40)
        out("replen", replen)
        out("reqlen", reqlen)
        req = pkt[44:44 + reqlen]
        if len(req) >= 38:
            obj, sact, p1, p2, objname = struct.unpack_from("@" + SUBREQ, req)
            out("object", obj)
            out("subaction", sact)
            out("subparm1", p1)
            out("subparm2", p2)
            out("objname", text(objname))
            out("reqtext", text(req[38:]) if len(req) > 38 else "")
            if sact & 0x4000 and len(req) >= 1380:
                ext = req[38:38 + 1342]
    if ext is not None and len(ext) == 1342:
        user, pw, xlen, _ = struct.unpack("@" + EXTREQ, ext)
        out("xuname", text(user))
        out("xupass", text(pw))


def svcrep(cont, rtncode, name, msg, cut=False):
    pkt = struct.pack("@" + SVCHDR, b"", 1, cont) + struct.pack(
        "@" + SVRREPLY, rtncode, 17, b"", name.encode(), msg.encode())
    return pkt[:218 + len(msg.encode())] if cut else pkt


def build(spec):
    kind, _, rest = spec.partition(":")
    if kind in ("short", "spoof"):
        return struct.pack("@h", int(rest))
    if kind in ("rep", "cut"):
        cont, rtn, name, msg = rest.split(":", 3)
        return svcrep(int(cont), int(rtn), name, msg, kind == "cut")
    if kind == "hdr":
        return struct.pack("@" + SVCHDR, b"", 1, int(rest))
    if kind == "stat":
        cont, _, entries = rest.partition(":")
        pkt = struct.pack("@" + SVCHDR, b"", 1, int(cont))
        for e in entries.split(";") if entries else []:
            objtype, status, objtext, objname = e.split(",", 3)
            pkt += struct.pack("@" + STATCODE, int(objtype), int(status), objtext.encode(), objname.encode())
        return pkt
    if kind == "strt":
        pid, name = rest.split(":", 1)
        return struct.pack("@" + STRTREPLY, int(pid), name.encode())
    raise SystemExit("unknown reply " + spec)


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise SystemExit("connection closed early")
        data += chunk
    return data


def main():
    args = sys.argv[1:]
    mode = addr = None
    requests, method, replies = 1, 0, []
    while args:
        a = args.pop(0)
        if a in ("--unix", "--udp", "--tcp"):
            mode, addr = a[2:], args.pop(0)
        elif a == "--requests":
            requests = int(args.pop(0))
        elif a == "--method":
            method = int(args.pop(0))
        else:
            replies.append(a)
    if mode == "unix":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if os.path.exists(addr):
            os.unlink(addr)
        s.bind(addr)
    else:
        host, port = addr.rsplit(":", 1)
        kind = socket.SOCK_STREAM if mode == "tcp" else socket.SOCK_DGRAM
        s = socket.socket(socket.AF_INET, kind)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, int(port)))
        if mode == "tcp":
            s.listen(4)
    print("ready", flush=True)
    for _ in range(requests):
        if mode == "tcp":
            conn, peer = s.accept()
            hdrlen, pktlen, meth = struct.unpack("@" + TCPHDR, recv_exact(conn, 12))
            out("frame", "%d %d %d" % (hdrlen, pktlen, meth))
            out("from", "%s %d" % peer)
            decode(recv_exact(conn, pktlen))
            for r in replies:
                body = build(r)
                conn.sendall(struct.pack("@" + TCPHDR, 12, len(body), method) + body)
            conn.close()
            continue
        pkt, peer = s.recvfrom(65536)
        out("from", peer if mode == "unix" else "%s %d" % peer)
        decode(pkt)
        for r in replies:
            if r.startswith("spoof:"):
                o = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                o.bind((addr.rsplit(":", 1)[0], 0))
                o.sendto(build(r), peer)
                o.close()
            else:
                s.sendto(build(r), peer)
    if mode == "unix":
        os.unlink(addr)
    sys.stdout.write("\n")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
