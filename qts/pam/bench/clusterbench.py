"""What detect_bench and scale_bench share, run on the switch of a simulated cluster
(testhost/zt-cluster through tools/run --cluster): the two sides they compare on the
same nodes, the topology daemon tpsvd (with its module) and Debian's corosync (knet, no
crypto, the same token), each started, watched through a client on the nodes, measured
from /proc and stopped, so that only one side runs at a time."""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CLIENT = "/usr/lib/zt-test/tpsvclient"
MACHINES = "/var/ha/run/tpsv/machines.lst"
COROSYNC_CONF = "/etc/corosync/corosync.conf"
COROSYNC_PID = "/run/zt-bench-corosync.pid"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def log(*text):
    print(*text, flush=True)


def node_numbers():
    return [int(k) for k in os.environ["ZT_NODES"].split()]


def on_node(k, *cmd, stdin=None, check=True):
    """Runs cmd on node k and returns its standard output."""
    r = subprocess.run(["zt-node", str(k), *cmd], input=stdin, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"node {k}: {' '.join(cmd)}: exit {r.returncode}: {r.stderr.strip()}")
    return r.stdout


def on_nodes(ks, fn):
    """fn(k) on every node at once; the results by node."""
    out, errors = {}, []

    def one(k):
        try:
            out[k] = fn(k)
        except Exception as e:  # noqa: BLE001 - reported below, with the node
            errors.append(f"node {k}: {e}")

    threads = [threading.Thread(target=one, args=(k,)) for k in ks]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("; ".join(errors))
    return out


def wait_for(what, limit, test, step=0.2):
    """Polls test() until it is true; False after limit seconds."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if test():
            return True
        time.sleep(step)
    return False


def cut(k, undo=False):
    subprocess.run(["zt-cut", *(["-u"] if undo else []), str(k)], check=True)


class Watcher:
    """A client on a node printing "... time=S.USEC ..." lines into a file of the switch."""

    def __init__(self, k, cmd, workdir, name):
        self.path = os.path.join(workdir, name)
        self.file = open(self.path, "w")
        self.proc = subprocess.Popen(["zt-node", str(k), *cmd], stdout=self.file,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def lines(self):
        with open(self.path) as f:
            return f.read().splitlines()

    def stop(self):
        try:
            self.proc.wait(15)  # the client ends with its daemon
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.file.close()


def field(line, key):
    for word in line.split():
        if word.startswith(key + "="):
            return word[len(key) + 1:]
    return None


class Side:
    """One membership service on every node of the cluster."""

    name = ""

    def __init__(self, ks, workdir):
        self.ks, self.workdir = ks, workdir

    def processes(self, k):
        """The process ids whose CPU time counts for node k."""
        raise NotImplementedError

    def cpu_ticks(self, k):
        total = 0
        for pid in self.processes(k):
            stat = on_node(k, "cat", f"/proc/{pid}/stat")
            fields = stat[stat.rindex(")") + 2:].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        return total


def eth0_bytes(k):
    """Bytes sent and received on node k's test interface (its own network namespace)."""
    for line in on_node(k, "cat", "/proc/net/dev").splitlines():
        name, _, rest = line.partition(":")
        if name.strip() == "eth0":
            f = rest.split()
            return int(f[8]), int(f[0])
    raise RuntimeError(f"node {k}: no eth0")


def idle_use(side, seconds):
    """CPU (% of one core) and bytes/s sent and received per node over an idle period."""
    ks = side.ks
    before = on_nodes(ks, lambda k: (side.cpu_ticks(k), eth0_bytes(k), time.monotonic()))
    time.sleep(seconds)
    after = on_nodes(ks, lambda k: (side.cpu_ticks(k), eth0_bytes(k), time.monotonic()))
    use = {}
    for k in ks:
        (c0, (tx0, rx0), t0), (c1, (tx1, rx1), t1) = before[k], after[k]
        span = t1 - t0
        use[k] = (100.0 * (c1 - c0) / CLK_TCK / span, (tx1 - tx0) / span, (rx1 - rx0) / span)
    return use


def proc_status(k, pid):
    """The fields of /proc/PID/status on node k, by name."""
    out = {}
    for line in on_node(k, "cat", f"/proc/{pid}/status").splitlines():
        key, _, value = line.partition(":")
        out[key] = value.strip()
    return out


def locked_kb(status):
    return int(status.get("VmLck", "0 kB").split()[0])


