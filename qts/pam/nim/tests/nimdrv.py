#!/usr/bin/env python3
"""nimdrv: the daemon's end of one network interface module, for tests. It forks the
module with HB_SOCKETDIR set to a directory of mode 0700, listens on the module's socket
there ("<dir>/<program>.<pid>", as the daemon does) and speaks through tpsvwire.nim: no
codec of its own, and raw bytes where a test wants a hostile daemon.

As a library: Module(program, args, env) ... .open(...), .alive(), .start_hb(...),
.monitor(...), .send_msg(...), .send(...), .recv().
As a command: nimdrv.py PROGRAM [ARG...] reads one command a line from standard input
(open IP PORT [MIN MAX RETRIES [REMOTE,...]], open_dev PATH, close IP PORT, alive,
start_hb IP PORT MS, monitor IP PORT MS SENSITIVITY, stop_hb, stop_monitor, send IP PORT
HEX, exit, dms_start, dms_stop, raw HEX, wait SECONDS, eof; an IP of "-" names the
line's far end) and prints every message it receives. Heartbeats are HEART_BEAT packets
of the group GROUP (below), from and to it."""

import os
import select
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
if not os.path.isdir(os.path.join(sys.path[0], "tpsvwire")):
    sys.path.insert(0, os.path.join(sys.path[0], "..", "..", "tests"))
from tpsvwire import nim  # noqa: E402
from tpsvwire.nim import Addr, Message, MsgType as T  # noqa: E402
from tpsvwire.packet import Id, Kind, Packet  # noqa: E402

IFMOD_IP = "/usr/sbin/kestiv/bin/ifmod_ip"
IFMOD_SERIAL = "/usr/sbin/kestiv/bin/ifmod_serial"
# The group of the heartbeats nimdrv sends and watches.
GROUP = Id.of("10.9.9.9", 0x08000001)


def heartbeat(sender="0.0.0.0", group=GROUP, from_group=None, body=b""):
    """A HEART_BEAT packet of the adapter at the sender's address in the group (from_group
    the group too unless given)."""
    return Packet(Kind.HEART_BEAT, body, from_id=Id.of(sender, 1), from_group=from_group or group,
                  to_group=group).encode()


def address(ip, port=4890):
    """An IPv4 record, or the line's device record for "-" (an empty name)."""
    return Addr.device("") if ip == "-" else Addr.ipv4(ip, port)


