#!/usr/bin/python3
"""tpsv_fake: a stand-in for tpsvd's client socket and segments, for the client library's
tests. It sends what the daemon never sends (oversize frames, malformed bodies, events in
front of replies) and records every request as it arrived; it makes the System V segments
the daemon publishes, under the keys of the socket's path (tpsvwire/shm.py reads them),
and rewrites them. Tests only (/usr/lib/zt-test).

    tpsv_fake.py --socket PATH [--no-listen] [--keep]

At "quit" it removes the objects it made, unless --keep (a user's objects left under the
keys for the daemon's clients to meet).

Commands on standard input, one per line, each answered by one line ("ok ..." or
"error ..."); "ready" comes first. ACTIONS are commands separated by ";".
  on KIND [ACTIONS]        run ACTIONS whenever a request of KIND arrives (none: only
                           record it); KIND 131 answers with "config" until told otherwise
  requests                 "ok N", then the N requests since the last call, one a line:
                           "request kind=K len=L size=BYTES pid=P record=HEX"
  wait-requests N [SECS]   ok once N requests are recorded (error after SECS, default 10)
  wait-client [SECS]       ok once a client is connected
  config [HEX]             HB_CONFIGURATION_INFO with the configuration (or the body HEX)
  update [HEX]             HB_CONFIGURATION_UPDATE likewise
  set-adapter NUMBER ADDR NETWORK TYPE   adds or replaces an adapter record
  set-networks COUNT       the configuration says and carries COUNT network records
  set-network OFFSET NAME TYPE           names and types network OFFSET
  set-adapters FIRST COUNT ADDR PREFIX   COUNT adapters numbered from FIRST, each on the
                           network of its offset (number mod 16), addresses counting up
                           from ADDR, interface names PREFIX and the offset
  clear-adapters           the configuration has no adapter
  nodes KIND N,N... [ffdc=ID] [name=NAME] [status=N] a node event (kinds 5-7)
  adapters KIND ADDR[:INST],... [leader=ADDR] [group=ADDR:INST] [status=N] [lastid=N]
           [name=NAME]     an adapter event (kinds 2-4); lastid= writes that last_id
                           before the ids given, without padding the body
  ffdc ID                  an HB_FFDC_ID record
  reply KIND VALUE [HEX]   any record of the kind, value and body
  raw HEX                  bytes on the stream as they are
  repeat N ACTION          the action N times
  close                    closes the client's connection
  segments [g] [h] [i] [p] makes the segments (and the semaphore set) under the keys,
                           sequence numbers 0, as the daemon's modes give them
  publish SEQ [NODE:HOPS:NONIP:ADDR,...]...   routes, as the daemon publishes: the
                           header's number 0, the entries, then the header's number SEQ
  rewrite COUNT NODE       COUNT publications of NODE's entry, each one's 11 words and
                           hop count drawn from its sequence number, word by word
  keys TYPE VERSION HEX    the key segment with that current key (sequence + 1)
  quit
The default configuration is that of the daemon's client service fixture: this is node
1 of nodes 1-3 on networks 0 "ring_0" and 1 "ring_1" (10.0.N.K, eth0 and eth1; adapter
numbers 16 17 32 33 48 49).
"""
import argparse
import ctypes
import os
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.realpath(__file__))
for candidate in (os.path.join(HERE, "../../tests"), "/usr/lib/zt-test"):
    if os.path.isdir(os.path.join(candidate, "tpsvwire")):
        sys.path.insert(0, candidate)
        break
from tpsvwire import client as c  # noqa: E402
from tpsvwire import shm  # noqa: E402
from tpsvwire.bodies import encode_ids  # noqa: E402
from tpsvwire.packet import ip_word, Id  # noqa: E402

IPC_CREAT, IPC_EXCL, IPC_RMID, SETVAL = 0o1000, 0o2000, 0, 16
libc = ctypes.CDLL(None, use_errno=True)
libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmat.restype = ctypes.c_void_p
libc.semget.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]


class Fail(Exception):
    pass


def adapter_address(node, net):
    return ip_word(f"10.0.{net}.{node}")