def memlock_limit(k, pid):
    """The soft RLIMIT_MEMLOCK of process pid on node k in kB, None when unlimited."""
    for line in on_node(k, "cat", f"/proc/{pid}/limits").splitlines():
        if line.startswith("Max locked memory"):
            soft = line.split()[3]
            return None if soft == "unlimited" else int(soft) // 1024
    raise RuntimeError(f"node {k}: no locked-memory limit for {pid}")


CAP_IPC_LOCK = 14


class Tpsv(Side):
    name = "tpsvd"
    # What the machines list asks for when pinning is on: text and stacks. With data as
    # well every later mapping is locked too (hundreds of MB a daemon), too much for
    # tens of daemons on one machine.
    PIN_KEYWORDS = ("*!TS_PinText", "*!TS_PinStack")

    # The module of the IP network: the daemon's own (NIM_DEFAULT_IP_PROGRAM) or the
    # tests' stand-in, named by the machines list.
    MODULES = {"ifmod_ip": None, "nimstub": "/usr/lib/zt-test/nimstub"}

    def configure(self, h, f, pin=False, module=None):
        """The beat, the sensitivity, pinning and (unless None: the list's own) the module."""
        edits = ["-e", f"s/^TS_Frequency=.*/TS_Frequency={h}/",
                 "-e", f"s/^TS_Sensitivity=.*/TS_Sensitivity={f}/",
                 "-e", r"/^\*!TS_Pin/d"]
        if pin:
            edits += ["-e", "0,/^Network Name/s//" + "\\n".join(self.PIN_KEYWORDS) + "\\n&/"]
        if module is not None:
            edits += ["-e", r"/^\*!NIM_pathname=/d"]
            if self.MODULES[module]:
                edits += ["-e", f"/^Network Type ip$/a *!NIM_pathname={self.MODULES[module]}"]
        on_nodes(self.ks, lambda k: on_node(k, "sed", "-i", *edits, MACHINES))

    def locked_memory(self, k):
        """VmLck (kB) of the daemon and of its module on node k, the daemon's locked-memory
        limit (kB, None: unlimited), whether it may lock past it (CAP_IPC_LOCK), and the
        locks it logged as failed."""
        pids = self.processes(k)
        daemon = proc_status(k, pids[0])
        modules = [locked_kb(proc_status(k, p)) for p in pids[1:]]
        failed = on_node(k, "sh", "-c", "cat /var/ha/log/tpsv.[0-9]*.[0-9]* 2>/dev/null"
                         " | grep -E 'call to (mlock|mlockall) returned' || true").splitlines()
        return {"daemon": locked_kb(daemon), "module": max(modules, default=0),
                "limit": memlock_limit(k, pids[0]),
                "ipc_lock": bool(int(daemon["CapEff"], 16) >> CAP_IPC_LOCK & 1),
                "failed": failed}

    def start(self):
        on_nodes(self.ks, lambda k: on_node(k, "svcup", "-s", "tpsv"))
        return time.time()

    def stop(self):
        on_nodes(self.ks, lambda k: on_node(k, "svcdown", "-s", "tpsv"))
        wait_for("tpsvd gone", 60, lambda: all(
            not on_node(k, "pidof", "tpsvd", check=False).strip() for k in self.ks))

    def group_of(self, k):
        """(members, state, group id) of node k's first network, or None."""
        status = on_node(k, "gsstatusc", "-s", "tpsv", check=False)
        mbrs = state = gid = None
        for line in status.splitlines():
            if line.startswith("Network_Name:") and "," in line:
                key, _, value = line.split(",", 1)[1].partition(":")
                if key == "Mbrs" and mbrs is None:
                    mbrs = value
                elif key == "St" and state is None:
                    state = value
                elif key == "Group_ID_Addr" and gid is None:
                    gid = value
        return (mbrs, state, gid) if mbrs else None

    def formed(self, n):
        """Every node shows one stable group of n members with one group id."""
        seen = on_nodes(self.ks, self.group_of)
        return (all(g and g[0] == str(n) and g[1] == "S" for g in seen.values())
                and len({g[2] for g in seen.values()}) == 1)

    def watch(self, k, name, seconds=None):
        cmd = [CLIENT, "subscribe", "--nodes"]
        if seconds is not None:
            cmd += ["--seconds", str(seconds)]
        return Watcher(k, cmd, self.workdir, name)

    @staticmethod
    def death_after(watcher, t0, k):
        """The time a node-death event naming node k arrived after t0, or None."""
        for line in watcher.lines():
            if "kind=HB_NODE_DEATH" in line and str(k) in (field(line, "nodes") or "").split(","):
                t = float(field(line, "time"))
                if t > t0:
                    return t
        return None

    @staticmethod
    def deaths(watcher):
        """(time, nodes) of every node death the watcher heard."""
        return [(float(field(line, "time")), field(line, "nodes")) for line in watcher.lines()
                if "kind=HB_NODE_DEATH" in line]

    def processes(self, k):
        # The daemon and its children: the module (run from a checked descriptor, so
        # its command name is not its file's).
        daemon = on_node(k, "pidof", "tpsvd", check=False).split()
        if not daemon:
            raise RuntimeError(f"node {k}: tpsvd does not run")
        return daemon + on_node(k, "pgrep", "-P", daemon[0], check=False).split()


