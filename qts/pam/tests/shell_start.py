#!/usr/bin/python3
"""tpsvd on one harnessed node (testhost/zt-testhost --net, as root of the node): started
from a shell it detaches, so this test makes itself the subreaper of its children and
collects the daemon's own exit status. One table of machines lists that end start-up,
a group-writable run directory, a one-node list stopped by SIGTERM or asked to read
its list again by SIGHUP, and the daemon under svcmaster, whose status lines must
arrive whole with a 14-character network name.
The system log is this node's /dev/log, read here."""

import ctypes
import glob
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testhost"))
import zt_harness  # noqa: E402

zt_harness.require_harness("/dev/log, /var/ha and /var/zt-test")

TPSVD = "/usr/sbin/kestiv/bin/tpsvd"
CLIENT = "/usr/lib/zt-test/tpsvclient"
BIN = "/usr/sbin/kestiv/bin"
RUNDIR = "/var/ha/run/tpsv"
LOGDIR = "/var/ha/log"
LIST = RUNDIR + "/machines.lst"
PR_SET_CHILD_SUBREAPER = 36

ONE_NODE = ("*InstanceNumber=1\n*configId=1\nTS_Frequency=1\nTS_Sensitivity=4\n"
            "Network Name {name}\nNetwork Type ip\n"
            "1 lo 127.0.0.1\n")
# A group of one on the loopback adapter needs a module that opens it: only the tests'
# nimstub does (ifmod_ip, like the adapter health library, leaves loopback alone).
ONE_NODE_ON_LOOPBACK = ONE_NODE.replace("Network Type ip\n", "Network Type ip\n*!NIM_pathname=/usr/lib/zt-test/nimstub\n")


def logs():
    """The service and user logs' text (all files of the log directory)."""
    service = user = ""
    for path in sorted(glob.glob(LOGDIR + "/tpsv.*")):
        if path.endswith((".out", ".err")):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        # tpsv.DD.HHMMSS is the service log; the user log adds the locale (C, C.UTF-8 ...).
        if len(os.path.basename(path).split(".")) > 3:
            user += text
        else:
            service += text
    return service, user


def clean_logs():
    for path in glob.glob(LOGDIR + "/*"):
        os.unlink(path)