class Module:
    """One module process and the daemon's end of its connection."""

    def __init__(self, program=IFMOD_IP, args=(), env=None, listen=True, argv0=None, cwd=None, wrap=()):
        """wrap: a command that runs the module in its place (ip netns exec NS), as long as
        it executes the program in the same process."""
        self.dir = tempfile.mkdtemp(prefix="nimdrv.")
        os.chmod(self.dir, 0o700)
        environment = dict(os.environ)
        environment["HB_SOCKETDIR"] = self.dir
        environment.update(env or {})
        self.program = argv0 or program
        command = [*wrap, program, *args] if wrap else [self.program, *args]
        # The module's standard error is the test's: a sanitizer's report of its end shows
        # in the test's log, not a bare reset of the connection.
        self.proc = subprocess.Popen(command, executable=None if wrap else program, env=environment,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, cwd=cwd)
        self.path = nim.sockname(self.dir, self.program, self.proc.pid)
        self.listener = self.conn = None
        self.seen = []  # every message received, in order
        if listen:
            self.listen()

    def listen(self):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        os.chmod(self.path, 0o660)
        self.listener.listen(1)

    def accept(self, timeout=60):
        ready, _, _ = select.select([self.listener], [], [], timeout)
        if not ready:
            raise TimeoutError("the module did not connect")
        self.conn, _ = self.listener.accept()
        self.listener.close()
        self.listener = None
        return self

    def send(self, message):
        self.conn.sendall(message.encode() if isinstance(message, Message) else bytes(message))

    def recv(self, timeout=60):
        """The next message, or None after timeout seconds; NimError(EOF) at the end."""
        ready, _, _ = select.select([self.conn], [], [], timeout)
        if not ready:
            return None
        m = nim.read_message(self.conn)
        self.seen.append(m)
        return m

    def wait_for(self, mtype, timeout=60, pred=lambda m: True):
        """The next message of the type (that pred accepts); None on time-out."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            m = self.recv(left)
            if m is not None and m.type == mtype and pred(m):
                return m

    def open(self, ip, port=4890, local=(), remote=(), min_size=16, max_size=9564, retries=3, timeout=60):
        self.send(Message(T.HA_NIM_OPEN, {
            "addr": Addr.ipv4(ip, port), "local": [Addr.ipv4(a) for a in local],
            "remote": [Addr.ipv4(a) for a in remote],
            "open_data": nim.OpenData(min_packet_size=min_size, max_packet_size=max_size,
                                      num_send_retries=retries)}))
        return self.wait_for(T.HA_NIM_OPEN_RESPONSE, timeout)

    def open_device(self, path, min_size=76, max_size=9564, retries=0, timeout=60):
        """OPEN of a serial line's device."""
        self.send(Message(T.HA_NIM_OPEN, {
            "addr": Addr.device(path), "local": [], "remote": [],
            "open_data": nim.OpenData(min_packet_size=min_size, max_packet_size=max_size,
                                      num_send_retries=retries)}))
        return self.wait_for(T.HA_NIM_OPEN_RESPONSE, timeout)

    def start_hb(self, to, packet=None, ms=1000, sender="0.0.0.0"):
        """Heartbeats to the address record: packet, or those of the adapter at sender."""
        self.command(T.HA_NIM_START_HB, packet=(to, packet if packet is not None else heartbeat(sender)),
                     send_info=nim.HbSendInfo(how_often_msec=ms))

    def monitor(self, watched, ms=2000, sensitivity=4, group=GROUP):
        self.command(T.HA_NIM_MONITOR_HB, addr=watched,
                     monitor_info=nim.HbMonitorInfo(group=tuple(group), how_often_msec=ms,
                                                    sensitivity=sensitivity))

    def send_msg(self, to, packet):
        self.command(T.HA_NIM_SEND_MSG, packet=(to, bytes(packet)))

    def stop_hb(self, to=None):
        self.command(T.HA_NIM_STOP_HB, addr=to or Addr.device(""))

    def stop_monitor(self, watched=None):
        self.command(T.HA_NIM_STOP_MONITOR, addr=watched or Addr.device(""))

    def alive(self, timeout=60):
        self.send(Message(T.HA_NIM_ARE_YOU_ALIVE))
        m = self.wait_for(T.HA_NIM_I_AM_ALIVE, timeout)
        return m.statistics if m is not None else None

    def command(self, mtype, **fields):
        self.send(Message(mtype, fields))

    def close_connection(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def wait(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        self.close_connection()
        if self.listener is not None:
            self.listener.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        try:
            os.unlink(self.path)
        except OSError:
            pass
        try:
            os.rmdir(self.dir)
        except OSError:
            pass


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    m = Module(argv[1], argv[2:]).accept()
    own = "0.0.0.0"  # the opened address: the heartbeats' sender

    def show(msg):
        print(nim.MsgType(msg.type).name, {k: v for k, v in msg.fields.items()}, flush=True)

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        if cmd == "open":
            sizes = [int(w) for w in words[3:6]] if len(words) >= 6 else [16, 9564, 3]
            remote = words[6].split(",") if len(words) > 6 else ()
            r = m.open(words[1], int(words[2]), remote=remote, min_size=sizes[0], max_size=sizes[1],
                       retries=sizes[2])
            own = words[1]
            if r is not None:
                show(r)
        elif cmd == "open_dev":
            r = m.open_device(words[1])
            if r is not None:
                show(r)
        elif cmd == "close":
            m.command(T.HA_NIM_CLOSE, addr=Addr.ipv4(words[1], int(words[2])))
        elif cmd == "start_hb":
            m.start_hb(address(words[1], int(words[2])), ms=int(words[3]), sender=own)
        elif cmd == "monitor":
            m.monitor(address(words[1], int(words[2])), ms=int(words[3]), sensitivity=int(words[4]))
        elif cmd in ("stop_hb", "stop_monitor"):
            (m.stop_hb if cmd == "stop_hb" else m.stop_monitor)()
        elif cmd == "send":
            m.send_msg(address(words[1], int(words[2])), bytes.fromhex(words[3]))
        elif cmd in ("alive", "exit", "dms_start", "dms_stop"):
            m.command({"alive": T.HA_NIM_ARE_YOU_ALIVE, "exit": T.HA_NIM_EXIT,
                       "dms_start": T.HA_NIM_DMS_START, "dms_stop": T.HA_NIM_DMS_STOP}[cmd])
        elif cmd == "raw":
            m.send(bytes.fromhex(words[1]))
        elif cmd == "eof":
            m.close_connection()
            break
        end = time.monotonic() + (float(words[1]) if cmd == "wait" else 0.5)
        while m.conn is not None and time.monotonic() < end:
            msg = m.recv(max(0.0, end - time.monotonic()))
            if msg is not None:
                show(msg)
    print("exit status", m.wait(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
