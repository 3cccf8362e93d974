#!/usr/bin/python3
"""The daemon's client service through its socket, as clients see it: tpsv_client_harness
runs the service over the fixture configuration of client_fixture.h (node 1 of three;
network 0 10.0.0.0/24 enabled in a group of all three, leader 10.0.0.3; network 1
10.0.1.0/24 not controlled; adapter numbers 16 17 32 33 48 49), and every record is read
with tpsvwire, the independent Python reading of the formats. Expected values are the
fixture's, written here by hand. Runs in the test-host harness (the socket and logs
live under /var/ha); other users come from setpriv, descriptor limits from prlimit.

    client_service_test.py HARNESS [unittest arguments]
"""
import os
import resource
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testhost"))
import zt_harness  # noqa: E402

zt_harness.require_harness("/var/ha")

SOURCE = os.environ.get("ZT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../../../.."))
sys.path.insert(0, os.path.join(SOURCE, "qts/pam/tests"))
from tpsvwire import client as c  # noqa: E402
from tpsvwire.packet import ip_word, WireError  # noqa: E402

HARNESS = None
SOCKET = "/var/ha/soc/tpsv/server_socket"
NOBODY = 65534

ADAPTERS = [(16, "10.0.0.1"), (17, "10.0.1.1"), (32, "10.0.0.2"), (33, "10.0.1.2"),
            (48, "10.0.0.3"), (49, "10.0.1.3")]
INSTANCE = 0x40000123
GROUP_ID = (ip_word("10.0.0.3"), 0x40000456)


def ids(*addresses):
    return [(ip_word(a), INSTANCE) for a in addresses]


def id_pairs(decoded):
    return [(i.addr, i.inst) for i in decoded]


