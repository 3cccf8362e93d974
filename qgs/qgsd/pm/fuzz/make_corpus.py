#!/usr/bin/python3
"""Writes the seeds of pm_event_fuzz from tpsv_fake.py's frames: starts the fake, connects
to it as a client, has it send node events, adapter events and configuration updates,
and writes each record it sent as a seed (selector, flags, kind variant, the record
without its length word). Run from anywhere (no harness needed: the fake's socket is in
a temporary directory and it makes no segments); writes corpus/event/ beside this
script:

    python3 qgs/qgsd/pm/fuzz/make_corpus.py
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
FAKE = os.path.join(HERE, "../../../../qts/pam/lib/tests/tpsv_fake.py")
OUT = os.path.join(HERE, "corpus", "event")

# (selector, flags, fake command): flags bit 0 first group seen, bit 1 simulating a
# death, bits 4-6 the adapter subscription.
NODE, ADAPTER, CONFIG = 0, 1, 2
SEEDS = [
    (NODE, 0, "nodes 7 1,2,3"),
    (NODE, 1, "nodes 5 3 ffdc=FFDC0123456789ABCDEF0123456789ABCDEF01"),
    (NODE, 1, "nodes 6 3,7"),
    (NODE, 1, "nodes 7 1,2"),
    (NODE, 2, "nodes 7 1 status=1"),
    (NODE, 2, "nodes 7 1,2,3"),
    (NODE, 3, "nodes 5 5000"),
    (ADAPTER, 0x00, "adapters 4 10.0.0.1:0x101,10.0.0.2:0x102,10.0.0.3:0x103 leader=10.0.0.1"),
    (ADAPTER, 0x10, "adapters 4 leader=10.0.0.1"),
    (ADAPTER, 0x10, "adapters 2 10.0.1.2:0x08000202"),
    (ADAPTER, 0x20, "adapters 3 10.0.0.2:0x302,10.0.1.2:0x303"),
    (ADAPTER, 0x30, "adapters 2 10.0.1.1:0x1"),
    (ADAPTER, 0x40, "adapters 4 10.0.0.1 leader=10.0.0.1"),
    (ADAPTER, 0x00, "adapters 3 10.0.0.1 lastid=39999"),
    (CONFIG, 0, "update"),
    (CONFIG, 0, "set-network 1 ring_1b ether;update"),
    (CONFIG, 0, "set-network 0 mixed_0 mixed_ether;set-adapter 49 10.0.1.3 1 tr1;update"),
    (CONFIG, 0, "set-network 1 abcdefghijklmnopq zyxwvutsrqponml;update"),
    (CONFIG, 0, "clear-adapters;set-adapters 16 1001 10.1.0.1 eth;update"),
]


def recv_exact(conn, n):
    out = b""
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        os.remove(os.path.join(OUT, f))
    work = tempfile.mkdtemp(prefix="pm-corpus.")
    path = os.path.join(work, "server_socket")
    fake = subprocess.Popen([sys.executable, FAKE, "--socket", path], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    assert fake.stdout.readline().strip() == "ready"

    def cmd(line):
        fake.stdin.write(line + "\n")
        fake.stdin.flush()
        answer = fake.stdout.readline()
        assert answer.startswith("ok"), (line, answer)

    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(path)
    cmd("wait-client")
    cmd("set-network 0 ring_0 ether")
    cmd("set-network 1 ring_1 ether")
    written = 0
    for selector, flags, commands in SEEDS:
        for c in commands.split(";"):
            cmd(c)
        length = struct.unpack("<I", recv_exact(conn, 4))[0]
        record = recv_exact(conn, length)
        kind = struct.unpack_from("<i", record)[0]
        variant = {5: 0, 6: 1, 7: 2, 2: 0, 3: 1, 4: 2}.get(kind, 0)
        with open(os.path.join(OUT, "seed-%03d" % written), "wb") as f:
            f.write(bytes([selector, flags, variant]) + record)
        written += 1
    fake.stdin.write("quit\n")
    fake.stdin.flush()
    fake.wait()
    conn.close()
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    os.rmdir(work)
    print("%d seeds in %s" % (written, OUT))


if __name__ == "__main__":
    main()
