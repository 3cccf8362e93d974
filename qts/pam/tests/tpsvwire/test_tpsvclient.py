"""tpsvclient as a process against a stand-in daemon on a socket in a private directory:
what it asks (the request record the stand-in receives) and what it prints (key=value
lines read back), and its exit status when the daemon is absent or misbehaves."""

import os
import shlex
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

from tpsvwire import client as c
from tpsvwire.bodies import encode_ids
from tpsvwire.packet import Id, ip_word

TPSVCLIENT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tpsvclient")


class StandIn:
    """Accepts connections one after the other; for every request frame it records the
    packet and sends what answer(packet) returns (records, then None to hang up)."""

    def __init__(self, path, answer):
        self.path, self.answer, self.requests, self.connections = path, answer, [], 0
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(4)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            with conn:
                try:
                    while True:
                        req = c.decode_request(c.recv_frame(conn, c.RECORD_SIZE))
                        self.requests.append(req)
                        reply = self.answer(req)
                        if reply is None:
                            break
                        for rec in reply:
                            conn.sendall(rec if isinstance(rec, bytes) else c.frame(rec.encode()))
                except (EOFError, OSError):
                    pass

    def close(self):
        self.sock.close()


def fields(line):
    words = shlex.split(line)
    return words[0], dict(w.split("=", 1) for w in words[1:])


CONFIG = c.Configuration(1, [c.Adapter(ip_word("10.0.0.1"), 0, "eth0", 16),
                             c.Adapter(ip_word("10.0.1.2"), 1, "eth1", 33)],
                         [c.Network("ring a", "ip"), c.Network("ring_b", "ip")] + [c.Network()] * 14)


def daemon(req):
    if req.kind == c.Request.HB_GET_CONFIG_INFO:
        return [c.Record(c.Reply.HB_CONFIGURATION_INFO, body=CONFIG.encode())]
    if req.kind == c.Request.HB_GET_ROUTE:
        if req.length == 9:
            return [c.Record(c.Reply.HB_ROUTE)]
        words = [ip_word("10.0.0.2"), ip_word("10.0.1.3")] + [0] * 9
        return [c.Record(c.Reply.HB_ROUTE, value=2, body=b"".join(w.to_bytes(4, "little") for w in words))]
    if req.kind == c.Request.HB_SUBSCRIBE:
        cfg = CONFIG.encode()
        group = [Id.of("10.0.0.1", 0x40000001), Id.of("10.0.0.2", 0x48000002)]
        return [c.Record(c.Reply.HB_CONFIGURATION_UPDATE, name=c.CONFIG_SUBSCRIPTION, value=len(cfg), body=cfg),
                c.Record(c.Reply.HB_ADAPTER_DEATH, name="tpsvclient", value=8204,
                         body=encode_ids(group, full=True)),
                c.Record(c.Reply.HB_NODE_JOIN, name="tpsvclient", value=8196, ffdc_id="F" * 42,
                         body=c.encode_node_flags({2, 5}))]
    if req.kind == c.Request.HB_SIMULATE_DEATH:
        return [c.Record(c.Reply.HB_ROUTE, value=0, body=bytes(40))]  # malformed: 40-byte route
    if req.kind == c.Request.HB_ADAPTER_GRACE_REQ:
        return None  # hangs up without an answer
    return []


