#!/usr/bin/python3
# Remote-shell stand-in for the simulated cluster: "rsh ADDRESS word..." joins the words
# with blanks and has the node's "rshd" run that text with /bin/sh -c, so the text meets
# exactly one shell (the remote one) and the caller's quoting decides what it sees.
# One file serves both ends; the name it is started under picks the role. The server has
# no authentication at all: it exists for tests on the test network and nowhere else.
#
# Wire (TCP port 514, big-endian):
#   request  "ZRS1" | u32 length (at most 65536) | that many bytes of command text
#   reply    frames: u8 kind | u32 length (at most 65536) | payload
#            kind 1 standard output bytes, kind 2 standard error bytes,
#            kind 3 the exit status as a u32 (128 + N after signal N), always last
import ipaddress
import os
import pwd
import select
import signal
import socket
import struct
import sys

PORT = 514
MAGIC = b"ZRS1"
MAX_PAYLOAD = 65536
OUT, ERR, STATUS = 1, 2, 3
FRAME = struct.Struct(">BI")
LENGTH = struct.Struct(">I")
TEST_NET = ipaddress.ip_network("10.250.0.0/24")
CONNECT_TIMEOUT = 3.0   # an absent node must fail the caller quickly
REQUEST_TIMEOUT = 10.0  # a client that never sends its request is dropped


def die(msg, code=1):
    sys.stderr.write(msg + "\n")
    sys.exit(code)


def recv_exact(sock, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            raise EOFError("connection closed")
        buf += chunk
    return bytes(buf)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


# --- client ---------------------------------------------------------------------------

def client(args):
    if len(args) < 2 or args[0].startswith("-"):
        die("usage: rsh ADDRESS command [arg...]")
    addr = args[0]
    try:
        family = socket.AF_INET6 if ipaddress.ip_address(addr).version == 6 else socket.AF_INET
    except ValueError:
        die(f"rsh: {addr}: not a numeric address")
    command = b" ".join(os.fsencode(a) for a in args[1:])
    if len(command) > MAX_PAYLOAD:
        die(f"rsh: the command is longer than {MAX_PAYLOAD} bytes")
    # Behave as a filter does when its reader goes away.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)

    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.settimeout(CONNECT_TIMEOUT)
    try:
        sock.connect((addr, PORT))
    except OSError as e:
        die(f"rsh: cannot reach {addr}: {e.strerror or 'timed out'}")
    sock.settimeout(None)
    # A link that drops while the command runs ends the wait within seconds.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE, 1)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPIDLE, 5)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPINTVL, 2)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPCNT, 3)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_USER_TIMEOUT, 12000)
    try:
        sock.sendall(MAGIC + LENGTH.pack(len(command)) + command)
        while True:
            kind, n = FRAME.unpack(recv_exact(sock, FRAME.size))
            if n > MAX_PAYLOAD:
                die(f"rsh: bad reply from {addr}")
            payload = recv_exact(sock, n)
            if kind == STATUS and n == LENGTH.size:
                sys.exit(LENGTH.unpack(payload)[0] & 0xFF)
            if kind not in (OUT, ERR):
                die(f"rsh: bad reply from {addr}")
            write_all(kind, payload)  # frame kinds 1 and 2 are the descriptors
    except (OSError, EOFError) as e:
        die(f"rsh: connection to {addr} lost: {getattr(e, 'strerror', None) or e}")


# --- server ---------------------------------------------------------------------------

def send_frame(sock, kind, payload):
    sock.sendall(FRAME.pack(kind, len(payload)) + payload)


def command_env():
    try:
        user = pwd.getpwuid(os.getuid()).pw_name
    except KeyError:
        user = str(os.getuid())
    return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/", "SHELL": "/bin/sh",
            "USER": user, "LOGNAME": user}


def start_command(command, out_w, err_w):
    pid = os.fork()
    if pid:
        return pid
    try:
        os.setsid()  # its own group, so a vanished client takes all of it down
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(out_w, 1)
        os.dup2(err_w, 2)
        os.closerange(3, os.sysconf("SC_OPEN_MAX"))
        os.chdir("/")
        # Ignored signals survive exec; the command starts as from a login.
        for sig in (signal.SIGPIPE, signal.SIGCHLD, signal.SIGXFSZ):
            signal.signal(sig, signal.SIG_DFL)
        os.execve("/bin/sh", [b"sh", b"-c", command], command_env())
    except BaseException as e:  # noqa: BLE001 - the child must never return
        os.write(2, f"rshd: cannot run /bin/sh: {e}\n".encode())
    os._exit(127)


def serve(conn):
    conn.settimeout(REQUEST_TIMEOUT)
    try:
        head = recv_exact(conn, len(MAGIC) + LENGTH.size)
        (n,) = LENGTH.unpack(head[len(MAGIC):])
        if head[:len(MAGIC)] != MAGIC or n > MAX_PAYLOAD:
            return
        command = recv_exact(conn, n)
    except (OSError, EOFError):
        return
    conn.settimeout(None)
    if b"\0" in command:
        send_frame(conn, ERR, b"rshd: the command holds a NUL byte\n")
        send_frame(conn, STATUS, LENGTH.pack(126))
        return

    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    pid = start_command(command, out_w, err_w)
    os.close(out_w)
    os.close(err_w)
    kinds = {out_r: OUT, err_r: ERR}
    try:
        while kinds:
            ready, _, _ = select.select(list(kinds) + [conn], [], [])
            if conn in ready:
                # The client sends nothing after its request: anything here means it left.
                raise ConnectionError
            for fd in ready:
                data = os.read(fd, MAX_PAYLOAD)
                if data:
                    send_frame(conn, kinds[fd], data)
                else:
                    os.close(fd)
                    del kinds[fd]
    except OSError:
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        return
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    try:
        send_frame(conn, STATUS, LENGTH.pack(128 - code if code < 0 else code))
    except OSError:
        pass


def in_host_network():
    # Nodes of the simulated cluster are harnessed hosts with networks of their own.
    return os.environ.get("ZT_TESTHOST") != "1"


def server(args):
    if len(args) != 1:
        die("usage: rshd ADDRESS (an address of this node on 10.250.0.0/24)", 2)
    try:
        addr = ipaddress.ip_address(args[0])
    except ValueError:
        die(f"rshd: {args[0]}: not a numeric address", 2)
    if addr not in TEST_NET:
        die(f"rshd: {addr} is not on the test network {TEST_NET}; refusing to listen", 2)
    if in_host_network():
        die("rshd: this is the host's own network; rshd serves simulated nodes only", 2)
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        lsock.bind((str(addr), PORT))
        lsock.listen(64)
    except OSError as e:
        die(f"rshd: cannot listen on {addr} port {PORT}: {e.strerror}", 1)

    # The starter returns once the port listens; the server goes on detached.
    if os.fork():
        os._exit(0)
    os.setsid()
    os.chdir("/")
    null = os.open(os.devnull, os.O_RDWR)
    os.dup2(null, 0)
    os.dup2(null, 1)
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # connection handlers reap themselves
    while True:
        conn, peer = lsock.accept()
        if ipaddress.ip_address(peer[0]) not in TEST_NET:
            conn.close()
            continue
        if os.fork() == 0:
            lsock.close()
            signal.signal(signal.SIGCHLD, signal.SIG_DFL)
            try:
                serve(conn)
            finally:
                os._exit(0)
        conn.close()


if __name__ == "__main__":
    if os.path.basename(sys.argv[0]).startswith("rshd"):
        server(sys.argv[1:])
    else:
        client(sys.argv[1:])
