#!/usr/bin/env python3
"""ifmod_ip as a process, driven by nimdrv (the daemon's end through tpsvwire) on a veth
pair inside the harness's private network: this end v0 at 10.1.2.3/16, the peer v1 at
10.1.2.4/16 in the network namespace "peer". What is checked is what the daemon, an
administrator or a peer sees: the messages, the sockets (ss), the files, the exit
status. Run one class per ctest: ifmod_test.py CommandLine | Open | Health | Hostile | Log
| Harness | Heartbeats. Health and Heartbeats assert time bounds; where the build's tests
assert no time (ZT_TIME_BOUNDS=off: the sanitizers') they only report them, wait longer
for the reports, and of the beats' count check only that there are some."""

import glob
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testhost"))
import zt_harness  # noqa: E402

# It changes the network (veth pairs, a namespace, sysctls): the harness's, never this
# machine's.
zt_harness.require_harness("the network's configuration (/proc/sys/net, interfaces, namespaces)")
sys.path.insert(0, "/usr/lib/zt-test")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import nimdrv  # noqa: E402
from tpsv_pcap import datagrams  # noqa: E402
from tpsvwire.packet import Kind, Packet  # noqa: E402
from tpsvwire import nim  # noqa: E402
from tpsvwire.nim import Addr, Message, MsgType as T  # noqa: E402

IFMOD = nimdrv.IFMOD_IP
OWN, PEER, BCAST, PORT = "10.1.2.3", "10.1.2.4", "10.1.255.255", 4890
STRANGER = "10.1.2.5"  # a second address of this end: not the watched one
BOUNDS = zt_harness.time_bounds()


def sh(cmd, check=True):
    return subprocess.run(cmd, shell=True, check=check, capture_output=True, text=True).stdout


def in_peer(cmd, check=True):
    return sh(f"ip netns exec peer {cmd}", check)


def setUpModule():
    # No IPv6: its own chatter would count as traffic on a quiet link.
    sh("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1")
    sh("ip link add v0 type veth peer name v1 && ip netns add peer && ip link set v1 netns peer")
    in_peer("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1")
    sh(f"ip addr add {OWN}/16 brd + dev v0 && ip link set v0 up")
    in_peer(f"sh -c 'ip addr add {PEER}/16 brd + dev v1 && ip link set v1 up && ip link set lo up'")


def tearDownModule():
    sh("ip link del v0", check=False)
    sh("ip netns del peer", check=False)


class ModuleCase(unittest.TestCase):
    """One module per test, its log in a directory of its own."""

    def start(self, args=("-l", "4"), env=None, **kw):
        self.logdir = tempfile.mkdtemp(prefix="ifmodlog.")
        environment = {"HB_LOGDIR": self.logdir, "HA_NIM_LOGFILENAME": "nim.log"}
        environment.update(env or {})
        self.m = nimdrv.Module(IFMOD, args, environment, **kw)
        self.addCleanup(self.m.stop)
        return self.m

    def open(self, **kw):
        m = self.start()
        m.accept()
        r = m.open(OWN, PORT, **kw)
        self.assertIsNotNone(r, "no OPEN_RESPONSE")
        return m, r

    def log(self, name="nim.log"):
        with open(os.path.join(self.logdir, name), errors="replace") as f:
            return f.read()

    def log_of_running(self, name="nim.log", seconds=60):
        """The log of a module still running, once its thread has written a line: the
        module's lines reach the file from a thread of their own, after its answers."""
        deadline = time.monotonic() + seconds
        while True:
            text = self.log(name)
            if "\n" in text or time.monotonic() > deadline:
                return text
            time.sleep(0.05)