class SystemLog:
    """The node's /dev/log, as a list of the records received."""

    def __init__(self):
        if os.path.exists("/dev/log"):
            os.unlink("/dev/log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("/dev/log")
        self.sock.setblocking(False)

    def drain(self):
        out = []
        while True:
            try:
                out.append(self.sock.recv(65536).decode("utf-8", "replace"))
            except BlockingIOError:
                return out


def daemon_children():
    """Process ids of this test's children that run tpsvd."""
    me = str(os.getpid())
    found = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat, encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[1] == me:
            found.append(int(stat.split("/")[2]))
    return found


def wait_for(cond, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def status_of(pid, seconds=30.0):
    """The exit status of a child (-1 on time-out)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status) & 0xFF
        time.sleep(0.05)
    return -1


def start_from_shell(args=("-n", "1")):
    """Starts tpsvd as a shell would: its first process exits 0 after handing the work
    to a detached child, which this test has adopted; answers that child's pid."""
    before = set(daemon_children())
    first = subprocess.Popen([TPSVD, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    assert first.wait(30) == 0, "the shell's process"
    found = []
    assert wait_for(lambda: found.extend(set(daemon_children()) - before) or found, 10), "no daemon"
    return found[0]


class Shell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        cls.syslog = SystemLog()
        os.makedirs("/var/zt-test", exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        # Nobody reads it after this class: a full queue would block every later sender
        # (svcmaster among them), so it is drained from here on.
        def drain():
            while True:
                select.select([cls.syslog.sock], [], [])
                cls.syslog.drain()
        threading.Thread(target=drain, daemon=True).start()

    def setUp(self):
        clean_logs()
        os.chmod(RUNDIR, 0o755)
        self.syslog.drain()

    def write_list(self, text):
        with open(LIST, "w", encoding="utf-8") as f:
            f.write(text)

    def test_lists_that_end_start_up(self):
        base = ONE_NODE.format(name="ip_net")
        cases = [
            ("one address on two networks", base + "Network Name other\n2 en1 127.0.0.1\n", 3, "2523-057"),
            ("a last line without newline", base + "2 lo 10.0.0.2", 3, "Configuration line too long"),
            ("own node missing", base.replace("1 lo 127.0.0.1\n", "2 lo 127.0.0.2\n"), 5, "2523-014"),
            ("node 2049", base + "2049 lo 10.0.0.9\n", 3, "2523-263"),
            ("security state error", base + "*!TpSvSeCStatus=error\n", 255, "2523-239"),
        ]
        for why, text, want, says in cases:
            with self.subTest(why):
                clean_logs()
                self.write_list(text)
                pid = start_from_shell()
                self.assertEqual(status_of(pid), want)
                service, user = logs()
                self.assertIn(says, service + user)

    def test_a_run_directory_others_may_write(self):
        self.write_list(ONE_NODE.format(name="ip_net"))
        os.chmod(RUNDIR, 0o775)
        try:
            pid = start_from_shell()
            self.assertEqual(status_of(pid), 5)
        finally:
            os.chmod(RUNDIR, 0o755)

    def test_one_node_stopped_by_sigterm(self):
        self.write_list(ONE_NODE.format(name="ip_net"))
        pid = start_from_shell()
        self.assertTrue(wait_for(lambda: "Using socket Port number = 4890." in logs()[0]), logs()[0][-2000:])
        self.assertTrue(wait_for(lambda: any("TS_START_ST" in r for r in self.syslog.drain())))
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(status_of(pid), 255)
        service, user = logs()
        self.assertIn("All closed...., Exiting with Return Code 15.", user)
        stops = [r for r in self.syslog.drain() if "TS_STOP_ST" in r]
        self.assertTrue(stops and "Signal SIGTERM" in stops[0], stops)
        ipcs = subprocess.run(["ipcs", "-m", "-s", "-q"], capture_output=True, text=True).stdout
        self.assertFalse([l for l in ipcs.splitlines() if l[:2] == "0x"], ipcs)


    def test_hangup_rereads_the_list(self):
        # From a shell SIGHUP asks for a refresh: an unchanged instance only says so; a
        # list with a duplicated address is refused, and the daemon goes on.
        self.write_list(ONE_NODE.format(name="ip_net"))
        pid = start_from_shell()
        self.assertTrue(wait_for(lambda: any("TS_START_ST" in r for r in self.syslog.drain())))
        try:
            for why, text, says in [
                ("unchanged", ONE_NODE.format(name="ip_net"), "No need to execute refresh"),
                ("duplicated address", ONE_NODE.format(name="ip_net").replace("*InstanceNumber=1", "*InstanceNumber=2")
                 + "2 lo 127.0.0.1\n", "2523-300 Refresh operation failed because of errors in machines.lst file."),
            ]:
                with self.subTest(why):
                    self.write_list(text)
                    seen = len(logs()[0])
                    os.kill(pid, signal.SIGHUP)
                    self.assertTrue(wait_for(lambda: says in logs()[0][seen:]), logs()[0][seen:])
                    new = logs()[0][seen:]
                    self.assertEqual(new.count(says), 1, new)
                    self.assertNotIn("Starting daemon refresh", new)
                    if why == "unchanged":
                        self.assertNotIn("2523-", new)
                    self.assertEqual(os.waitpid(pid, os.WNOHANG), (0, 0), "the daemon ended")
        finally:
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(status_of(pid), 255)


class UnderTheController(unittest.TestCase):
    """svcmaster started as init would; tpsv defined as a socket subsystem."""

    @classmethod
    def setUpClass(cls):
        env = dict(os.environ, PATH=BIN + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        cls.env = env
        os.makedirs("/var/zt-test", exist_ok=True)
        # As init would: a master adopted by this process (the shell tests' subreaper)
        # would make its daemons take their parent for another program and detach.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        subprocess.run(["setsid", "-f", "sh", "-c", "exec /sbin/svcmaster </dev/null >/dev/null 2>&1"], check=True)
        assert wait_for(lambda: os.path.exists("/dev/SVC"), 10), "svcmaster"
        cls.run_cmd(["svcadd", "-s", "tpsv", "-p", TPSVD, "-u", "root", "-K", "-i", "/dev/null", "-o",
                     LOGDIR + "/tpsv.out", "-e", LOGDIR + "/tpsv.err"])

    @classmethod
    def run_cmd(cls, argv):
        return subprocess.run(argv, capture_output=True, text=True, env=cls.env, timeout=60)

    def test_status_lines_arrive_whole(self):
        name = "heartbeat_ring"  # 14 characters, the widest the long form shows
        clean_logs()
        with open("/var/zt-test/node_number", "w", encoding="utf-8") as f:
            f.write("1\n")
        with open(LIST, "w", encoding="utf-8") as f:
            f.write(ONE_NODE_ON_LOOPBACK.format(name=name))
        self.assertEqual(self.run_cmd(["svcup", "-s", "tpsv"]).returncode, 0)
        self.assertTrue(wait_for(lambda: "active" in self.run_cmd(["svcls", "-s", "tpsv"]).stdout))
        long_form = ""

        def answered():
            # The status is answered at once, so the adapter's group of one may not
            # stand yet at the first ones.
            nonlocal long_form
            long_form = self.run_cmd(["svcls", "-l", "-s", "tpsv"]).stdout
            return "Number of nodes up: 1." in long_form and (name + " [ 0]    1    1  ") in long_form
        self.assertTrue(wait_for(answered, 30), long_form)
        lines = long_form.splitlines()
        self.assertIn("Network Name   Indx Defd Mbrs St Adapter ID      Group ID", lines)
        row = [l for l in lines if l.startswith(name + " [ 0]    1    1  ")]
        self.assertTrue(row and row[0].split()[6] == "127.0.0.1", long_form)  # name [ 0] defd mbrs state id
        self.assertIn("HB Interval = 1 secs. Sensitivity = 4 missed beats", lines)
        self.assertIn("  Number of nodes up: 1. Number of nodes down: 0.", lines)
        kv = self.run_cmd(["gsstatusc", "-s", "tpsv"]).stdout.splitlines()
        for want in [f"Network_Name:{name},Indx:0", f"Network_Name:{name},Mbrs:1",
                     f"Network_Name:{name},Adapter_ID_Addr:127.0.0.1", f"Network_Name:{name},Interface_Name:lo",
                     f"Network_Name:{name},HB_Interval:1", f"Network_Name:{name},Sensitivity:4",
                     "Num_Node_Config:1", "Num_Node_Up:1", "Reachable_Node_0000:40", "Group:tpsv",
                     "Status:active"]:
            self.assertIn(want, kv)
        self.assertTrue([l for l in kv if l.startswith(f"Network_Name:{name}. Missed_hbs_total: ")], kv)
        # A grace request for a network the daemon does not have is answered
        # HB_NO_SUCH_NETWORK (1) at once (grants come with a commit: client_grace_test).
        for offset, want in ((99, 1),):
            body = struct.pack("<hhi", offset, 0, 30).hex()
            out = self.run_cmd([CLIENT, "raw", "HB_ADAPTER_GRACE_REQ", body]).stdout
            replies = [l for l in out.splitlines() if l.startswith("reply ")]
            self.assertTrue(replies and "kind=HB_ADAPTER_GRACE" in replies[0] and f" value={want} " in replies[0],
                            out)
        # A stop by the controller ends the daemon with status 64.
        self.assertEqual(self.run_cmd(["svcdown", "-s", "tpsv"]).returncode, 0)
        self.assertTrue(wait_for(lambda: "inoperative" in self.run_cmd(["svcls", "-s", "tpsv"]).stdout, 30))
        self.assertIn("All closed...., Exiting with Return Code 64.", logs()[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