class Client(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tpsvclient-")
        self.path = os.path.join(self.dir.name, "server_socket")
        self.daemon = StandIn(self.path, daemon)

    def tearDown(self):
        self.daemon.close()
        self.dir.cleanup()

    def run_client(self, *args, env=None, timeout=30, stdin=None):
        argv = [sys.executable, TPSVCLIENT, "--socket", self.path, "--timeout", "5", *args]
        if env is not None:
            argv = [sys.executable, TPSVCLIENT, "--timeout", "5", *args]
        p = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, input=stdin,
                           env=dict(os.environ if env is None else env, PYTHONDONTWRITEBYTECODE="1"))
        return p.returncode, [fields(line) for line in p.stdout.splitlines()], p.stderr

    def test_config_lists_adapters_and_networks(self):
        rc, lines, err = self.run_client("config")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(lines[0], ("config", {"local_node": "1", "adapters": "2", "max_nodes": "2049",
                                               "adapters_per_node": "16", "networks": "16"}))
        self.assertEqual(lines[1:3], [
            ("adapter", {"number": "16", "node": "1", "offset": "0", "address": "10.0.0.1",
                         "network": "0", "type": "eth0"}),
            ("adapter", {"number": "33", "node": "2", "offset": "1", "address": "10.0.1.2",
                         "network": "1", "type": "eth1"})])
        self.assertEqual(lines[3:], [("network", {"offset": "0", "name": "ring a", "type": "ip"}),
                                     ("network", {"offset": "1", "name": "ring_b", "type": "ip"})])
        self.assertEqual(self.daemon.requests[0].kind, c.Request.HB_GET_CONFIG_INFO)
        self.assertNotEqual(self.daemon.requests[0].pid, 0)

    def test_route(self):
        self.assertEqual(self.run_client("route", "5")[:2],
                         (0, [("route", {"node": "5", "hops": "2", "path": "10.0.0.2,10.0.1.3"})]))
        self.assertEqual(self.run_client("route", "9")[:2], (0, [("route", {"node": "9", "hops": "0", "path": ""})]))
        req = self.daemon.requests[0]
        self.assertEqual((req.kind, req.length, req.body), (c.Request.HB_GET_ROUTE, 5, b""))

    def test_subscribe_prints_events_with_times(self):
        rc, lines, _ = self.run_client("subscribe", "--count", "3")
        self.assertEqual(rc, 0)
        self.assertEqual([(tag, f["kind"], f["name"]) for tag, f in lines], [
            ("event", "HB_CONFIGURATION_UPDATE", "Hb_Config_Group"),
            ("event", "HB_ADAPTER_DEATH", "tpsvclient"), ("event", "HB_NODE_JOIN", "tpsvclient")])
        self.assertTrue(all(float(f["time"]) > 1e9 for _, f in lines))
        self.assertEqual(lines[0][1]["adapters"], "2")
        self.assertEqual((lines[1][1]["ids"], lines[1][1]["removed"]),
                         ("10.0.0.1:0x40000001,10.0.0.2:0x48000002", "10.0.0.2"))
        self.assertEqual((lines[2][1]["nodes"], lines[2][1]["ffdc"]), ("2,5", "F" * 42))
        sub = c.Subscription.decode(self.daemon.requests[0].body)
        self.assertEqual((sub.type, sub.events, sub.name), (c.SubscriptionType.Hb_All_Adapters_Subscription,
                                                            7, "tpsvclient"))

    def test_subscribe_to_nodes_for_a_while(self):
        rc, lines, _ = self.run_client("subscribe", "--nodes", "--name", "n", "--seconds", "0.5")
        self.assertEqual((rc, len(lines)), (0, 3))
        self.assertEqual(c.Subscription.decode(self.daemon.requests[0].body).type,
                         c.SubscriptionType.Hb_All_Nodes_Subscription)

    def test_raw(self):
        rc, lines, _ = self.run_client("raw", "--len", "5", "HB_GET_ROUTE")
        self.assertEqual((rc, lines[0]), (0, ("sent", {"kind": "141", "len": "5", "bytes": "76"})))
        self.assertEqual((lines[1][0], lines[1][1]["kind"], lines[1][1]["hops"]), ("reply", "HB_ROUTE", "2"))
        rc, lines, _ = self.run_client("raw", "138", "0300")
        self.assertEqual((rc, lines), (0, [("sent", {"kind": "138", "len": "2", "bytes": "78"})]))
        req = self.daemon.requests[-1]
        self.assertEqual((req.kind, req.length, req.body), (138, 2, b"\x03\x00"))

    def test_session_sends_every_line_on_one_connection(self):
        rc, lines, err = self.run_client("session", stdin="# first\nHB_GET_ROUTE\n\n138 0300\n")
        self.assertEqual(rc, 0, err)
        self.assertEqual([ln[0] for ln in lines], ["sent", "reply", "sent"])
        self.assertEqual((lines[1][1]["kind"], lines[2][1]["kind"]), ("HB_ROUTE", "138"))
        self.assertEqual([(r.kind, r.body) for r in self.daemon.requests[-2:]], [(141, b""), (138, b"\x03\x00")])
        self.assertEqual(self.daemon.connections, 1)
        for what, text in [("three words", "138 00 00\n"), ("an unknown kind", "HB_NOTHING\n"),
                           ("a body that is not hexadecimal", "138 xyz\n")]:
            with self.subTest(what):
                self.assertEqual(self.run_client("session", stdin=text)[0], 2)

    def test_socket_named_by_the_environment(self):
        self.daemon.close()
        self.daemon = StandIn(self.path + ".D", daemon)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("HB_", "HA_"))}
        env.update(HB_SERVER_SOCKET=self.path, HA_DOMAIN_NAME="D")
        self.assertEqual(self.run_client("route", "5", env=env)[0], 0)

    def test_failures(self):
        table = [
            ("no daemon", ["--socket", os.path.join(self.dir.name, "none"), "config"], 1, "cannot connect"),
            ("a malformed reply", ["raw", "HB_SIMULATE_DEATH", "0a000000", "--wait", "2"], 1, "malformed"),
            ("a hang-up instead of a reply", ["raw", "146", "02000000 1e000000".replace(" ", "")], 1, "closed"),
            ("a body that is not hexadecimal", ["raw", "138", "xyz"], 2, "hexadecimal"),
            ("an unknown kind", ["raw", "HB_NOTHING"], 2, "unknown request kind"),
            ("a name of 32 characters", ["subscribe", "--name", "a" * 32], 2, "31 characters"),
            ("no command", [], 2, ""),
        ]
        for what, args, status, text in table:
            with self.subTest(what):
                rc, _, err = self.run_client(*args)
                self.assertEqual(rc, status, err)
                self.assertIn(text, err)


if __name__ == "__main__":
    unittest.main()
