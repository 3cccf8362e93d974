"""gspeer client against a small daemon of the client protocol on a socket of its own: what
it sends is read back by gswire.client (and by hand where a record is hostile), what it
prints and dumps of the notifications the daemon sends. Nothing of the host's is touched."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
from gswire import client as c  # noqa: E402

GSPEER = os.path.join(HERE, "gspeer")
ROOT = os.path.realpath(os.path.join(HERE, "..", "..", ".."))


class Daemon:
    """Accepts one client and runs `script(conn)` on it in a thread; what the script
    returns (or raises) is kept for the test."""

    def __init__(self, path, script):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.listener.settimeout(60)
        self.script = script
        self.result = None
        self.error = None
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        try:
            conn, _ = self.listener.accept()
            with conn:
                conn.settimeout(60)
                self.result = self.script(conn)
        except Exception as e:  # handed to the test
            self.error = e
        finally:
            self.listener.close()

    def join(self):
        self.thread.join(90)
        if self.error:
            raise self.error
        return self.result


def read_exactly(conn, n):
    out = b""
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            raise EOFError(f"{len(out)} of {n} bytes")
        out += chunk
    return out


def read_message(conn):
    t, n = struct.unpack("=HH", read_exactly(conn, 4))
    return t, read_exactly(conn, n)


def peer_pid(conn):
    pid, _uid, _gid = struct.unpack("=iII", conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
    return pid


class GspeerClient(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.sock = os.path.join(self.dir.name, "clients")
        self.dump = os.path.join(self.dir.name, "dump")

    def tearDown(self):
        self.dir.cleanup()

    def gspeer(self, *actions, dump_after=False):
        # The dump named before the actions, or among them ("init --dump FILE").
        env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "testhost"), PYTHONDONTWRITEBYTECODE="1")
        dump = ["--dump", self.dump]
        args = ["client", "--socket", self.sock, "--timeout", "60"] + \
            (list(actions[:2]) + dump + list(actions[2:]) if dump_after else dump + list(actions))
        return subprocess.run([sys.executable, GSPEER, *args], capture_output=True, text=True, timeout=90,
                              env=env, cwd=self.dir.name)

    def test_setup_adapter_table_and_join(self):
        # The daemon's answers to a setup asking for the adapter table, then a join's
        # approval; gspeer waits for the table's last package before it joins.
        def script(conn):
            t, body = read_message(conn)
            init = c.Init.decode(body)
            pid = peer_pid(conn)
            conn.sendall(c.frame(c.N_NODENUM, c.NodeLimits(3).encode()))
            conn.sendall(c.frame(c.N_ADAPTERS, c.AdapterPackage(2, 3, 2, 2, 1, 0, 7, [b"ether", b"ether"],
                                                                [b"ip"]).encode()))
            entries = [c.Adapter(0x0100FA0A, 3, 1, 1, b"eth0"), c.Adapter(0x0101FA0A, 3, 1, 1, b"eth1")]
            conn.sendall(c.frame(c.N_ADAPTERS, c.AdapterPackage(2, 3, 2, 2, 2, 2, 7, entries=entries).encode()))
            jt, jbody = read_message(conn)
            join = c.Join.decode(jbody)
            fields = c.Fields({c.F_TOKEN: c.Token(4, 1), c.F_CURRENT: [c.Provider(1, 3)], c.F_CHANGED: 32})
            conn.sendall(c.frame(c.N_APPROVED, c.Proposal(c.ProposalHead(c.N_APPROVED, 5, 1, 1), fields).encode()))
            return t, init, pid, jt, join, len(jbody)

        d = Daemon(self.sock, script)
        r = self.gspeer("init", "--adapter-info", "join", "g1", "--token", "5", "--instance", "2", "--phases", "2",
                        "--level", "4", "sleep", "0.5", dump_after=True)
        t, init, pid, jt, join, jlength = d.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((t, init.pid, init.euid, init.egid, init.version, init.sock_ctrl, init.script),
                         (c.INIT, pid, os.geteuid(), os.getegid(), 10, 2, b""))
        self.assertEqual(os.path.realpath(init.cwd.decode()), os.path.realpath(self.dir.name))
        self.assertEqual((jt, jlength, join.token, join.instance, join.attrs.group, join.attrs.phases,
                          join.attrs.client_version), (c.JOIN, 124, 5, 2, b"g1", 2, 4))
        got = [line for line in r.stdout.splitlines() if line.startswith("got ")]
        self.assertEqual(got, [
            "got NODENUM node=3 limits=2048,256,32",
            "got ADAPTERS package=1/2 adapters=2 nodes=3 config=7 entries=0 names=ether,ether types=ip",
            "got ADAPTERS package=2/2 adapters=2 nodes=3 config=7 entries=2 list=10.250.0.1:3:eth0,10.250.1.1:3:eth1",
            "got APPROVED token=5 proto=1 summary=0x1 limit=0 present=0x19 cached=0x0 TOKEN=4/1 CHANGED=0x20 "
            "CURRENT=3.1",
        ])
        self.assertEqual(r.stdout.splitlines()[-1], "done")
        # The dump: each notification's header and body as it came, in order.
        with open(self.dump, "rb") as f:
            dumped = f.read()
        self.assertEqual(struct.unpack_from("<HHIhxxiii", dumped), (100, 20, 100, 3, 2048, 256, 32))
        types = []
        at = 0
        while at < len(dumped):
            t, n = struct.unpack_from("=HH", dumped, at)
            types.append(t)
            at += 4 + n
        self.assertEqual((types, at), ([100, 101, 101, 4], len(dumped)))

    def test_hostile_records_go_as_given(self):
        # A claimed version, user and pid the daemon must refuse, and raw records whose
        # header says what their body is not: the bytes arrive exactly so.
        def script(conn):
            t, body = read_message(conn)
            conn.sendall(c.frame(c.N_NODENUM, c.NodeLimits(1).encode()))
            rest = read_exactly(conn, 4 + 2 + 4 + 0 + 4 + 3)
            return t, c.Init.decode(body), rest

        d = Daemon(self.sock, script)
        r = self.gspeer("init", "--version", "11", "--uid", "0", "--pid", "1",
                        "raw", "14", "0102", "raw", "0", "-", "raw", "2", "aabbcc", "--length", "123")
        t, init, rest = d.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((t, init.version, init.euid, init.pid), (c.INIT, 11, 0, 1))
        self.assertEqual(rest, bytes.fromhex("0e000200" "0102" "00000000" "02007b00" "aabbcc"))
        self.assertIn("sent 14 length=2 bytes=2", r.stdout)
        self.assertIn("sent QGS_JOIN_MSG length=123 bytes=3", r.stdout)

    def test_close_and_undecodable_notices(self):
        # A notification that does not read is printed with its bytes; a daemon that
        # closes ends the actions, not the run's status.
        def script(conn):
            read_message(conn)
            conn.sendall(c.frame(c.N_NODENUM, c.NodeLimits(2).encode()))
            conn.sendall(c.frame(c.N_NODENUM, struct.pack("=I", 100)))  # short: 4 of 20 bytes
            conn.sendall(c.frame(77, struct.pack("=I", 77)))
            conn.sendall(struct.pack("=HH", 3, 40) + b"\0" * 8)  # cut short by the close
            return None

        d = Daemon(self.sock, script)
        r = self.gspeer("init", "sleep", "5", "join", "never")
        d.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertIn("got NODENUM node=2 limits=2048,256,32", lines)
        self.assertTrue(any(x.startswith("got TYPE=100 length=4 undecodable: ") and x.endswith("hex=64000000")
                            for x in lines), lines)
        self.assertTrue(any(x.startswith("got TYPE=77 length=4 undecodable: ") for x in lines), lines)
        self.assertIn("got 12 bytes of a notification cut short: 03002800" + "00" * 8, lines)
        self.assertEqual(lines[-2:], ["closed", "done"])
        self.assertNotIn("sent QGS_JOIN_MSG", r.stdout)

    def test_proposals_name_the_last_token(self):
        # After its join's approval the provider proposes an expel whose flag holds a
        # zero and an attribute change naming a group: both carry the join's token and
        # instance, this node and the protocol token of the last notification heard (the
        # phase's 6/2 overtaken by the approval's 7/2); an approval not yet come is
        # waited for.
        def script(conn):
            read_message(conn)
            conn.sendall(c.frame(c.N_NODENUM, c.NodeLimits(3).encode()))
            read_message(conn)  # the join
            for t, seq in ((c.N_PHASE, 6), (c.N_APPROVED, 7)):
                fields = c.Fields({c.F_TOKEN: c.Token(seq, 2)})
                conn.sendall(c.frame(t, c.Proposal(c.ProposalHead(t, 4, 1, 1), fields).encode()))
            et, ebody = read_message(conn)
            at, abody = read_message(conn)
            return et, c.Expel.decode(ebody), at, c.ChangeAttributes.decode(abody)

        d = Daemon(self.sock, script)
        r = self.gspeer("init", "join", "ge", "--token", "4", "--instance", "5", "approved",
                        "expel", "2.1", "3.9", "--phases", "2", "--limit", "9", "--deact-phase", "1",
                        "--flag-hex", "68006c",
                        "change-attrs", "--jf-limit", "25", "--level", "4", "--name", "bogus")
        et, e, at, ch = d.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((et, e.head.token, e.head.protocol, e.head.provider, e.head.phases, e.head.time_limit),
                         (c.EXPEL, 4, c.Token(7, 2), c.Provider(5, 3), 2, 9))
        self.assertEqual((e.deactivate_phase, e.providers, e.flag),
                         (1, [c.Provider(1, 2), c.Provider(9, 3)], b"h\0l"))
        self.assertEqual((at, ch.head.token, ch.head.protocol, ch.head.phases, ch.valid_refl),
                         (c.CHANGE_ATTRIBUTES, 4, c.Token(7, 2), 1, 1))
        self.assertEqual((ch.attrs.time_limit, ch.attrs.client_version, ch.attrs.group, ch.attrs.vote),
                         (25, 4, b"bogus", 1))

    def test_unanswered_setup_times_out(self):
        def script(conn):
            read_message(conn)
            conn.recv(1)  # holds the connection until gspeer gives up
            return None

        d = Daemon(self.sock, script)
        env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "testhost"), PYTHONDONTWRITEBYTECODE="1")
        r = subprocess.run([sys.executable, GSPEER, "client", "--socket", self.sock, "--timeout", "0.5", "init"],
                           capture_output=True, text=True, timeout=60, env=env)
        d.join()
        self.assertEqual(r.returncode, 1)
        self.assertIn("not answered in time", r.stderr)


if __name__ == "__main__":
    unittest.main()
