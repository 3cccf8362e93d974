#!/usr/bin/python3
"""The installed tpsvwire and tpsvclient on a harnessed host (private /var and IPC
namespace): the client finds the daemon's socket at its default path, and the segment
readers attach real segments made under the documented keys, refusing one that another
user made or that has the wrong size."""

import ctypes
import errno
import os
import socket
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testhost"))
import zt_harness  # noqa: E402

zt_harness.require_harness("/var/ha and shared memory segments")

sys.path.insert(0, "/usr/lib/zt-test")
import tpsvwire  # noqa: E402
from tpsvwire import client as c, shm  # noqa: E402
from tpsvwire.packet import ip_word  # noqa: E402

TPSVCLIENT = "/usr/lib/zt-test/tpsvclient"
SOCKET = c.DEFAULT_SOCKET
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]
IPC_CREAT_EXCL = 0o1000 | 0o2000
IPC_RMID = 0


def make_segment(proj, data, size=None, mode=0o644):
    """A segment under ftok(SOCKET, proj) holding data; its id."""
    key = shm.ipc_key(SOCKET, proj)
    shmid = libc.shmget(key, ctypes.c_size_t(size or len(data)), IPC_CREAT_EXCL | mode)
    if shmid == -1:
        raise OSError(ctypes.get_errno(), "shmget")
    addr = libc.shmat(shmid, None, 0)
    ctypes.memmove(addr, data, len(data))
    libc.shmdt(addr)
    return shmid


class Installed(unittest.TestCase):
    def setUp(self):
        os.makedirs(os.path.dirname(SOCKET), exist_ok=True)
        self.objects = []

    def tearDown(self):
        for remove, oid in self.objects:
            remove(oid)
        if os.path.exists(SOCKET):
            os.unlink(SOCKET)

    def segment(self, proj, data, size=None):
        self.objects.append((lambda i: libc.shmctl(i, IPC_RMID, None), make_segment(proj, data, size)))

    def test_the_installed_package_is_used(self):
        self.assertTrue(tpsvwire.__file__.startswith("/usr/lib/zt-test/tpsvwire/"), tpsvwire.__file__)
        self.assertFalse(os.path.exists("/usr/lib/zt-test/tpsvwire/test_bodies.py"))
        self.assertEqual(subprocess.run([TPSVCLIENT, "--help"], capture_output=True).returncode, 0)

    def test_client_at_the_default_socket(self):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(SOCKET)
        listener.listen(1)
        cfg = c.Configuration(3, [c.Adapter(ip_word("10.250.0.3"), 0, "eth0", 48)])

        def serve():
            conn, _ = listener.accept()
            with conn:
                if c.decode_request(c.recv_frame(conn)).kind == c.Request.HB_GET_CONFIG_INFO:
                    conn.sendall(c.frame(c.Record(c.Reply.HB_CONFIGURATION_INFO, body=cfg.encode()).encode()))

        t = threading.Thread(target=serve, daemon=True)
        t.start()
        env = {k: v for k, v in os.environ.items() if not k.startswith(("HB_", "HA_"))}
        p = subprocess.run([TPSVCLIENT, "config"], capture_output=True, text=True, env=env, timeout=30)
        listener.close()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("adapter number=48 node=3 offset=0 address=10.250.0.3 network=0 type=eth0",
                      p.stdout.splitlines())

    def routes(self, sequence=4):
        raw = bytearray(shm.ROUTE_SEGMENT_SIZE)
        raw[52 * 3:52 * 3 + 12] = struct.pack("<IHH", sequence, 1, 0) + bytes.fromhex("0afa0003")
        return bytes(raw)

    def test_route_and_key_segments(self):
        open(SOCKET, "w").close()  # ftok needs the path
        self.segment(shm.PROJ_CONFIG, struct.pack("<III", 4, 2049, 16))
        self.segment(shm.PROJ_ROUTES, self.routes())
        cfg, routes = shm.read_routes(SOCKET)
        self.assertEqual((cfg.sequence_number, cfg.number_of_nodes, routes[3].text(), routes[2].sequence_number),
                         (4, 2049, "10.250.0.3", 0))
        self.assertEqual(shm.read_route(SOCKET, 3).text(), "10.250.0.3")
        self.assertIsNone(shm.read_route(SOCKET, 2))  # sequence 0: no route
        keys = bytearray(shm.KEY_SEGMENT_SIZE)
        keys[0:4] = struct.pack("<I", 1)
        self.segment(shm.PROJ_KEYS, bytes(keys))
        self.assertEqual(shm.read_keys(SOCKET).sequence_number, 1)

    def test_segments_not_trusted(self):
        open(SOCKET, "w").close()
        # The header at 0: the daemon is rewriting the routes; none counts, even one
        # whose record holds the last sequence.
        self.segment(shm.PROJ_CONFIG, struct.pack("<III", 0, 2049, 16))
        self.segment(shm.PROJ_ROUTES, self.routes(sequence=0))
        cfg, _ = shm.read_routes(SOCKET, tries=3)
        self.assertEqual(cfg.sequence_number, 0)
        self.assertIsNone(shm.read_route(SOCKET, 3))
        with self.assertRaises(shm.ShmError) as cm:
            shm.read_routes(SOCKET, creator_uid=65534)
        self.assertEqual(cm.exception.errno, errno.EPERM)
        # Wrong size, and a segment that another user made first under the key.
        self.segment(shm.PROJ_KEYS, bytes(12), size=3151)
        with self.assertRaises(shm.ShmError):
            shm.read_keys(SOCKET)

    def test_segment_made_by_another_user(self):
        open(SOCKET, "w").close()
        pid = os.fork()
        if pid == 0:
            try:
                os.setuid(65534)
                make_segment(shm.PROJ_KEYS, bytes(shm.KEY_SEGMENT_SIZE), mode=0o644)
            finally:
                os._exit(0)
        os.waitpid(pid, 0)
        shmid = libc.shmget(shm.ipc_key(SOCKET, shm.PROJ_KEYS), 0, 0)
        self.assertNotEqual(shmid, -1)
        self.objects.append((lambda i: libc.shmctl(i, IPC_RMID, None), shmid))
        with self.assertRaises(shm.ShmError) as cm:
            shm.read_keys(SOCKET)
        self.assertEqual(cm.exception.errno, errno.EPERM)
        self.assertEqual(shm.read_keys(SOCKET, creator_uid=65534).sequence_number, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