class CommandLine(unittest.TestCase):
    def test_options_and_parameters(self):
        cases = [  # arguments, exit status, standard output, standard error, why
            (["-v"], 0, "QOR 2.0 Tue Sep 25 10:49:26 EDT 2001\n", "", "the vendor line"),
            (["-h", "-v"], 0, "QOR 2.0 Tue Sep 25 10:49:26 EDT 2001\n", "", "-v where it is met, -h before it"),
            (["-h"], 103, "", f"Use: {IFMOD} <parameter>\n", "help is a usage error"),
            (["a", "b"], 103, "", f"Use: {IFMOD} <parameter>\n", "one parameter at most"),
            (["-x"], 103, "", f"Use: {IFMOD} <parameter>\n", "an unknown option, no getopt text"),
            (["-l"], 103, "", f"Use: {IFMOD} <parameter>\n", "-l without its level"),
        ]
        for args, status, out, err, why in cases:
            with self.subTest(why):
                p = subprocess.run([IFMOD, *args], capture_output=True, text=True, timeout=60,
                                   cwd=tempfile.mkdtemp())
                self.assertEqual((status, out, err), (p.returncode, p.stdout, p.stderr))

    def test_no_listener_gives_up_with_101(self):
        m = nimdrv.Module(IFMOD, ("param",), {"HB_LOGDIR": tempfile.mkdtemp()}, listen=False)
        self.addCleanup(m.stop)
        self.assertEqual(101, m.wait(60))

    def test_a_listener_that_is_not_its_parent_is_refused(self):
        d = tempfile.mkdtemp()
        m = nimdrv.Module(IFMOD, (), {"HB_LOGDIR": d, "HA_NIM_LOGFILENAME": "nim.log"}, listen=False)
        self.addCleanup(m.stop)
        # Another process (a child of ours, a sibling of the module) listens first.
        code = ("import socket,sys,time; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(1); "
                "c,_=s.accept(); c.settimeout(30); print(len(c.recv(100)), flush=True)")
        intruder = subprocess.Popen([sys.executable, "-c", code, m.path], stdout=subprocess.PIPE, text=True)
        self.addCleanup(intruder.kill)
        self.assertEqual(101, m.wait(30))
        self.assertEqual("0", intruder.stdout.readline().strip(), "the module sent something to the intruder")
        self.assertTrue(os.path.exists(m.path), "the intruder's socket file was removed")
        with open(os.path.join(d, "nim.log")) as f:
            self.assertIn("is not our parent", f.read())


class Open(ModuleCase):
    def test_open_binds_unicast_and_broadcast_and_counts_small_datagrams(self):
        m, r = self.open(remote=(PEER,), min_size=16, max_size=9564, retries=3)
        self.assertEqual((0, 1), (r.response.status, r.response.bcast_flag))
        self.assertEqual((1, bytes(16)), (r.addr.addrtype, r.addr.data), "the answer's address record is zero")
        brd = json.loads(sh("ip -4 -j addr show dev v0"))[0]["addr_info"][0]["broadcast"]
        self.assertEqual(BCAST, brd)
        ss = sh("ss -uanp")
        pid = f"pid={m.proc.pid},"
        bound = {line.split()[3] for line in ss.splitlines() if pid in line}
        self.assertEqual({f"{OWN}:{PORT}", f"{brd}:{PORT}"}, bound, ss)

        peer = ("import socket,sys; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                "s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1); "
                "[s.sendto(bytes.fromhex(h), (sys.argv[1], 4890)) for h in sys.argv[2:]]")
        small, exact = bytes(range(15)), bytes(range(16))
        in_peer(f"{sys.executable} -c \"{peer}\" {OWN} {small.hex()} {exact.hex()}")
        got = m.wait_for(T.HA_NIM_INCOMING_MSG, 60)
        self.assertIsNotNone(got, "the datagram of the minimum size was not handed on")
        self.assertEqual((PEER, exact), (got.packet[0].ip, got.packet[1]))
        in_peer(f"{sys.executable} -c \"{peer}\" {BCAST} {exact.hex()}")
        got = m.wait_for(T.HA_NIM_INCOMING_MSG, 60)
        self.assertIsNotNone(got, "a broadcast was not received")
        stats = m.alive()
        self.assertEqual((1, 2), (stats.dropped, stats.packets_rcvd))

    def test_open_on_an_address_no_interface_has(self):
        m, r = self.open(remote=(PEER,))
        self.assertEqual(0, r.response.status)
        m2 = self.start()
        m2.accept()
        r2 = m2.open("10.7.7.7", PORT)
        self.assertEqual(nim.OpenStatus.HA_NIM_ADDRESS_MISSING, r2.response.status)
        self.assertNotIn(f"pid={m2.proc.pid},", sh("ss -uanp"), "sockets left behind")