class Corosync(Side):
    name = "corosync"

    def __init__(self, ks, workdir, watch_program):
        super().__init__(ks, workdir)
        self.watch_program = watch_program
        self.token_ms = 0

    def configure(self, h, f):
        self.token_ms = 2 * h * f * 1000
        nodelist = "".join(f"  node {{\n    ring0_addr: 10.250.0.{k}\n    nodeid: {k}\n  }}\n"
                           for k in self.ks)
        conf = ("totem {\n  version: 2\n  cluster_name: zt_bench\n  transport: knet\n"
                "  crypto_cipher: none\n  crypto_hash: none\n"
                f"  token: {self.token_ms}\n  token_coefficient: 0\n}}\n"
                f"nodelist {{\n{nodelist}}}\n"
                "logging {\n  to_stderr: yes\n  to_syslog: no\n  to_logfile: no\n  timestamp: on\n}\n")

        def one(k):
            on_node(k, "sh", "-c", "mkdir -p /etc/corosync /var/lib/corosync /var/log/corosync"
                    f" && cat >{COROSYNC_CONF}", stdin=conf)
        on_nodes(self.ks, one)

    def start(self):
        # Inside the node only: its /etc, /var and /run are the node's own.
        cmd = (f"setsid -f sh -c 'echo $$ >{COROSYNC_PID}; exec corosync -f"
               " </dev/null >>/var/log/corosync/zt-bench.log 2>&1'")
        on_nodes(self.ks, lambda k: on_node(k, "sh", "-c", cmd))
        return time.time()

    def stop(self):
        def one(k):
            on_node(k, "sh", "-c", f"[ ! -s {COROSYNC_PID} ] || kill $(cat {COROSYNC_PID}) 2>/dev/null;"
                    " true")
        on_nodes(self.ks, one)
        ok = wait_for("corosync gone", 60, lambda: all(
            not on_node(k, "pidof", "corosync", check=False).strip() for k in self.ks))
        if not ok:
            raise RuntimeError("corosync did not stop")
        on_nodes(self.ks, lambda k: on_node(k, "rm", "-f", COROSYNC_PID))

    def watch(self, k, name, seconds=None):
        cmd = [self.watch_program, "60"]
        if seconds is not None:
            cmd = ["timeout", str(seconds)] + cmd
        return Watcher(k, cmd, self.workdir, name)

    @staticmethod
    def memberships(watcher):
        """(time, set of members) of every ring change the watcher saw."""
        out = []
        for line in watcher.lines():
            if line.startswith("totem "):
                members = {int(m) for m in (field(line, "members") or "").split(",") if m}
                out.append((float(field(line, "time")), members))
        return out

    def death_after(self, watcher, t0, k):
        for t, members in self.memberships(watcher):
            if t > t0 and k not in members:
                return t
        return None

    def has_members(self, watcher, n):
        rings = self.memberships(watcher)
        return bool(rings) and len(rings[-1][1]) == n

    def deaths(self, watcher):
        """(time, lost members) of every ring change that lost a member."""
        rings = self.memberships(watcher)
        return [(t, sorted(a - b)) for (_, a), (t, b) in zip(rings, rings[1:]) if a - b]

    def locked_memory(self, k):
        return {"daemon": sum(locked_kb(proc_status(k, p)) for p in self.processes(k))}

    def processes(self, k):
        pids = on_node(k, "pidof", "corosync", check=False).split()
        if not pids:
            raise RuntimeError(f"node {k}: corosync does not run")
        return pids


def summary(values):
    """min, median, p95 and max of a list of numbers (p95 by nearest rank)."""
    s = sorted(values)
    p95 = s[max(0, -(-95 * len(s) // 100) - 1)]
    return s[0], statistics.median(s), p95, s[-1]


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def random_phase(h):
    time.sleep(random.uniform(0, h))


def workdir():
    return tempfile.mkdtemp(prefix="zt-bench.")


def fail(text):
    print(f"FAIL: {text}", file=sys.stderr, flush=True)
    sys.exit(1)
