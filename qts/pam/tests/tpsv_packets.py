#!/usr/bin/python3
"""Packet and segment helpers of the cluster scripts, read with tpsvwire (an independent
reading of the daemon's formats), never with the daemon's code:
  beats PCAP SRC             HEART_BEATs of SRC in a capture: "time sport dst" per line
  pick PCAP SRC              a signed packet of SRC, one whose body goes past its
                             signature if there is one: "DST HEX" (the whole datagram)
  send DST HEX MODE          sends the datagram to DST:4890 from this node, as it is
                             (asis), with its last body byte changed (body: a byte of
                             the signature when nothing follows it), or without its
                             signature and unsigned (unsigned)
  segment                    the key segment under its key: "size mode cuid on version"
  squat UID COUNT            as UID, makes 3152-byte segments under the keys the next
                             COUNT socket files would give the key segment
"""

import ctypes
import os
import socket
import sys

sys.path.insert(0, "/usr/lib/zt-test")
from tpsvwire import client, shm  # noqa: E402
from tpsvwire.packet import Kind, Packet, WireError  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from tpsv_pcap import frames  # noqa: E402

PORT = 4890


def packets(path, src):
    for t, s, sport, dst, payload in frames(path):
        if s != src:
            continue
        try:
            yield t, sport, dst, Packet.decode(payload), payload
        except WireError:
            continue


def cmd_beats(path, src):
    for t, sport, dst, p, _ in packets(path, src):
        if p.kind == Kind.HEART_BEAT:
            print(f"{t:.6f} {sport} {dst}")


def cmd_pick(path, src):
    best = None
    for _, _, dst, p, payload in packets(path, src):
        if not p.is_signed:
            continue
        try:
            _, body = p.realm_signature()
        except WireError:
            continue
        if best is None or len(body) > best[0]:
            best = (len(body), dst, payload)
    if best is None:
        sys.exit(f"no signed packet of {src}")
    print(best[1], best[2].hex())


def cmd_send(dst, hexdata, mode):
    data = bytes.fromhex(hexdata)
    p = Packet.decode(data)
    if mode == "body":
        p.realm_signature()  # a signature is there
        changed = bytearray(p.body)
        changed[-1] ^= 0x01
        p.body = bytes(changed)
    elif mode == "unsigned":
        _, body = p.realm_signature()
        p.body, p.length = body, len(body)
        p.treceive_sec = p.treceive_usec = 0
        p.trailer = b""
    elif mode != "asis":
        sys.exit(f"unknown mode {mode}")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(p.encode(), (dst, PORT))


def key_of_segment():
    return shm.ipc_key(client.DEFAULT_SOCKET, shm.PROJ_KEYS)


def cmd_segment():
    key = key_of_segment() & 0xFFFFFFFF
    # /proc/sysvipc/shm: key shmid perms size cpid lpid nattch uid gid cuid cgid ...
    with open("/proc/sysvipc/shm") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    row = next((r for r in rows if int(r[0]) & 0xFFFFFFFF == key), None)
    if row is None:
        sys.exit(f"no segment under 0x{key:08x}")
    seg = shm.read_keys(client.DEFAULT_SOCKET)
    current = seg.current
    print(row[3], row[2], row[9], current.security_on, current.key.version if current.key else -1)


def cmd_squat(uid, count):
    """The key follows the inode of the socket file, which the daemon makes anew at
    start: on the node's tmpfs inodes are numbered in turn, so the next `count` inode
    numbers after a probe file's cover the socket the next daemon makes."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
    probe = os.path.join(os.path.dirname(client.DEFAULT_SOCKET), ".squat-probe")
    os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600))
    try:
        inode = os.stat(probe).st_ino
        base = shm.ipc_key(probe, shm.PROJ_KEYS) & ~0xFFFF  # ftok: project, device, inode
    finally:
        os.unlink(probe)
    os.setuid(uid)
    made = 0
    for n in range(inode + 1, inode + 1 + count):
        key = ctypes.c_int32(base | (n & 0xFFFF)).value
        if libc.shmget(key, shm.KEY_SEGMENT_SIZE, 0o1000 | 0o2000 | 0o600) != -1:  # IPC_CREAT | IPC_EXCL
            made += 1
    print(made)


def main(argv):
    commands = {"beats": (cmd_beats, 2), "pick": (cmd_pick, 2), "send": (cmd_send, 3),
                "segment": (cmd_segment, 0), "squat": (lambda u, n: cmd_squat(int(u), int(n)), 2)}
    if not argv or argv[0] not in commands or len(argv) != commands[argv[0]][1] + 1:
        sys.exit(__doc__)
    commands[argv[0]][0](*argv[1:])


if __name__ == "__main__":
    main(sys.argv[1:])