class Daemon:
    """One tpsv_client_harness process, its commands, its service log."""

    def __init__(self):
        self.logdir = tempfile.mkdtemp(prefix="tpsvlog.")
        env = dict(os.environ, HB_LOGDIR=self.logdir)
        env.pop("HB_SERVER_SOCKET", None)
        self.proc = subprocess.Popen([HARNESS], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, bufsize=1)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError(f"harness said {line!r}")

    @property
    def pid(self):
        return self.proc.pid

    def cmd(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        if not answer.startswith("ok"):
            raise RuntimeError(f"{line}: {answer}")
        return answer

    def state(self, offset):
        words = self.cmd(f"state {offset}").split()[1:]
        return dict(w.split("=", 1) for w in words)

    def counts(self):
        return {k: int(v) for k, v in (w.split("=") for w in self.cmd("counts").split()[1:])}

    def log(self):
        for name in os.listdir(self.logdir):
            if not name.endswith(".C") and ".bak" not in name:
                with open(os.path.join(self.logdir, name), errors="replace") as f:
                    return f.read()
        return ""

    def wait_log(self, text, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if text in self.log():
                return True
            time.sleep(0.05)
        return False

    def rss_kb(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=20)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except BrokenPipeError:
                pass
        shutil.rmtree(self.logdir, ignore_errors=True)


class Client:
    """A connection that keeps whole frames, so a test can check a record's length."""

    def __init__(self, timeout=60.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(SOCKET)  # blocking: waits while the backlog is full
        self.sock.settimeout(timeout)

    def send(self, record):
        self.sock.sendall(c.frame(record))

    def frame(self, timeout=60.0):
        self.sock.settimeout(timeout)
        return c.recv_frame(self.sock)

    def record(self, timeout=60.0):
        return c.Record.decode(self.frame(timeout))

    def nothing(self, timeout=0.5):
        """True when no record arrives within timeout."""
        try:
            self.frame(timeout)
            return False
        except socket.timeout:
            return True

    def closed(self, timeout=60.0):
        """True when the daemon ends the connection (whatever it still sent first)."""
        self.sock.settimeout(timeout)
        try:
            while self.sock.recv(65536):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


def subscription(stype, events, name, members=()):
    return c.subscribe(c.Subscription(stype, events, name, frozenset(members)))


ALL = c.SubscriptionType.Hb_All_Adapters_Subscription
EVENTS = int(c.ALL_EVENTS)


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.daemon = Daemon()
        self.clients = []

    def tearDown(self):
        for cl in self.clients:
            cl.close()
        self.daemon.stop()

    def client(self):
        cl = Client()
        self.clients.append(cl)
        return cl


class Subscriptions(ServiceTest):
    def test_first_subscription_gets_the_configuration_then_every_enabled_group(self):
        cl = self.client()
        for round_ in range(2):  # the second time after the last subscription went
            cl.send(subscription(ALL, EVENTS, "all"))
            frame = cl.frame()
            self.assertEqual(len(frame), 104 + 1044 + 16 * len(ADAPTERS))
            rec = c.Record.decode(frame)
            self.assertEqual((rec.kind, rec.name, rec.value), (c.Reply.HB_CONFIGURATION_UPDATE,
                                                               "Hb_Config_Group", 1044 + 16 * 6))
            cfg = rec.decoded()
            self.assertEqual([(a.number, a.ip) for a in cfg.adapters], ADAPTERS)
            # One new group per enabled network: network 0 only.
            rec = cl.record()
            self.assertEqual((rec.kind, rec.name), (c.Reply.HB_ADAPTER_NEW_GROUP, "all"))
            self.assertEqual(tuple(rec.leader_id), (ip_word("10.0.0.3"), INSTANCE))
            self.assertEqual(tuple(rec.group_id), GROUP_ID)
            self.assertEqual(id_pairs(rec.decoded()), ids("10.0.0.1", "10.0.0.2", "10.0.0.3"))
            self.assertTrue(cl.nothing())
            cl.send(c.unsubscribe("all"))
            cl.send(c.get_route(1))  # answered once the request before it was handled
            self.assertEqual(cl.record().kind, c.Reply.HB_ROUTE)
            # The configuration subscription went with it: an update reaches nobody.
            self.daemon.cmd("config")
            self.assertTrue(cl.nothing())

    def test_subscribing_again_under_a_name_replaces_the_subscription(self):
        cl = self.client()
        cl.send(subscription(ALL, EVENTS, "s"))
        cl.record(), cl.record()
        cl.send(subscription(c.SubscriptionType.Hb_Adapter_Subscription, 1, "s", [48]))
        # The replacement removed the configuration subscription too, which comes again.
        self.assertEqual(cl.record().name, "Hb_Config_Group")
        self.daemon.cmd("death 10.0.0.1 10.0.0.3")
        rec = cl.record()
        self.assertEqual((rec.kind, rec.name), (c.Reply.HB_ADAPTER_DEATH, "s"))
        self.assertEqual(id_pairs(rec.decoded()), ids("10.0.0.3"))
        self.assertTrue(cl.nothing())

    def test_tpsvclient_lists_the_fixture_adapters(self):
        out = subprocess.run([sys.executable, os.path.join(SOURCE, "qts/pam/tests/tpsvclient"), "config"],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        listed = []
        for line in out.stdout.splitlines():
            if line.startswith("adapter "):
                f = dict(w.split("=", 1) for w in line.split()[1:])
                listed.append((int(f["number"]), f["address"]))
                self.assertEqual(int(f["number"]), 16 * int(f["node"]) + int(f["offset"]))
        self.assertEqual(listed, ADAPTERS)
        self.assertIn("config local_node=1 adapters=6", out.stdout)


class Requests(ServiceTest):
    def test_routes(self):
        cl = self.client()
        cl.send(c.get_route(2))  # not reachable
        frame = cl.frame()
        self.assertEqual(len(frame), 104)
        rec = c.Record.decode(frame)
        self.assertEqual((rec.kind, rec.value, rec.body), (c.Reply.HB_ROUTE, 0, b""))
        cl.send(c.get_route(1))  # this node
        rec = cl.record()
        self.assertEqual((rec.kind, rec.value), (c.Reply.HB_ROUTE, 1))
        self.assertEqual(rec.decoded(), [ip_word("10.0.0.1")])

    def test_a_connection_speaks_for_its_own_process_only(self):
        cl = self.client()
        # The first request names another process than the one connected: refused.
        cl.send(c.get_config(pid=os.getpid() + 1))
        self.assertTrue(cl.nothing())
        cl.send(c.get_config())
        self.assertEqual(cl.record().kind, c.Reply.HB_CONFIGURATION_INFO)
        # Bound now; a second process id on the same connection gets nothing.
        other = os.getpid() + 2
        cl.send(c.get_route(1, pid=other))
        self.assertTrue(cl.nothing())
        self.assertTrue(self.daemon.wait_log(
            f"2523-030 Client message from pid=({other}) on an unregistered socket, message ignored."))
        cl.send(c.get_route(1))
        self.assertEqual(cl.record().value, 1)

    def test_adapter_group_by_its_32_bit_address(self):
        cl = self.client()
        cl.send(c.get_adapter_group("10.0.0.2"))
        rec = cl.record()
        self.assertEqual((rec.kind, tuple(rec.group_id)), (c.Reply.HB_ADAPTER_GROUP, GROUP_ID))
        self.assertEqual(id_pairs(rec.decoded()), ids("10.0.0.1", "10.0.0.2", "10.0.0.3"))
        cl.send(c.get_adapter_group("10.0.1.2"))  # a network without a group
        frame = cl.frame()
        self.assertEqual(len(frame), 104)


class Events(ServiceTest):
    def test_fan_out_to_the_subscriptions_concerned(self):
        adapters, nodes, everything = self.client(), self.client(), self.client()
        adapters.send(subscription(c.SubscriptionType.Hb_Adapter_Subscription, 1, "ac", [16, 48]))
        nodes.send(subscription(c.SubscriptionType.Hb_Node_Subscription, EVENTS, "undefined", [7, 8]))
        everything.send(subscription(ALL, 1, "all"))
        for cl in (adapters, nodes, everything):
            self.assertEqual(cl.record().name, "Hb_Config_Group")
        self.daemon.cmd("death 10.0.0.1 10.0.0.2 10.0.0.3")
        rec = adapters.record()
        self.assertEqual((rec.kind, rec.name, rec.value), (c.Reply.HB_ADAPTER_DEATH, "ac", 8204))
        self.assertEqual(id_pairs(rec.decoded()), ids("10.0.0.1", "10.0.0.3"))
        self.assertEqual(struct.unpack_from("<i", rec.body)[0], 1)  # last_id
        self.assertTrue(adapters.nothing())
        rec = everything.record()
        self.assertEqual(id_pairs(rec.decoded()), ids("10.0.0.1", "10.0.0.2", "10.0.0.3"))
        self.daemon.cmd("nodes 1 7 8")
        self.assertTrue(nodes.nothing())

    def test_joins_and_failure_identifiers(self):
        cl = self.client()
        cl.send(subscription(ALL, 2, "joins"))
        self.assertEqual(cl.record().name, "Hb_Config_Group")
        self.daemon.cmd("join 10.0.1.2 10.0.1.3")
        rec = cl.record()
        self.assertEqual((rec.kind, rec.name, rec.value), (c.Reply.HB_ADAPTER_JOIN, "joins", 8204))
        self.assertEqual(id_pairs(rec.decoded()), ids("10.0.1.2", "10.0.1.3"))
        ident = "x" * 42
        self.daemon.cmd(f"ffdc {ident}")
        frame = cl.frame()
        self.assertEqual(len(frame), 104)
        rec = c.Record.decode(frame)
        self.assertEqual((rec.kind, rec.name, rec.value, rec.ffdc_id), (c.Reply.HB_FFDC_ID, "Hb_Config_Group", 0, ident))

    def test_node_events_carry_the_membership_status(self):
        cl = self.client()
        cl.send(subscription(c.SubscriptionType.Hb_Node_Subscription, EVENTS, "n", [2, 3, 7]))
        self.assertEqual(cl.record().name, "Hb_Config_Group")
        rec = cl.record()  # new group: the reachable nodes
        self.assertEqual((rec.kind, rec.decoded()), (c.Reply.HB_NODE_NEW_GROUP, frozenset({1, 2, 3})))
        self.daemon.cmd("nodes 1 1 3 9")
        rec = cl.record()
        self.assertEqual((rec.kind, rec.decoded(), rec.value), (c.Reply.HB_NODE_DEATH, frozenset({3}), 8196))

    def test_without_clients_nothing_is_built(self):
        self.daemon.cmd("death 10.0.0.2")
        self.assertTrue(self.daemon.wait_log("Currently there are no client subscriptions."))

    def test_a_disabled_network_subscription_gets_an_unstable_empty_group(self):
        cl = self.client()
        cl.send(subscription(c.SubscriptionType.Hb_Network_Subscription, EVENTS, "net1", [17]))
        self.assertEqual(cl.record().name, "Hb_Config_Group")
        rec = cl.record()
        self.assertEqual((rec.kind, rec.group_status), (c.Reply.HB_ADAPTER_NEW_GROUP, 1))
        self.assertEqual(tuple(rec.leader_id), (ip_word("10.0.1.1"), 0xFFFFFFFF))
        self.assertEqual(tuple(rec.group_id), (ip_word("10.0.1.1"), 0xFFFFFFFF))
        self.assertEqual(rec.decoded(), [])
        # Events of network 0 are not this subscription's.
        self.daemon.cmd("death 10.0.0.2")
        self.assertTrue(cl.nothing())


def config_adapter(offset, address, kind=c.Request.HB_CONFIGURE_ADAPTER):
    return c.configure_adapter(offset, address, kind)


class AdapterControl(ServiceTest):
    def test_configure_answers(self):
        cl = self.client()
        cases = [  # (offset, address, status, why)
            (0, "10.0.0.50", c.RequestStatus.HB_ADAPTER_ENABLED, "network 0 is enabled"),
            (16, "10.0.0.50", c.RequestStatus.HB_NO_SUCH_NETWORK, "no offset 16"),
            (1, "10.0.1.1", c.RequestStatus.HB_SAME_ADDRESS, "its own boot address"),
            (1, "10.0.2.5", c.RequestStatus.HB_INVALID_SERVICE_ADDRESS, "another subnet"),
            (1, "10.0.1.2", c.RequestStatus.HB_INVALID_SERVICE_ADDRESS, "node 2's boot address"),
            (1, "10.0.1.77", c.RequestStatus.HB_REQUEST_SUCCESSFUL, "a service address"),
            (1, "10.0.1.78", c.RequestStatus.HB_INVALID_SERVICE_ADDRESS, "from a service address"),
        ]
        for offset, address, status, why in cases:
            cl.send(config_adapter(offset, address))
            rec = cl.record()
            self.assertEqual((rec.kind, rec.value), (c.Reply.HB_CONFIG_ADAPTER, status), why)
        self.assertTrue(self.daemon.wait_log("2523-074 Adapter offset 16 is not valid."))
        self.assertEqual(self.daemon.state(1)["address"], "10.0.1.77")
        cl.send(c.get_config())
        cfg = cl.record().decoded()
        self.assertEqual(cfg.adapters[1].ip, "10.0.1.77")
        self.assertEqual(cfg.adapters[1].number, 17)
        cl.send(c.offset_request(c.Request.HB_UNCONFIGURE_ADAPTER, 1))
        self.assertEqual(cl.record().value, c.RequestStatus.HB_REQUEST_SUCCESSFUL)
        self.assertEqual(self.daemon.state(1)["address"], "10.0.1.1")

    def test_disabling_an_enabled_adapter_reports_its_whole_group_dead(self):
        watcher, operator = self.client(), self.client()
        watcher.send(subscription(ALL, 1, "deaths"))
        self.assertEqual(watcher.record().name, "Hb_Config_Group")
        operator.send(c.offset_request(c.Request.HB_DISABLE_ADAPTER, 0))
        rec = watcher.record()
        self.assertEqual(rec.kind, c.Reply.HB_ADAPTER_DEATH)
        self.assertEqual(id_pairs(rec.decoded()), ids("10.0.0.1", "10.0.0.2", "10.0.0.3"))
        self.assertEqual(self.daemon.state(0), {"control": "0", "enabled": "0", "send_receive": "1",
                                                "address": "10.0.0.1"})
        operator.send(c.offset_request(c.Request.HB_DISABLE_ADAPTER, 0))  # already disabled
        self.assertTrue(self.daemon.wait_log("Attempted to disable an already disabled adapter."))
        self.assertTrue(watcher.nothing())

    def test_ifconfig_down_keeps_a_controlled_adapter_under_control(self):
        cl = self.client()
        cl.send(c.offset_request(c.Request.HB_IFCONFIG_DOWN, 0))
        cl.send(c.get_route(1))  # requests are handled in order: this one after it
        cl.record()
        self.assertEqual(self.daemon.state(0), {"control": "1", "enabled": "0", "send_receive": "0",
                                                "address": "10.0.0.1"})
        cl.send(c.offset_request(c.Request.HB_IFCONFIG_DOWN, 0))
        self.assertTrue(self.daemon.wait_log("Adapter has already been configured down to Velkaro."))


def as_nobody(argv, **kw):
    return subprocess.run(["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups"] + argv,
                          capture_output=True, text=True, timeout=60, **kw)


# Opens COUNT connections as whoever runs it, asks each for the configuration and prints
# how many answered and how many were closed at once.
MANY = r"""
import socket, struct, sys
sys.path.insert(0, sys.argv[1])
from tpsvwire import client as c
socks, answered, closed = [], 0, 0
for _ in range(int(sys.argv[2])):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[3])
    s.settimeout(60)
    socks.append(s)
for s in socks:
    try:
        s.sendall(c.frame(c.get_config()))
        c.recv_frame(s)
        answered += 1
    except (EOFError, OSError):
        closed += 1
print(answered, closed)
"""


# Opens COUNT connections one after another as whoever runs it, each asking for the
# configuration and closed once answered; prints how many were answered.
CHURN = r"""
import socket, sys
sys.path.insert(0, sys.argv[1])
from tpsvwire import client as c
answered = 0
for _ in range(int(sys.argv[2])):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(sys.argv[3])
        s.settimeout(60)
        s.sendall(c.frame(c.get_config()))
        c.recv_frame(s)
        answered += 1
print(answered)
"""


# Sends, as whoever runs it, one frame of each daemon kind (and kinds past the client
# requests) with a body of its kind's shape on a connection of its own, and prints how
# many connections the daemon closed and how many answered anything first.
KINDS = r"""
import socket, struct, sys
sys.path.insert(0, sys.argv[1])
from tpsvwire import client as c
from tpsvwire.packet import Packet, Id, ip_word
closed = answered = 0
me = Id(ip_word("10.0.0.2"), 0x40000123)
for kind in [int(k) for k in sys.argv[3].split(",")]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[2])
    s.settimeout(60)
    # the header a daemon would send: the group and a member as sender, a body of 64 zero bytes
    p = Packet(kind, bytes(64), from_id=me, from_group=Id(ip_word("10.0.0.3"), 0x40000456),
               to_id=Id(ip_word("10.0.0.1"), 0x40000123), to_group=Id(ip_word("10.0.0.3"), 0x40000456))
    s.sendall(c.frame(p.encode()))
    try:
        data = s.recv(65536)
        while data:
            answered += 1
            data = s.recv(65536)
        closed += 1
    except ConnectionResetError:
        closed += 1
    except socket.timeout:
        pass
    s.close()
print(closed, answered)
"""

DAEMON_KINDS = list(range(0, 33)) + [130, 153, 255, 0x7FFFFFFF, -1]


class HostileClients(ServiceTest):
    @classmethod
    def setUpClass(cls):
        # A copy of the client code that another user can read wherever the tree lies.
        cls.shared = tempfile.mkdtemp(prefix="tpsvclient.")
        os.chmod(cls.shared, 0o755)
        shutil.copytree(os.path.join(SOURCE, "qts/pam/tests/tpsvwire"), os.path.join(cls.shared, "tpsvwire"))
        shutil.copy(os.path.join(SOURCE, "qts/pam/tests/tpsvclient"), cls.shared)
        with open(os.path.join(cls.shared, "many.py"), "w") as f:
            f.write(MANY)
        with open(os.path.join(cls.shared, "kinds.py"), "w") as f:
            f.write(KINDS)
        with open(os.path.join(cls.shared, "churn.py"), "w") as f:
            f.write(CHURN)
        for root, dirs, files in os.walk(cls.shared):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
            for name in files:
                os.chmod(os.path.join(root, name), 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, ignore_errors=True)

    def test_another_user_reads_but_does_not_change_the_cluster(self):
        out = as_nobody([sys.executable, os.path.join(self.shared, "tpsvclient"), "config"])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.count("\nadapter "), len(ADAPTERS))
        out = as_nobody([sys.executable, os.path.join(self.shared, "tpsvclient"), "raw", "HB_DISABLE_ADAPTER",
                         "0000"])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(self.daemon.wait_log("2523-105 Request HB_DISABLE_ADAPTER from client"))
        self.assertIn(f"(uid {NOBODY}) refused", self.daemon.log())
        self.assertEqual(self.daemon.state(0)["enabled"], "1")

    def test_a_daemon_kind_on_the_client_socket_closes_its_connection_and_changes_nothing(self):
        bystander = self.client()
        bystander.send(c.get_config())
        bystander.record()
        out = as_nobody([sys.executable, os.path.join(self.shared, "kinds.py"), self.shared, SOCKET,
                         ",".join(str(k) for k in DAEMON_KINDS)])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split(), [str(len(DAEMON_KINDS)), "0"], "every connection closed, unanswered")
        counts = self.daemon.counts()
        self.assertEqual(counts["refused_kinds"], len(DAEMON_KINDS))
        self.assertEqual(counts["invalid"], 0, "nothing reached the packet dispatch")
        self.assertEqual(self.daemon.state(0)["enabled"], "1")
        # The bystander's group is as it was, and its connection still served.
        bystander.send(c.get_adapter_group(ip_word("10.0.0.2")))
        rec = bystander.record()
        self.assertEqual((tuple(rec.group_id), id_pairs(rec.decoded())),
                         (GROUP_ID, ids("10.0.0.1", "10.0.0.2", "10.0.0.3")))
        # A line per refusal, limited: a burst, then one a window.
        self.assertTrue(self.daemon.wait_log("is no client request, connection closed"))
        self.assertLessEqual(self.daemon.log().count("is no client request"), 5)
        self.assertLessEqual(self.daemon.counts()["clients"], 1)

    def test_a_frame_announcing_a_gigabyte_closes_only_its_connection(self):
        bystander = self.client()
        bystander.send(c.get_config())
        bystander.record()
        before = self.daemon.rss_kb()
        for size in (1 << 30, 75, 9565, 0):
            cl = Client()
            cl.sock.sendall(struct.pack("<I", size) + bytes(64))
            self.assertTrue(cl.closed(), size)
            cl.close()
        self.assertLess(self.daemon.rss_kb() - before, 4096)
        bystander.send(c.get_route(1))
        self.assertEqual(bystander.record().value, 1)
        self.assertEqual(self.daemon.counts()["refused_frames"], 4)

    def test_malformed_subscriptions_are_refused(self):
        cl = self.client()
        no_nul = c.Subscription(ALL, EVENTS, b"x" * 32).encode()
        cases = [
            (c.request(c.Request.HB_SUBSCRIBE, no_nul), "a name without NUL"),
            (c.request(c.Request.HB_SUBSCRIBE, c.Subscription(ALL, EVENTS, "short").encode()[:4000]),
             "4000 bytes"),
            (c.request(c.Request.HB_UNSUBSCRIBE, b"y" * 40), "an unsubscribe name without NUL"),
        ]
        for record, why in cases:
            cl.send(record)
            self.assertTrue(cl.nothing(), why)
        self.assertEqual(self.daemon.counts()["refused_requests"], len(cases))
        self.assertIn("2523-106 Request HB_SUBSCRIBE from client", self.daemon.log())
        cl.send(subscription(ALL, EVENTS, "fine"))
        self.assertEqual(cl.record().name, "Hb_Config_Group")

    def test_a_user_churning_connections_writes_a_bounded_number_of_lines(self):
        started = time.monotonic()
        out = as_nobody([sys.executable, os.path.join(self.shared, "churn.py"), self.shared, "150", SOCKET])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split(), ["150"], "every connection served")
        self.assertTrue(self.daemon.wait_log("Connection Closed to Client"))
        # Each of a connection's lines: a burst of 5 per uid (root's connections of the
        # test have their own), then one a 10-s window.
        windows = int((time.monotonic() - started) / 10) + 1
        log = self.daemon.log()
        for line in ("Accepted connection on fd=", "Accepted Client Connection on Socket FD=",
                     "Connection Closed to Client", "Time waited: "):
            self.assertLessEqual(log.count(line), 2 * (5 + windows), line)

    def test_a_uid_gets_64_connections(self):
        out = as_nobody([sys.executable, os.path.join(self.shared, "many.py"), self.shared, "65", SOCKET])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split(), ["64", "1"])
        self.assertTrue(self.daemon.wait_log(f"2523-029 Client connection of uid {NOBODY} refused: 64 connections"))

    def test_1024_connections_past_descriptor_1023(self):
        subprocess.run(["prlimit", "--nofile=4096:4096", "--pid", str(self.daemon.pid)], check=True)
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 4096), max(hard, 4096)))
        socks = []
        try:
            for _ in range(1024):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(SOCKET)
                s.settimeout(60)
                socks.append(s)
            for s in socks:
                s.sendall(c.frame(c.get_route(1)))
            sel = selectors.DefaultSelector()
            for s in socks:
                sel.register(s, selectors.EVENT_READ)
            answered, end = 0, time.monotonic() + 60
            while answered < len(socks) and time.monotonic() < end:
                for key, _ in sel.select(1):
                    rec = c.Record.decode(c.recv_frame(key.fileobj))
                    self.assertEqual((rec.kind, rec.value), (c.Reply.HB_ROUTE, 1))
                    sel.unregister(key.fileobj)
                    answered += 1
            self.assertEqual(answered, 1024)
            fds = [int(f) for f in os.listdir(f"/proc/{self.daemon.pid}/fd")]
            self.assertGreater(max(fds), 1023)
            extra = Client()
            self.assertTrue(extra.closed())
            extra.close()
            self.assertTrue(self.daemon.wait_log("refused: 1024 connections open, at most 1024"))
        finally:
            for s in socks:
                s.close()

    def test_a_client_that_never_reads_is_closed_the_others_go_on(self):
        sleeper, reader = self.client(), self.client()
        for cl in (sleeper, reader):
            cl.send(subscription(ALL, 1, "deaths"))
            cl.record()
        events = 600
        sel = selectors.DefaultSelector()
        sel.register(reader.sock, selectors.EVENT_READ)
        buffered, got = b"", 0
        for _ in range(events):
            self.daemon.cmd("death 10.0.0.2")
            # The reader keeps up; the sleeper reads nothing at all.
            while sel.select(0):
                chunk = reader.sock.recv(1 << 20)
                self.assertTrue(chunk)
                buffered += chunk
        end = time.monotonic() + 30
        while time.monotonic() < end:
            while len(buffered) >= 4 and len(buffered) >= 4 + struct.unpack_from("<I", buffered)[0]:
                n = struct.unpack_from("<I", buffered)[0]
                rec = c.Record.decode(buffered[4:4 + n])
                self.assertEqual(id_pairs(rec.decoded()), ids("10.0.0.2"))
                buffered, got = buffered[4 + n:], got + 1
            if got == events:
                break
            if sel.select(1):
                buffered += reader.sock.recv(1 << 20)
        self.assertEqual(got, events)
        self.assertEqual(self.daemon.counts()["send_overflows"], 1)
        self.assertTrue(sleeper.closed())
        self.assertTrue(self.daemon.wait_log("messages waiting to be read by the client, connection closed"))


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
