"""Readers of the System V segments that the topology daemon publishes for local
clients, found by key (`ftok` of the client socket path and a project id) and attached
read-only through ctypes: the configuration segment (12 bytes) and the route segment
(2049 routes of 52 bytes), read without the semaphore set (a reader alters nothing:
the header's sequence number before and after a copy tells it is whole), and the key
segment (3152 bytes).
A segment is trusted only when its creator is the expected user (root by default) and
its size is the documented one: anyone may create a segment under a predictable key."""

import ctypes
import errno
import os
import struct
import time
from dataclasses import dataclass
from typing import List, Optional

from .packet import WireError, need, word_ip

PROJ_CONFIG, PROJ_ROUTES, PROJ_SEMAPHORES, PROJ_KEYS = 103, 104, 105, 112
CONFIG_SIZE = 12
ROUTE_SIZE = 52
ROUTES = 2049
ROUTE_SEGMENT_SIZE = ROUTE_SIZE * ROUTES  # 106548
ROUTE_HOPS = 11
KEY_SEGMENT_SIZE = 3152
STATUS_SIZE = 272
KEY_BUFFER = 256
CACHE_KEYS = 10

IPC_STAT = 2
SHM_RDONLY = 0o10000
GETVAL = 12

KEY_TYPES = {0x00010101: "des_cbc", 0x00010202: "des_md5", 0x00020203: "3des_md5",
             0x00030204: "aes256_md5", 0x00040305: "rsa512_sha", 0x00050306: "rsa1024_sha"}


class ShmError(OSError):
    pass


# glibc's 64-bit Linux layouts of the records IPC_STAT fills.
class _IpcPerm(ctypes.Structure):
    _fields_ = [("key", ctypes.c_int), ("uid", ctypes.c_uint), ("gid", ctypes.c_uint),
                ("cuid", ctypes.c_uint), ("cgid", ctypes.c_uint), ("mode", ctypes.c_uint),
                ("seq", ctypes.c_ushort), ("pad", ctypes.c_ushort),
                ("reserved1", ctypes.c_ulong), ("reserved2", ctypes.c_ulong)]


class _ShmidDs(ctypes.Structure):
    _fields_ = [("perm", _IpcPerm), ("segsz", ctypes.c_size_t), ("atime", ctypes.c_long),
                ("dtime", ctypes.c_long), ("ctime", ctypes.c_long), ("cpid", ctypes.c_int),
                ("lpid", ctypes.c_int), ("nattch", ctypes.c_ulong),
                ("reserved5", ctypes.c_ulong), ("reserved6", ctypes.c_ulong)]


class _SemidDs(ctypes.Structure):
    _fields_ = [("perm", _IpcPerm), ("otime", ctypes.c_long), ("otime_high", ctypes.c_ulong),
                ("ctime", ctypes.c_long), ("ctime_high", ctypes.c_ulong),
                ("nsems", ctypes.c_ulong), ("reserved3", ctypes.c_ulong),
                ("reserved4", ctypes.c_ulong)]


assert (ctypes.sizeof(_IpcPerm), ctypes.sizeof(_ShmidDs), ctypes.sizeof(_SemidDs)) == (48, 112, 104)

_libc = ctypes.CDLL(None, use_errno=True)
_libc.ftok.argtypes = [ctypes.c_char_p, ctypes.c_int]
_libc.ftok.restype = ctypes.c_int
_libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
_libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_libc.shmat.restype = ctypes.c_void_p
_libc.shmdt.argtypes = [ctypes.c_void_p]
_libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
_libc.semget.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]


def _fail(what):
    e = ctypes.get_errno()
    return ShmError(e, f"{what}: {os.strerror(e)}")


def ipc_key(path, proj):
    """ftok(path, proj); the path must exist."""
    k = _libc.ftok(os.fsencode(path), proj)
    if k == -1:
        raise _fail(f"ftok({path}, {proj})")
    return k


def _check_creator(perm, creator_uid, what):
    if creator_uid is not None and perm.cuid != creator_uid:
        raise ShmError(errno.EPERM, f"{what} was created by uid {perm.cuid}, not {creator_uid}")


