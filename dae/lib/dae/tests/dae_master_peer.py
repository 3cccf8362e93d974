#!/usr/bin/python3
"""An independent stand-in for the controller master, as a socket daemon sees it: it
detaches into a session of its own under process 1, takes the name "svcmaster" and the
master's ready semaphore, binds "/dev/SVC", starts the daemon with its socket on
descriptor 0, sends it requests from "/dev/SVC" with its own reply socket as the return
address, and reports every packet of each answer. The daemon's short-status questions
on "/dev/SVC" are answered as the master would. Packet layouts are written here from
the packets' field lists.

    dae_master_peer.py --daemon PATH [--arg A]... [--name NAME] [--group G]
                       [--comm COMM] [--ruid N] [--tty] [--status normal|title|error]
                       request...

Requests, served in order:
    req:OBJ:ACTION:PARM1:PARM2[:DATA]  a request; DATA and a NUL follow it
    size:N:ACTION                      a request of N bytes in all (filler after it);
                                       below 156 bytes no answer is awaited
    from:PATH:ACTION                   sent from a socket bound at PATH
    unnamed:ACTION                     sent from an unbound socket (no answer)
    pause:PATH                         wait until PATH exists (the test looks on)
    wait                               wait for the daemon to end
Output: "ready" once detached, "daemon PID", then per request "request N" and its
packets: "status cont=C len=L entries=K", "entry TYPE STATUS NAME|TEXT", "inform
len=L msg=M", "final rtncode=R objtype=T objname=N len=L msg=M", "short V" or
"timeout"; at the end "exit STATUS" (the daemon's wait status) or "killed", then an
empty line.
"""
import ctypes
import fcntl
import os
import select
import signal
import socket
import struct
import sys
import termios
import time

SVCHDR = "@110s4xhh"       # retaddr, pad, dversion, cont
SUBREQ = "@hhhh30s"        # object, action, parm1, parm2, objname
SVRREPLY = "@hh65s30s256sx"  # rtncode, objtype, objtext, objname, rtnmsg
STATCODE = "@hh65s30sx"    # objtype, status, objtext, objname
DEMNREQ = "@hhi30s2x"      # action, dversion, pid, subsysname
assert struct.calcsize(SVCHDR) == 118 and struct.calcsize(SUBREQ) == 38
assert struct.calcsize(SVRREPLY) == 356 and struct.calcsize(STATCODE) == 100
assert struct.calcsize(DEMNREQ) == 40

MASTER = "/dev/SVC"
UNIXDIR = "/dev/.SVC-unix/"
TIMEOUT = 20

libc = ctypes.CDLL(None, use_errno=True)


class Sembuf(ctypes.Structure):
    _fields_ = [("sem_num", ctypes.c_ushort), ("sem_op", ctypes.c_short), ("sem_flg", ctypes.c_short)]


def take_master_semaphore():
    """The master's lock at value 2 (up and ready); the undo gives it back at exit."""
    if not os.path.exists("/sbin/svcmaster"):
        open("/sbin/svcmaster", "w").close()  # only its inode makes the key
    key = libc.ftok(b"/sbin/svcmaster", 98)
    sem = libc.semget(key, 1, 0o1000 | 0o644)  # IPC_CREAT
    op = Sembuf(0, 2, 0x1000)                  # SEM_UNDO
    if key == -1 or sem < 0 or libc.semop(sem, ctypes.byref(op), 1) != 0:
        raise OSError(ctypes.get_errno(), "master semaphore")