class Commands(ModuleCase):
    """What a daemon that breaks the conversation gets: the fatal report, exit 102, the
    socket file removed, never a read past the message."""

    def fatal_after(self, raw, why):
        m = self.start()
        m.accept()
        m.send(raw)
        e = m.wait_for(T.HA_NIM_ERROR, 60)
        self.assertIsNotNone(e, why)
        self.assertEqual((nim.ErrorLevel.HA_NIM_ERROR_LEVEL_FATAL, nim.ErrorCode.HA_NIM_ERROR_CODE_INTERNAL),
                         (e.error.error_level, e.error.error_code), why)
        self.assertRegex(e.error.error_string, r"^Assert nim_threads\.cpp:\d+$", why)
        self.assertEqual(e.error.value1, int(e.error.error_string.rsplit(":", 1)[1]), why)
        self.assertEqual(102, m.wait(60), why)
        self.assertFalse(os.path.exists(m.path), why + ": the socket file stayed")

    def test_hostile_command_streams_end_the_module(self):
        addr = Addr.ipv4(OWN, PORT).encode()
        cases = [  # bytes, why
            (nim.raw_message(T.HA_NIM_ARE_YOU_ALIVE, b"", size=nim.MSG_MAX_SIZE), "a body beyond the maximum"),
            (nim.raw_message(T.HA_NIM_ARE_YOU_ALIVE, b"", size=0x80000000), "a negative size"),
            (Message(T.HA_NIM_ADAPTER_STATUS, {"status": nim.AdapterStatus()}).encode(), "a module's message"),
            (nim.raw_message(99, b"xx"), "an unknown type"),
            (nim.raw_message(T.HA_NIM_OPEN, addr + struct.pack("<i", 1000) + addr), "more addresses than bytes"),
            (nim.raw_message(T.HA_NIM_CLOSE, struct.pack("<HH", 2, 16) + bytes(16)), "an address of another type"),
            (nim.raw_message(T.HA_NIM_OPEN, addr + struct.pack("<i", -1)), "a negative count"),
        ]
        for raw, why in cases:
            with self.subTest(why):
                self.fatal_after(raw, why)

    def test_the_fifth_failed_send_to_the_daemon_ends_it(self):
        m = self.start()
        m.accept()
        m.conn.shutdown(socket.SHUT_RD)  # every write of the module now fails
        for _ in range(4):
            m.send(Message(T.HA_NIM_ARE_YOU_ALIVE))
        self.assertIsNone(m.wait(3), "ended before the fifth failure")
        m.send(Message(T.HA_NIM_ARE_YOU_ALIVE))
        self.assertEqual(102, m.wait(60))
        self.assertIn("Error count exceeded (sending notification to daemon).", self.log())
        self.assertFalse(os.path.exists(m.path))