def read_segment(key, size, creator_uid=0):
    """A copy of the whole segment under the key, attached read-only. ShmError when
    there is none, when another user created it, or when its size is not `size`."""
    shmid = _libc.shmget(key, 0, 0)
    if shmid == -1:
        raise _fail(f"shmget(0x{key & 0xFFFFFFFF:08x})")
    ds = _ShmidDs()
    if _libc.shmctl(shmid, IPC_STAT, ctypes.byref(ds)) == -1:
        raise _fail("shmctl(IPC_STAT)")
    _check_creator(ds.perm, creator_uid, f"segment 0x{key & 0xFFFFFFFF:08x}")
    if ds.segsz != size:
        raise ShmError(errno.EINVAL, f"segment 0x{key & 0xFFFFFFFF:08x} holds {ds.segsz} bytes, not {size}")
    addr = _libc.shmat(shmid, None, SHM_RDONLY)
    if addr is None or addr == ctypes.c_void_p(-1).value:
        raise _fail("shmat")
    try:
        return ctypes.string_at(addr, size)
    finally:
        _libc.shmdt(addr)


def semaphore_values(key, count=2, creator_uid=0):
    semid = _libc.semget(key, 0, 0)
    if semid == -1:
        raise _fail(f"semget(0x{key & 0xFFFFFFFF:08x})")
    ds = _SemidDs()
    if _libc.semctl(ctypes.c_int(semid), ctypes.c_int(0), ctypes.c_int(IPC_STAT), ctypes.byref(ds)) == -1:
        raise _fail("semctl(IPC_STAT)")
    _check_creator(ds.perm, creator_uid, f"semaphore set 0x{key & 0xFFFFFFFF:08x}")
    if ds.nsems != count:
        raise ShmError(errno.EINVAL, f"semaphore set of {ds.nsems}, not {count}")
    out = []
    for i in range(count):
        v = _libc.semctl(ctypes.c_int(semid), ctypes.c_int(i), ctypes.c_int(GETVAL))
        if v == -1:
            raise _fail("semctl(GETVAL)")
        out.append(v)
    return out


# --- the configuration and route segments --------------------------------------------

@dataclass
class ConfigSegment:
    """`memory_configuration_data`: the sequence number of the routes published, the
    number of route entries (2049) and the number of network offsets."""
    sequence_number: int
    number_of_nodes: int
    number_of_adapters: int

    @classmethod
    def decode(cls, buf):
        need(buf, 0, CONFIG_SIZE, "configuration segment")
        return cls(*struct.unpack_from("<III", buf))


@dataclass
class Route:
    """`route_sequence` (52 bytes): sequence number (0: no route), hop count, whether
    the route needs relaying through daemons, and 11 address words."""
    sequence_number: int
    length: int
    nonip: int
    addresses: List[int]

    @classmethod
    def decode(cls, buf, off=0):
        need(buf, off, ROUTE_SIZE, "route")
        seq, length, nonip = struct.unpack_from("<IHH", buf, off)
        return cls(seq, length, nonip, list(struct.unpack_from(f"<{ROUTE_HOPS}I", buf, off + 8)))

    @property
    def hops(self):
        """The hop addresses in use (a count above 11 keeps the 11 that are held)."""
        return self.addresses[:min(self.length, ROUTE_HOPS)]

    def text(self):
        return ",".join(word_ip(a) for a in self.hops)


def decode_routes(buf):
    if len(buf) != ROUTE_SEGMENT_SIZE:
        raise WireError(f"route segment of {len(buf)} bytes")
    return [Route.decode(buf, ROUTE_SIZE * n) for n in range(ROUTES)]


def read_routes(socket_path, creator_uid=0, tries=200):
    """(ConfigSegment, routes by node number) from the daemon whose client socket is at
    socket_path, read as every reader does, altering nothing: the header's sequence
    number before the copy and after it must be the same and not 0 (0: the daemon is
    rewriting the routes, or has published none yet); a route counts only when its own
    sequence number is that one. After `tries` reads of 0, the header is returned as it
    stands (sequence 0, no valid route); a sequence that keeps changing is EBUSY."""
    k_cfg = ipc_key(socket_path, PROJ_CONFIG)
    k_routes = ipc_key(socket_path, PROJ_ROUTES)
    changing = False
    for _ in range(tries):
        cfg = ConfigSegment.decode(read_segment(k_cfg, CONFIG_SIZE, creator_uid))
        routes = read_segment(k_routes, ROUTE_SEGMENT_SIZE, creator_uid)
        after = ConfigSegment.decode(read_segment(k_cfg, CONFIG_SIZE, creator_uid))
        if after.sequence_number == cfg.sequence_number and cfg.sequence_number != 0:
            return cfg, decode_routes(routes)
        changing = after.sequence_number != cfg.sequence_number or changing
        time.sleep(0.005)
    if changing:
        raise ShmError(errno.EBUSY, "the route segment kept changing")
    return cfg, decode_routes(routes)