def text(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def esc(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n")


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def unix_addr(path):
    """A sockaddr_un as the return header carries it: family 1, then the path."""
    return struct.pack("@H108s", socket.AF_UNIX, path.encode())


def bound(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    if os.path.lexists(path):
        os.unlink(path)
    s.bind(path)
    return s


def request(reply_path, obj, action, parm1, parm2, data=b""):
    hdr = struct.pack(SVCHDR, unix_addr(reply_path), 1, 0)
    return hdr + struct.pack(SUBREQ, obj, action, parm1, parm2, args.name.encode()) + data


def status_answer(pkt, sender, master):
    """The master's short status of one pid: the title entry and the instance's entry,
    then a header alone that ends the answer."""
    if len(pkt) < 44:
        return
    action, version, pid, _ = struct.unpack_from(DEMNREQ, pkt)
    out("asked action=%d pid=%d" % (action, pid))
    if args.status == "error":
        master.sendto(struct.pack("@h", -9004), sender)
        return
    entries = [struct.pack(STATCODE, 0, 0, b"Group            PID     Status", b"Subsystem        ")]
    if args.status == "normal":
        entries.append(struct.pack(STATCODE, 17, 1, ("%-16s %-5d  " % (args.group, pid)).encode(),
                                   (" %-16s" % args.name).encode()))
    master.sendto(struct.pack(SVCHDR, b"", 1, 2) + b"".join(entries), sender)
    master.sendto(struct.pack(SVCHDR, b"", 1, 0), sender)


def report_packet(pkt):
    """Reports one answer packet; True when it ends the answer."""
    if len(pkt) == 2:
        out("short %d" % struct.unpack("@h", pkt)[0])
        return True
    if len(pkt) < 118:
        out("runt len=%d" % len(pkt))
        return True
    cont = struct.unpack_from("@h", pkt, 116)[0]
    if cont == 2:
        n = (len(pkt) - 118) // 100
        out("status cont=2 len=%d entries=%d" % (len(pkt), n))
        for i in range(n):
            t, st, otext, oname = struct.unpack_from(STATCODE, pkt, 118 + 100 * i)
            out("entry %d %d %s|%s" % (t, st, esc(text(oname)), esc(text(otext))))
        return False
    body = pkt[118:].ljust(356, b"\0")
    rtncode, objtype, _, objname, rtnmsg = struct.unpack(SVRREPLY, body[:356])
    if cont == 1:
        out("inform len=%d msg=%s" % (len(pkt), esc(text(rtnmsg))))
        return False
    out("final cont=%d rtncode=%d objtype=%d objname=%s len=%d msg=%s" %
        (cont, rtncode, objtype, esc(text(objname)), len(pkt), esc(text(rtnmsg))))
    return True


def await_answer(sock, master):
    deadline = time.time() + TIMEOUT
    while True:
        left = deadline - time.time()
        ready, _, _ = select.select([sock, master], [], [], max(left, 0))
        if not ready:
            out("timeout")
            return
        if master in ready:
            pkt, sender = master.recvfrom(8192)
            status_answer(pkt, sender, master)
        if sock in ready and report_packet(sock.recv(9000)):
            return


def detach():
    """Becomes a child of process 1 leading its own session, as the master runs."""
    if os.fork() > 0:
        os._exit(0)
    os.setsid()
    while os.getppid() != 1:
        time.sleep(0.01)
    libc.prctl(15, args.comm.encode(), 0, 0, 0)  # PR_SET_NAME
    if args.tty:
        master_fd, slave_fd = os.openpty()
        fcntl.ioctl(slave_fd, termios.TIOCSCTTY, 0)
    if args.ruid is not None:
        os.setresuid(args.ruid, 0, 0)


def start_daemon(dsock):
    pid = os.fork()
    if pid == 0:
        os.dup2(dsock.fileno(), 0)
        null = os.open("/dev/null", os.O_WRONLY)
        err = os.open(args.stderr, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644) if args.stderr else null
        os.dup2(null, 1)
        os.dup2(err, 2)
        os.closerange(3, 1024)
        os.execv(args.daemon, [args.daemon] + args.arg)
        os._exit(127)
    return pid


def main():
    detach()
    take_master_semaphore()  # after the fork: a child inherits no undo
    out("ready")
    os.makedirs(UNIXDIR, exist_ok=True)
    master = bound(MASTER)
    tag = "%d" % os.getpid()
    dpath, rpath = UNIXDIR + "SVCdae" + tag, UNIXDIR + "SVCpeer" + tag
    dsock, reply = bound(dpath), bound(rpath)
    daemon = start_daemon(dsock)
    dsock.close()
    out("daemon %d" % daemon)
    status = None
    for n, spec in enumerate(args.requests, 1):
        out("request %d" % n)
        f = spec.split(":", 5)
        if f[0] == "req":
            data = f[5].encode() + b"\0" if len(f) > 5 else b""
            master.sendto(request(rpath, int(f[1]), int(f[2]), int(f[3]), int(f[4]), data), dpath)
            await_answer(reply, master)
        elif f[0] == "size":
            pkt = request(rpath, 17, int(f[2]), 0, 0)
            size = int(f[1])
            pkt = (pkt + b"x" * size)[:size]
            master.sendto(pkt, dpath)
            if size >= 156:
                await_answer(reply, master)
        elif f[0] == "from":
            s = bound(f[1])
            s.sendto(request(f[1], 17, int(f[2]), 0, 0), dpath)
            await_answer(s, master)
            s.close()
            os.unlink(f[1])
        elif f[0] == "unnamed":
            s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            s.sendto(request(rpath, 17, int(f[1]), 0, 0), dpath)
            s.close()
        elif f[0] == "pause":
            deadline = time.time() + TIMEOUT
            while not os.path.exists(f[1]) and time.time() < deadline:
                time.sleep(0.01)
        elif f[0] == "wait":
            status = os.waitpid(daemon, 0)[1]
    if status is None:
        done, status = os.waitpid(daemon, os.WNOHANG)
        if done == 0:
            os.kill(daemon, signal.SIGKILL)
            os.waitpid(daemon, 0)
            status = None
    out("killed" if status is None else "exit %d" % status)
    for p in (dpath, rpath, MASTER):
        if os.path.lexists(p):
            os.unlink(p)
    out("")


if __name__ == "__main__":
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--daemon", required=True)
    ap.add_argument("--arg", action="append", default=[])
    ap.add_argument("--name", default="daedemo")
    ap.add_argument("--group", default="demo")
    ap.add_argument("--comm", default="svcmaster")
    ap.add_argument("--ruid", type=int)
    ap.add_argument("--tty", action="store_true")
    ap.add_argument("--stderr")
    ap.add_argument("--status", default="normal", choices=["normal", "title", "error"])
    ap.add_argument("requests", nargs="*")
    args = ap.parse_args()
    main()