class Health(ModuleCase):
    """The worker's answers as the daemon gets them; asserts a bound (a time-bound test)."""

    def states(self, seconds, after_first=None):
        """The reports within seconds, or within after_first seconds of the first one."""
        end, out = time.monotonic() + seconds, []
        while time.monotonic() < end:
            m = self.m.recv(max(0.1, end - time.monotonic()))
            if m is not None and m.type == T.HA_NIM_ADAPTER_STATUS:
                out.append((round(time.monotonic() - self.t0, 1), m.status.state))
                if after_first is not None and len(out) == 1:
                    end = min(end, time.monotonic() + after_first)
        return out

    def expect_one(self, state, seconds, bound):
        """One report of state within seconds, the first within bound. Where no time is
        asserted, the first is waited for three times as long, the others for as long
        after it as the bound leaves of the seconds."""
        got = self.states(seconds) if BOUNDS else self.states(3 * seconds, seconds - bound)
        self.assertEqual([state], [s for _, s in got], got)
        self.assertTrue(zt_harness.bound_held(got[0][0] <= bound, f"state {state} after {got[0][0]} s (bound {bound} s)"),
                        got)

    def test_down_up_and_silence_are_reported_once_each(self):
        m, r = self.open(remote=(PEER,))
        self.assertEqual(0, r.response.status)
        self.t0 = time.monotonic()
        self.expect_one(1, 12, 10)  # the first answer: the peer answers the stimulation

        sh("ip link set v0 down")
        self.t0 = time.monotonic()
        self.expect_one(2, 14, 10)

        sh("ip link set v0 up")
        ping = subprocess.Popen(["ip", "netns", "exec", "peer", "ping", "-q", "-i", "0.2", OWN],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.t0 = time.monotonic()
        try:
            self.expect_one(1, 14, 10)
        finally:
            ping.kill()
            ping.wait()

        # The peer sends nothing at all: no IP, no ARP.
        rules = ("add table inet quiet; add chain inet quiet out { type filter hook output priority 0; policy drop; }; "
                 "add table arp quiet; add chain arp quiet out { type filter hook output priority 0; policy drop; }")
        in_peer(f"nft '{rules}'")
        self.addCleanup(in_peer, "sh -c 'nft delete table inet quiet; nft delete table arp quiet'", False)
        self.t0 = time.monotonic()
        self.expect_one(3, 20, 18)


class Hostile(ModuleCase):
    def test_a_flood_is_bounded_and_counted(self):
        # Under AddressSanitizer freed blocks would stay in its quarantine and count.
        asan = (os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0").lstrip(":")
        m = self.start(env={"ASAN_OPTIONS": asan})
        m.accept()
        r = m.open(OWN, PORT, remote=(PEER,), min_size=16)
        self.assertEqual(0, r.response.status)
        rss0 = rss(m.proc.pid)
        # 200,000 datagrams of 100 bytes over about 40 s, while the daemon reads nothing:
        # the module's writes to it stop (some 1,600 messages fill its socket), its queue
        # fills at most 200 packets a second and the rest is dropped.
        flood = ("import socket,sys,time; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); d=bytes(100); t=time.monotonic()\n"
                 "for i in range(200000):\n"
                 "    s.sendto(d, (sys.argv[1], 4890))\n"
                 "    if i % 500 == 0: time.sleep(max(0, t + i / 5000 - time.monotonic()))\n")
        in_peer(f"{sys.executable} -c '{flood}' {OWN}")
        peak = rss(m.proc.pid)
        self.assertIsNone(m.proc.poll(), "the module ended")
        forwarded = 0
        while (got := m.recv(3)) is not None:
            forwarded += got.type == T.HA_NIM_INCOMING_MSG
        stats = m.alive()
        self.assertGreater(stats.dropped, 0, "nothing was dropped: the queue bound was not reached")
        self.assertEqual(stats.packets_rcvd, forwarded + stats.dropped)
        self.assertLess(peak - rss0, 8 << 20, f"RSS grew from {rss0} to {peak}")

    def test_echo_replies_that_are_not_ours_change_nothing(self):
        m, r = self.open(remote=(PEER,))
        self.assertEqual(0, r.response.status)
        ident = m.proc.pid & 0xFFFF
        # Echo replies built by hand (IP header included): cut to 24 bytes, a header
        # length of 15 words in 40 bytes, another identifier.
        send = ("import socket,struct,sys\n"
                "s=socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)\n"
                "for h in sys.argv[2:]: s.sendto(bytes.fromhex(h), (sys.argv[1], 0))\n")
        pkts = [ip_packet(icmp(0, ident, 1), ihl=5)[:24], ip_packet(icmp(0, ident, 2), ihl=15, total=40),
                ip_packet(icmp(0, ident ^ 0x5555, 3), ihl=5)]
        in_peer(f"{sys.executable} -c '{send}' {OWN} " + " ".join(p.hex() for p in pkts))
        stats = m.alive()
        others = [x for x in m.seen if x.type not in (T.HA_NIM_I_AM_ALIVE, T.HA_NIM_ADAPTER_STATUS,
                                                     T.HA_NIM_OPEN_RESPONSE)]
        self.assertEqual([], others)
        self.assertEqual(0, stats.icmp_packets_rcvd)
        self.assertIsNone(m.proc.poll())


class Heartbeats(ModuleCase):
    """Two modules, this end's A heartbeating to the peer namespace's B, which watches A
    (asserts the beats' regularity and a report's count of misses: a time-bound test)."""

    def peer_module(self):
        logdir = tempfile.mkdtemp(prefix="ifmodlog.")
        b = nimdrv.Module(IFMOD, ("-l", "4"), {"HB_LOGDIR": logdir, "HA_NIM_LOGFILENAME": "nim.log"},
                          wrap=("ip", "netns", "exec", "peer"))
        self.addCleanup(b.stop)
        b.accept()
        b.logdir = logdir
        self.assertEqual(0, b.open(PEER, PORT, remote=(OWN,)).response.status)
        return b

    def incoming(self, module, seconds):
        """The packets module handed to its daemon within seconds, as (source, bytes)."""
        end, out = time.monotonic() + seconds, []
        while time.monotonic() < end:
            m = module.recv(max(0.05, end - time.monotonic()))
            if m is not None and m.type == T.HA_NIM_INCOMING_MSG:
                out.append((m.packet[0].ip, m.packet[1]))
        return out

    def test_beats_on_time_swallowed_by_the_watcher_and_other_packets_passed_up(self):
        a, r = self.open(remote=(PEER,))
        self.assertEqual(0, r.response.status)
        b = self.peer_module()
        b.monitor(nimdrv.address(OWN), ms=500, sensitivity=4)
        cap = os.path.join(self.logdir, "hb.pcap")
        tcpdump = subprocess.Popen(["ip", "netns", "exec", "peer", "tcpdump", "-i", "v1", "-n", "-U", "-w", cap,
                                    f"udp and src host {OWN} and src port {PORT}"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        a.start_hb(nimdrv.address(PEER), ms=250, sender=OWN)
        # What B passes up meanwhile: none of A's heartbeats.
        passed = self.incoming(b, 12)
        tcpdump.terminate()
        tcpdump.wait()
        beats = [t for t, _, _, p in datagrams(cap) if p.kind == Kind.HEART_BEAT]
        self.assertGreater(len(beats), 0, "no beat of A's")
        first = [t for t in beats if t < beats[0] + 10]
        gap = max(y - x for x, y in zip(beats, beats[1:])) if len(beats) > 1 else 0
        self.assertTrue(zt_harness.bound_held(len(beats) > 40, f"{len(beats)} beats captured (bound: more than 40)"),
                        "fewer beats than 11 s of 250 ms")
        self.assertTrue(zt_harness.bound_held(len(first) in (39, 40, 41), f"{len(first)} beats in 10 s (bound 39 to 41)"),
                        "beats in 10 s at 250 ms")
        self.assertTrue(zt_harness.bound_held(gap < 0.5, f"beats up to {gap:.3f} s apart (bound: less than 0.5 s)"),
                        "a gap of two intervals")
        self.assertEqual([], passed, "B passed A's heartbeats up")
        self.assertIsNone(b.wait_for(T.HA_NIM_REMOTE_ADAPTER_STAT, 0.1))

        # A daemon packet of 100 bytes, a heartbeat of another from_group, and a heartbeat
        # of the group from an address that is not A's: all passed up, byte for byte.
        data = Packet(Kind.HEART_BEAT + 1, bytes(range(24))).encode()
        self.assertEqual(100, len(data))
        other_group = nimdrv.heartbeat(OWN, from_group=nimdrv.Id.of("10.9.9.8", 1))
        a.send_msg(nimdrv.address(PEER), data)
        a.send_msg(nimdrv.address(PEER), other_group)
        sh(f"ip addr add {STRANGER}/16 dev v0")
        self.addCleanup(sh, f"ip addr del {STRANGER}/16 dev v0", False)
        forge = ("import socket,sys,time\n"
                 "s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((sys.argv[1], 0))\n"
                 "end=time.monotonic()+float(sys.argv[4])\n"
                 "while time.monotonic()<end:\n"
                 "    s.sendto(bytes.fromhex(sys.argv[3]), (sys.argv[2], 4890)); time.sleep(0.1)\n")
        sh(f"{sys.executable} -c '{forge}' {STRANGER} {PEER} {nimdrv.heartbeat(OWN).hex()} 0.05")
        passed = self.incoming(b, 3)
        self.assertIn((OWN, data), passed)
        self.assertIn((OWN, other_group), passed)
        self.assertIn((STRANGER, nimdrv.heartbeat(OWN)), passed)

        # A stops: B's echoes find A's kernel alive, so the grace period makes 12 misses
        # of the sensitivity 4; a stranger's heartbeats all the while hold nothing back.
        missed = b.alive().missed_hbs_current  # the misses before A's first beat
        a.stop_hb()
        forger = subprocess.Popen([sys.executable, "-c", forge, STRANGER, PEER, nimdrv.heartbeat(OWN).hex(), "30"])
        self.addCleanup(lambda: (forger.kill(), forger.wait()))
        dead = b.wait_for(T.HA_NIM_REMOTE_ADAPTER_STAT, 20 if BOUNDS else 60)
        self.assertIsNotNone(dead, "no report of A's death")
        self.assertEqual((OWN, nim.AdapterState.HA_NIM_ADAPTER_IS_DOWN), (dead.addr.ip, dead.status.state))
        # A beat of A's late under load before it stopped would be one miss more.
        misses = b.alive().missed_hbs_current - missed
        self.assertGreaterEqual(misses, 12)
        self.assertTrue(zt_harness.bound_held(misses == 12, f"{misses} misses at the report (bound: 12)"),
                        f"{misses} misses")
        with open(os.path.join(b.logdir, "nim.log")) as f:
            log = f.read()
        self.assertIn("No HBs but got reply to our ping. Setting sensitivity to 12.", log)
        self.assertIn("Local adapter is up: issuing notification for remote adapter", log)

        # STOP HB while none runs changes nothing: not a datagram more from A.
        sent = a.alive().packets_sent
        a.stop_hb()
        time.sleep(1)
        self.assertEqual(sent, a.alive().packets_sent)
        self.assertIsNone(a.proc.poll())


def rss(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1)) * 1024


def icmp(icmp_type, ident, seq):
    body = struct.pack("=BBHHH", icmp_type, 0, 0, ident, seq) + b"zt-test"
    return body


def ip_packet(payload, ihl=5, total=None):
    header = struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, 0, total or ihl * 4 + len(payload), 1, 0, 64,
                         socket.IPPROTO_ICMP, 0, socket.inet_aton(PEER), socket.inet_aton(OWN))
    return header + bytes(ihl * 4 - 20) + payload


class Log(ModuleCase):
    def test_two_starts_keep_the_first_log_and_an_end_of_file_ends_with_0(self):
        m = self.start(args=("-l", "4"))
        m.accept()
        m.alive()
        first_pid = m.proc.pid
        m.close_connection()
        self.assertEqual(0, m.wait(60))
        self.assertFalse(os.path.exists(m.path), "the socket file stayed")
        logdir = self.logdir
        m2 = nimdrv.Module(IFMOD, ("-l", "3"), {"HB_LOGDIR": logdir, "HA_NIM_LOGFILENAME": "nim.log"})
        self.addCleanup(m2.stop)
        m2.accept()
        m2.alive()
        first, second = self.log("nim.log.001"), self.log_of_running("nim.log")
        self.assertIn(f"UD Socket: {m.dir}/ifmod_ip.{first_pid}", first)
        self.assertIn("EOF in TPSV <-> NIM socket.", first)
        # -l 4: the short stamp; -l 3: month and day first; level 4 lines left out.
        self.assertRegex(first.splitlines()[0], r"^\d\d:\d\d:\d\d: ")
        self.assertRegex(second.splitlines()[0], r"^\d\d/\d\d \d\d:\d\d:\d\d: ")
        self.assertNotIn("Received HA_NIM_ARE_YOU_ALIVE command.", second)

    def test_the_log_rotates_past_204799_bytes_with_its_banner(self):
        m, r = self.open(remote=(PEER,))
        self.assertEqual(0, r.response.status)
        # Level-4 lines of 2500 questions pass the size; asked 100 at a time, so that
        # neither side's socket fills while the other waits.
        for _ in range(25):
            m.send(Message(T.HA_NIM_ARE_YOU_ALIVE).encode() * 100)
            for _ in range(100):
                self.assertIsNotNone(m.wait_for(T.HA_NIM_I_AM_ALIVE, 60))
        m.alive()
        old = os.path.getsize(os.path.join(self.logdir, "nim.log.001"))
        self.assertGreater(old, 204799)
        self.assertLess(old, 204799 + 256, "not rotated right after the line that passed the size")
        lines = [l.split(": ", 1)[1] for l in self.log().splitlines()[:5]]
        self.assertEqual("LOG FILE HAS WRAPPED. INCARNATION 2", lines[0])
        self.assertRegex(lines[1], rf"^Pid {m.proc.pid}\. NIM started at \d\d/\d\d \d\d:\d\d:\d\d\.$")
        self.assertEqual(f"Device/address open: {OWN}.", lines[2])
        self.assertRegex(lines[3], r"^Last netmon status: (Adapter is up|Unkown adapter state)\.$")
        self.assertEqual("---------------------.", lines[4])

    def test_a_link_at_the_log_name_is_not_followed(self):
        logdir = tempfile.mkdtemp()
        target = os.path.join(logdir, "victim")
        with open(target, "w") as f:
            f.write("precious\n")
        os.symlink(target, os.path.join(logdir, "nim.log"))
        m = nimdrv.Module(IFMOD, ("-l", "4"), {"HB_LOGDIR": logdir, "HA_NIM_LOGFILENAME": "nim.log"})
        self.addCleanup(m.stop)
        m.accept()
        m.alive()
        m.close_connection()
        self.assertEqual(0, m.wait(60))
        with open(target) as f:
            self.assertEqual("precious\n", f.read())
        self.assertTrue(os.path.islink(os.path.join(logdir, "nim.log")))
        self.assertEqual([], glob.glob(os.path.join(logdir, "nim.log.0*")))


class Signals(ModuleCase):
    def test_a_synchronous_signal_is_recorded_in_a_new_file_only(self):
        cases = [  # what lies at "NIM_sigal" before, why
            (None, "nothing: the file is made"),
            ("link", "a symbolic link: not followed, nothing written"),
        ]
        for before, why in cases:
            with self.subTest(why):
                cwd = tempfile.mkdtemp()
                victim = os.path.join(cwd, "victim")
                if before == "link":
                    open(victim, "w").close()
                    os.symlink(victim, os.path.join(cwd, "NIM_sigal"))
                m = self.start(env={"HA_NIM_NO_CORE": "1"}, cwd=cwd)
                m.accept()
                m.alive()
                os.kill(m.proc.pid, 11)
                time.sleep(1)
                self.assertIsNone(m.proc.poll(), "the module did not stay after the signal")
                if before is None:
                    with open(os.path.join(cwd, "NIM_sigal")) as f:
                        self.assertEqual(f"NIM pid {m.proc.pid} got signal 11\n", f.read())
                else:
                    self.assertTrue(os.path.islink(os.path.join(cwd, "NIM_sigal")))
                    self.assertEqual(0, os.path.getsize(victim))
                m.stop()


class Harness(unittest.TestCase):
    """The daemon's real module control (nim_harness) runs the module."""

    def test_the_daemon_opens_the_module_and_hears_its_adapter_go_down(self):
        logdir, rundir = tempfile.mkdtemp(), tempfile.mkdtemp()
        os.chmod(rundir, 0o755)
        env = dict(os.environ, HB_LOGDIR=logdir, HA_NIM_ARE_YOU_ALIVE_PERIOD="2")
        env.pop("HB_SOCKETDIR", None)
        h = subprocess.Popen(["/usr/lib/zt-test/nim_harness", "--rundir", rundir, "--program", IFMOD,
                              "--address", OWN, "--nodes", PEER], env=env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (h.terminate(), h.wait()))
        lines = []

        def wait_for(prefix, seconds):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                line = h.stdout.readline()
                if not line:
                    return None
                lines.append(line)
                if line.startswith(prefix):
                    return line
            return None

        self.assertIsNotNone(wait_for("state NIM_STATE_OPEN", 30), lines)
        self.assertIsNotNone(wait_for("alive 2", 60), lines)
        sh("ip link set v0 down")
        self.addCleanup(sh, "ip link set v0 up")
        deadline = time.monotonic() + 60
        service = ""
        want = f"Received adapter status for address {OWN}. Adapter state: 2."
        while time.monotonic() < deadline and want not in service:
            time.sleep(0.5)
            service = "".join(open(f, errors="replace").read() for f in glob.glob(os.path.join(logdir, "tpsv.*")))
        self.assertIn(want, service)
        self.assertIn("Interface flags for adapter indicate that the adapter is down.", service)
        module_log = "".join(open(f, errors="replace").read() for f in glob.glob(os.path.join(logdir, "nim.tpsv.*")))
        self.assertIn("Received an OPEN command", module_log)


if __name__ == "__main__":
    unittest.main()
