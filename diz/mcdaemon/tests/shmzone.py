#!/usr/bin/env python3
"""shmzone SHMID: attaches a System V segment read-only through libc's shmat and prints
its page 0 as the daemon's red zone is laid out, one field a line:
  magic TEXT | word HEX | cluster TEXT | manager TEXT | zero WORD | countdown FIRST..LAST ok|bad
  padding clean|dirty (the NUL padding after the cluster and manager names)
An independent reader of the layout for the daemon's tests."""
import ctypes
import os
import struct
import sys

SHM_RDONLY = 0o10000


def main():
    shmid = int(sys.argv[1])
    libc = ctypes.CDLL(None, use_errno=True)
    libc.shmat.restype = ctypes.c_void_p
    libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    libc.shmdt.argtypes = [ctypes.c_void_p]
    at = libc.shmat(shmid, None, SHM_RDONLY)
    if at is None or at == ctypes.c_void_p(-1).value:
        print(f"shmat failed {ctypes.get_errno()}")
        return 1
    page = os.sysconf("SC_PAGESIZE")
    b = ctypes.string_at(at, page)
    libc.shmdt(at)
    magic = b[0:32]
    print("magic " + magic.rstrip(b"\0").decode("latin-1") + (" nul" if magic[31] == 0 else " unterminated"))
    print("word %#x" % struct.unpack_from("<I", b, 32)[0])
    cluster, manager = b[36:292], b[292:548]
    print("cluster " + cluster.split(b"\0")[0].decode("latin-1"))
    print("manager " + manager.split(b"\0")[0].decode("latin-1"))
    clean = all(f[f.index(b"\0"):] == bytes(len(f) - f.index(b"\0")) for f in (cluster, manager) if b"\0" in f)
    print("padding " + ("clean" if clean else "dirty"))
    print("zero %d" % struct.unpack_from("<I", b, 548)[0])
    words = struct.unpack_from("<%dI" % ((page - 552) // 4), b, 552)
    ok = list(words) == list(range(len(words), 0, -1))
    print("countdown %d..%d %s" % (words[0], words[-1], "ok" if ok else "bad"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