class Configuration:
    """The configuration record, any number of network records (the daemon's has 16)."""

    def __init__(self):
        self.local, self.max_nodes, self.per_node = 1, 2049, 16
        self.adapters = {16 * k + n: (adapter_address(k, n), n, f"eth{n}")
                         for k in (1, 2, 3) for n in (0, 1)}
        self.networks = [("ring_0", "ip"), ("ring_1", "ip")] + [("", "")] * 14

    def encode(self):
        out = struct.pack("<hxxiiii", self.local, self.max_nodes, self.per_node, len(self.adapters),
                          len(self.networks))
        # In descending number: the client must file each record by its own number.
        for number, (address, net, typ) in sorted(self.adapters.items(), reverse=True):
            out += c.Adapter(address, net, typ, number).encode()
        return out + b"".join(c.Network(n, t).encode() for n, t in self.networks)


class Fake:
    def __init__(self, path, listen):
        self.path = path
        self.config = Configuration()
        self.lock = threading.Condition()
        self.requests = []
        self.reactions = {int(c.Request.HB_GET_CONFIG_INFO): ["config"]}
        self.conn = None
        self.subscription = "fake"
        self.segments = {}
        self.made = []  # (remove, id) of every object made
        if listen:
            if os.path.exists(path):
                os.unlink(path)
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(path)
            os.chmod(path, 0o666)
            self.listener.listen(8)
            threading.Thread(target=self.accept, daemon=True).start()

    # --- the socket --------------------------------------------------------------------

    def accept(self):
        while True:
            conn, _ = self.listener.accept()
            with self.lock:
                self.conn = conn
                self.lock.notify_all()
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            while True:
                record = c.recv_frame(conn, c.RECORD_SIZE)
                kind, length = struct.unpack_from("<ii", record, 8)
                pid = struct.unpack_from("<i", record, 64)[0]
                if kind == c.Request.HB_SUBSCRIBE and len(record) >= 76 + 44:
                    self.subscription = record[76 + 12:76 + 44].split(b"\0")[0].decode("latin-1")
                with self.lock:
                    self.requests.append(f"request kind={kind} len={length} size={len(record)} pid={pid} "
                                         f"record={record.hex()}")
                    actions = list(self.reactions.get(kind, []))
                    self.lock.notify_all()
                for a in actions:
                    self.command(a, conn)
        except (EOFError, OSError, c.WireError):
            pass

    def send(self, record, conn=None):
        conn = conn or self.conn
        if conn is None:
            raise Fail("no client")
        conn.sendall(c.frame(record))

    # --- the segments ------------------------------------------------------------------

    def make(self, proj, size, mode):
        key = shm.ipc_key(self.path, proj)
        shmid = libc.shmget(key, size, IPC_CREAT | IPC_EXCL | mode)
        if shmid == -1:
            raise Fail(f"shmget: {os.strerror(ctypes.get_errno())}")
        addr = libc.shmat(shmid, None, 0)
        if addr in (None, ctypes.c_void_p(-1).value):
            raise Fail(f"shmat: {os.strerror(ctypes.get_errno())}")
        ctypes.memset(addr, 0, size)
        self.segments[proj] = addr
        self.made.append((lambda i: libc.shmctl(i, IPC_RMID, None), shmid))

    def segment(self, proj):
        if proj not in self.segments:
            raise Fail("no such segment made here")
        return self.segments[proj]

    def store(self, proj, offset, fmt, *values):
        data = struct.pack(fmt, *values)
        ctypes.memmove(self.segment(proj) + offset, data, len(data))

    def publish(self, seq, routes):
        self.store(shm.PROJ_CONFIG, 0, "<I", 0)
        for node, hops, nonip, words in routes:
            self.store(shm.PROJ_ROUTES, shm.ROUTE_SIZE * node, "<IHH11I", seq, hops, nonip,
                       *(words + [0] * (11 - len(words))))
        self.store(shm.PROJ_CONFIG, 0, "<I", seq)

    def rewrite(self, count, node):
        """Each publication's entry holds its own number in every word and in the hop
        count (mod 12), written word by word, so a reader that mixes two shows it."""
        base = shm.ROUTE_SIZE * node
        header = ctypes.c_uint32.from_address(self.segment(shm.PROJ_CONFIG))
        words = (ctypes.c_uint32 * 13).from_address(self.segment(shm.PROJ_ROUTES) + base)
        seq = header.value
        for _ in range(count):
            seq = seq % 0xFFFFFFF0 + 1
            header.value = 0
            words[0] = seq
            words[1] = (seq % 12) | (0 << 16)
            for k in range(2, 13):
                words[k] = seq
            header.value = seq

    # --- commands ----------------------------------------------------------------------

    def command(self, line, conn=None):
        words = line.split()
        if not words:
            return "ok"
        verb, args = words[0], words[1:]
        opts = dict(a.split("=", 1) for a in args if "=" in a)
        plain = [a for a in args if "=" not in a]
        if verb == "on":
            with self.lock:
                actions = [a.strip() for a in " ".join(args[1:]).split(";") if a.strip()]
                self.reactions[int(args[0], 0)] = actions
            return "ok"
        if verb == "requests":
            with self.lock:
                out, self.requests = self.requests, []
            return "\n".join([f"ok {len(out)}"] + out)
        if verb == "wait-requests":
            end = time.monotonic() + (float(args[1]) if len(args) > 1 else 10)
            with self.lock:
                while len(self.requests) < int(args[0]):
                    left = end - time.monotonic()
                    if left <= 0:
                        raise Fail(f"{len(self.requests)} requests")
                    self.lock.wait(left)
            return "ok"
        if verb == "wait-client":
            end = time.monotonic() + (float(args[0]) if args else 10)
            with self.lock:
                while self.conn is None:
                    left = end - time.monotonic()
                    if left <= 0:
                        raise Fail("no client")
                    self.lock.wait(left)
            return "ok"
        if verb in ("config", "update"):
            body = bytes.fromhex(args[0]) if args else self.config.encode()
            kind = c.Reply.HB_CONFIGURATION_INFO if verb == "config" else c.Reply.HB_CONFIGURATION_UPDATE
            self.send(c.Record(kind, value=len(body), name="Hb_Config_Group" if verb == "update" else "",
                               body=body).encode(), conn)
            return "ok"
        if verb == "set-adapter":
            number, address, net, typ = int(args[0]), ip_word(args[1]), int(args[2]), args[3]
            self.config.adapters[number] = (address, net, typ)
            return "ok"
        if verb == "set-network":
            offset = int(args[0])
            if offset >= len(self.config.networks):
                raise Fail("no such network record")
            self.config.networks[offset] = (args[1], args[2])
            return "ok"
        if verb == "set-adapters":
            first, count, address, prefix = int(args[0]), int(args[1]), ip_word(args[2]), args[3]
            base = socket.ntohl(address)
            for i in range(count):
                number = first + i
                net = number % self.config.per_node
                self.config.adapters[number] = (socket.htonl(base + i), net, f"{prefix}{net}")
            return "ok"
        if verb == "clear-adapters":
            self.config.adapters = {}
            return "ok"
        if verb == "set-networks":
            n = int(args[0])
            self.config.networks = (self.config.networks + [("", "")] * n)[:n]
            return "ok"
        if verb == "nodes":
            nodes = [int(n) for n in plain[1].split(",") if n] if len(plain) > 1 else []
            self.send(c.Record(int(plain[0]), name=opts.get("name", self.subscription),
                               group_status=int(opts.get("status", 0)), ffdc_id=opts.get("ffdc", ""),
                               body=c.encode_node_flags(nodes)).encode(), conn)
            return "ok"
        if verb == "adapters":
            ids = []
            for item in (plain[1].split(",") if len(plain) > 1 else []):
                addr, _, inst = item.partition(":")
                ids.append(Id(ip_word(addr), int(inst, 0) if inst else 0x40000123))
            if "lastid" in opts:
                body = struct.pack("<i", int(opts["lastid"])) + b"".join(i.encode() for i in ids)
            else:
                body = encode_ids(ids, full=True)
            leader = Id(ip_word(opts["leader"]), 0) if "leader" in opts else Id()
            group = Id()
            if "group" in opts:
                addr, _, inst = opts["group"].partition(":")
                group = Id(ip_word(addr), int(inst, 0))
            self.send(c.Record(int(plain[0]), leader_id=leader, group_id=group,
                               group_status=int(opts.get("status", 0)),
                               name=opts.get("name", self.subscription), body=body).encode(), conn)
            return "ok"
        if verb == "ffdc":
            self.send(c.Record(c.Reply.HB_FFDC_ID, name="Hb_FFDC_Group", ffdc_id=args[0]).encode(), conn)
            return "ok"
        if verb == "reply":
            body = bytes.fromhex(args[2]) if len(args) > 2 else b""
            self.send(c.Record(int(args[0]), value=int(args[1], 0), body=body).encode(), conn)
            return "ok"
        if verb == "raw":
            (conn or self.conn).sendall(bytes.fromhex(args[0]))
            return "ok"
        if verb == "repeat":
            for _ in range(int(args[0])):
                self.command(" ".join(args[1:]), conn)
            return "ok"
        if verb == "close":
            target = conn or self.conn
            if target is not None:
                target.shutdown(socket.SHUT_RDWR)
                target.close()
            with self.lock:
                if target is self.conn:
                    self.conn = None
            return "ok"
        if verb == "segments":
            sizes = {"g": (shm.PROJ_CONFIG, shm.CONFIG_SIZE, 0o644), "h": (shm.PROJ_ROUTES, shm.ROUTE_SEGMENT_SIZE, 0o644),
                     "p": (shm.PROJ_KEYS, shm.KEY_SEGMENT_SIZE, 0o600)}
            for name in args or ["g", "h", "i", "p"]:
                if name == "i":
                    semid = libc.semget(shm.ipc_key(self.path, shm.PROJ_SEMAPHORES), 2, IPC_CREAT | IPC_EXCL | 0o644)
                    if semid == -1:
                        raise Fail(f"semget: {os.strerror(ctypes.get_errno())}")
                    self.made.append((lambda i: libc.semctl(i, 0, IPC_RMID), semid))
                    continue
                self.make(*sizes[name])
                if name == "g":
                    self.store(shm.PROJ_CONFIG, 4, "<II", shm.ROUTES, 16)
            return "ok"
        if verb == "publish":
            routes = []
            for spec in args[1:]:
                node, hops, nonip, addrs = spec.split(":")
                routes.append((int(node), int(hops), int(nonip), [ip_word(a) for a in addrs.split(",") if a]))
            self.publish(int(args[0]), routes)
            return "ok"
        if verb == "rewrite":
            self.rewrite(int(args[0]), int(args[1]))
            return "ok"
        if verb == "keys":
            key = shm.MarshalledKey(int(args[0], 0), int(args[1]), bytes.fromhex(args[2])).encode()
            base = self.segment(shm.PROJ_KEYS)
            seq = ctypes.c_uint32.from_address(base).value
            self.store(shm.PROJ_KEYS, 0, "<I", 0)
            self.store(shm.PROJ_KEYS, 276, "<iiiI", 1, 1, 0, len(key))
            ctypes.memmove(base + 292, key, len(key))
            self.store(shm.PROJ_KEYS, 0, "<I", seq + 1)
            return "ok"
        raise Fail(f"unknown command {verb}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--socket", required=True)
    p.add_argument("--no-listen", action="store_true", help="no socket: segments only")
    p.add_argument("--keep", action="store_true", help="leave the objects made at the end")
    args = p.parse_args()
    fake = Fake(args.socket, not args.no_listen)
    print("ready", flush=True)
    for line in sys.stdin:
        line = line.strip()
        if line == "quit":
            break
        try:
            answer = fake.command(line)
        except (Fail, OSError, ValueError, KeyError, IndexError) as e:
            answer = f"error {e}"
        print(answer, flush=True)
    if not args.keep:
        for remove, ident in fake.made:
            remove(ident)
    print("bye", flush=True)


if __name__ == "__main__":
    main()