def read_route(socket_path, node, creator_uid=0, tries=3):
    """One node's route as the topology client library reads it: up to `tries` times
    the header's sequence h1 (0: no routes), the node's 52-byte record, h2 again; the
    record is the route when h1 == h2 and its own sequence number is h1. None when
    there is no valid route."""
    k_cfg = ipc_key(socket_path, PROJ_CONFIG)
    k_routes = ipc_key(socket_path, PROJ_ROUTES)
    for _ in range(tries):
        h1 = ConfigSegment.decode(read_segment(k_cfg, CONFIG_SIZE, creator_uid)).sequence_number
        if h1 == 0:
            return None
        r = Route.decode(read_segment(k_routes, ROUTE_SEGMENT_SIZE, creator_uid), ROUTE_SIZE * node)
        h2 = ConfigSegment.decode(read_segment(k_cfg, CONFIG_SIZE, creator_uid)).sequence_number
        if h1 == h2 and r.sequence_number == h1:
            return r
        if h1 == h2:
            return None
    return None


# --- the key segment ----------------------------------------------------------------

@dataclass
class MarshalledKey:
    """A typed key as it crosses processes (big-endian): type code, version, length
    and the value."""
    type: int
    version: int
    value: bytes

    @property
    def type_name(self):
        return KEY_TYPES.get(self.type, f"0x{self.type:08x}")

    @classmethod
    def decode(cls, buf):
        need(buf, 0, 12, "marshalled key")
        ktype, version, length = struct.unpack_from(">IiI", buf)
        if len(buf) != 12 + length:
            raise WireError(f"marshalled key of {len(buf)} bytes says {length} of value")
        return cls(ktype, version, bytes(buf[12:]))

    def encode(self):
        return struct.pack(">IiI", self.type, self.version, len(self.value)) + self.value


def _key_buffer(buf, off):
    """An `Hb_sec_buffer_desc`: a length and 256 bytes; the marshalled key or None."""
    length = struct.unpack_from("<I", buf, off)[0]
    if length > KEY_BUFFER:
        raise WireError(f"key buffer of {length} bytes")
    return MarshalledKey.decode(buf[off + 4:off + 4 + length]) if length else None


@dataclass
class SecurityStatus:
    security_on: int
    key_count: int
    wolq_compatible: int
    key: Optional[MarshalledKey]

    @classmethod
    def decode(cls, buf, off):
        return cls(*struct.unpack_from("<iii", buf, off), _key_buffer(buf, off + 12))


@dataclass
class KeySegment:
    """`security_information` (3152 bytes): sequence number, the previous and the
    current status, the cache of 10 key buffers and its count (only the first count
    entries are current)."""
    sequence_number: int
    previous: SecurityStatus
    current: SecurityStatus
    cache: List[Optional[MarshalledKey]]

    @classmethod
    def decode(cls, buf):
        if len(buf) != KEY_SEGMENT_SIZE:
            raise WireError(f"key segment of {len(buf)} bytes")
        count = struct.unpack_from("<I", buf, 3148)[0]
        if count > CACHE_KEYS:
            raise WireError(f"key cache count {count}")
        return cls(struct.unpack_from("<I", buf)[0], SecurityStatus.decode(buf, 4),
                   SecurityStatus.decode(buf, 276),
                   [_key_buffer(buf, 548 + 260 * i) for i in range(count)])


def read_keys(socket_path, creator_uid=0):
    return KeySegment.decode(read_segment(ipc_key(socket_path, PROJ_KEYS), KEY_SEGMENT_SIZE,
                                          creator_uid))
