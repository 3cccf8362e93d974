"""The daemon packet: a fixed 76-byte header, then at most 9488 body bytes, every integer
in the sender's byte order (little-endian here) and every address word as the four
address bytes in network order. Addresses are kept as the 32-bit word the sender's memory
holds (struct "<I" of the four bytes), so the special words compare as the daemon's do."""

import enum
import socket
import struct
from typing import NamedTuple

HEADER_SIZE = 76
MAX_BODY = 9488
RECORD_SIZE = HEADER_SIZE + MAX_BODY  # 9564

# Address words with a meaning of their own (compared as host-order words).
DISABLED_IP_ADDR = 0xFFFFFFFF
UNKNOWN_IP_ADDR = 0xFFFFFFFE
# The loopback marker of own-node routes and local deliveries. It is a constant word in
# the daemon, so its bytes on the wire may be 01 00 00 7f; a writer that converts it to
# network order puts 7f 00 00 01 there. Readers here accept both (is_loopback).
LOOPBACK_MARK = 0x7F000001
# Placeholder instance word of proclaim targets and routing hops.
PLACEHOLDER_INSTANCE = 0xDEADBEEF
ANY_INSTANCE = 0x7FFFFFFF  # machinesInst of a packet sent while quiescing
NO_OFFSET = 16             # fromOffset when the sending address is none of the sender's

REMOVED_MARK = 0x08000000  # bit 27 of an instance word in a refresh's death events


class WireError(ValueError):
    """Bytes that do not form the record they were read as (a length past the end, a
    count out of range)."""


def need(buf, off, size, what):
    """Raises WireError unless size bytes at off lie inside buf."""
    if off < 0 or size < 0 or off + size > len(buf):
        raise WireError(f"{what}: needs {size} bytes at offset {off}, have {len(buf)}")


def ip_word(text):
    """The address word of a dotted IPv4 address ("10.0.0.1" -> 0x0100000a)."""
    return struct.unpack("<I", socket.inet_aton(text))[0]


def word_ip(word):
    """The dotted text of an address word; the loopback marker reads as 127.0.0.1."""
    if word == LOOPBACK_MARK:
        return "127.0.0.1"
    return socket.inet_ntoa(struct.pack("<I", word & 0xFFFFFFFF))


def is_loopback(word):
    """True for the loopback marker in either byte order."""
    return word in (LOOPBACK_MARK, ip_word("127.0.0.1"))


class Id(NamedTuple):
    """An adapter or group id: the address word and the instance word (bits 27-31 the
    number of host bits of the subnet mask, bits 0-26 the instance number)."""
    addr: int = 0
    inst: int = 0

    SIZE = 8

    @classmethod
    def of(cls, ip, inst=0):
        return cls(ip_word(ip) if isinstance(ip, str) else ip, inst)

    @property
    def ip(self):
        return word_ip(self.addr)

    @property
    def maskbits(self):
        return (self.inst >> 27) & 0x1F

    @property
    def number(self):
        return self.inst & 0x7FFFFFF

    def encode(self):
        return struct.pack("<II", self.addr & 0xFFFFFFFF, self.inst & 0xFFFFFFFF)

    @classmethod
    def decode(cls, buf, off=0):
        need(buf, off, 8, "id")
        return cls(*struct.unpack_from("<II", buf, off))

    def text(self):
        """"10.0.0.1:0x08000123"; the special words by name."""
        name = {DISABLED_IP_ADDR: "DISABLED", UNKNOWN_IP_ADDR: "UNKNOWN"}.get(self.addr)
        return f"{name or self.ip}:0x{self.inst:08x}"


def instance_word(seconds, maskbits):
    return (seconds & 0x7FFFFFF) | ((maskbits & 0x1F) << 27)


class Version(NamedTuple):
    major: int
    minor: int

    def older_than(self, other):
        return (self.major, self.minor) < (other.major, other.minor)


DAEMON_VERSION = Version(1, 6)
BOSTRANE_VERSION = Version(1, 1)
DALLOWIN = Version(1, 2)
DALLOWIN2 = Version(1, 4)
ELSTRAV_VERSION = Version(1, 6)


class Kind(enum.IntEnum):
    """Daemon packet kinds (`Hb_Server_Messages`)."""
    PTC_NAK = 1
    PTC_ACK = 2
    COMMIT_NAK = 3
    COMMIT_ACK = 4
    COMMIT_BROADCAST_NAK = 5
    COMMIT_BROADCAST_ACK = 6
    DISSOLVE_GROUP = 7
    JOIN_REQUEST = 8
    NEW_GROUP = 9
    HEART_BEAT = 10
    DEATH_IN_FAMILY = 11
    BAD_MESSAGE = 12
    PTC = 13
    GROUP_PROCLAIM = 14
    NODE_CONNECTIVITY = 15
    GROUP_CONNECTIVITY = 16
    GROUP_CONNECTIVITY_BROADCAST = 17
    COMMIT = 18
    COMMIT_BROADCAST = 19
    REFRESH_PROPAGATION = 20
    PING = 21
    PING_BROADCAST = 22
    PING_ACK = 23
    GRACE_REQUEST = 24
    GRACE_REQUEST_ACK = 25
    GRACE_REQUEST_NAK = 26
    ADAPTER_CONFIGURATION = 27
    ADAPTER_CONFIGURATION_BROADCAST = 28
    DAEMON_ROUTING_MESSAGE = 29
    DAEMON_ROUTING_PRM_MESSAGE = 30
    NOT_YOUR_NEIGHBOR = 31
    GROUP_CONNECTIVITY_FORWARD = 32  # a request to the broadcast step, never on the wire


SERVER_LAST_MESSAGE = 31
UNKNOWN_KIND_NAME = "== (Oops! Unknown Message Type) =="


def kind_name(kind):
    """The printable name of a packet kind, as log lines show it."""
    try:
        return Kind(kind).name
    except ValueError:
        return UNKNOWN_KIND_NAME


class GroupStatus(enum.IntEnum):
    STABLE = 0
    UNSTABLE = 1


# kind, len, vers (2 x i16), from_id, from_group, to_id, to_group, requestor, reserved,
# status, origin (3 words), after the 8-byte Treceive.
_HEADER = struct.Struct("<IIiihhIIIIIIIIIIiIiI")
assert _HEADER.size == HEADER_SIZE


class Packet:
    """One daemon packet. `body` holds the `len` bytes after the header; a datagram may
    carry more (the unused part of the signing overhead), kept in `trailer`.

    The origin union: daemon packets use machines_id, from_offset, machines_inst; client
    requests the same words as pid, sfd, extra3 (see client.py)."""

    FIELDS = ("treceive_sec", "treceive_usec", "kind", "length", "vers", "from_id",
              "from_group", "to_id", "to_group", "requestor", "reserved", "status",
              "machines_id", "from_offset", "machines_inst")

    def __init__(self, kind, body=b"", *, length=None, vers=DAEMON_VERSION, from_id=Id(),
                 from_group=Id(), to_id=Id(), to_group=Id(), requestor=0, reserved=0,
                 status=GroupStatus.STABLE, machines_id=0, from_offset=0, machines_inst=0,
                 treceive_sec=0, treceive_usec=0, trailer=b""):
        self.kind = kind
        self.body = bytes(body)
        # `len` as carried; None means the body's length.
        self.length = len(self.body) if length is None else length
        self.vers = Version(*vers)
        self.from_id, self.from_group = Id(*from_id), Id(*from_group)
        self.to_id, self.to_group = Id(*to_id), Id(*to_group)
        self.requestor, self.reserved, self.status = requestor, reserved, status
        self.machines_id, self.from_offset = machines_id, from_offset
        self.machines_inst = machines_inst
        self.treceive_sec, self.treceive_usec = treceive_sec, treceive_usec
        self.trailer = bytes(trailer)

    def header(self):
        return _HEADER.pack(
            self.treceive_sec & 0xFFFFFFFF, self.treceive_usec & 0xFFFFFFFF, self.kind,
            self.length, self.vers.major, self.vers.minor, *self.from_id, *self.from_group,
            *self.to_id, *self.to_group, self.requestor & 0xFFFFFFFF,
            self.reserved & 0xFFFFFFFF, self.status, self.machines_id & 0xFFFFFFFF,
            self.from_offset, self.machines_inst & 0xFFFFFFFF)

    def encode(self):
        return self.header() + self.body + self.trailer

    @classmethod
    def decode(cls, buf):
        """Reads a datagram (or a record): the header, then `len` body bytes. Raises
        WireError when the datagram is shorter than the header, when `len` is negative
        or above 9488, or when fewer than `len` bytes follow the header."""
        buf = bytes(buf)
        need(buf, 0, HEADER_SIZE, "packet header")
        f = _HEADER.unpack_from(buf)
        length = f[3]
        if length < 0 or length > MAX_BODY:
            raise WireError(f"packet len {length} outside 0..{MAX_BODY}")
        need(buf, HEADER_SIZE, length, "packet body")
        return cls(f[2], buf[HEADER_SIZE:HEADER_SIZE + length], length=length,
                   vers=Version(f[4], f[5]), from_id=Id(f[6], f[7]),
                   from_group=Id(f[8], f[9]), to_id=Id(f[10], f[11]),
                   to_group=Id(f[12], f[13]), requestor=f[14], reserved=f[15],
                   status=f[16], machines_id=f[17], from_offset=f[18], machines_inst=f[19],
                   treceive_sec=f[0], treceive_usec=f[1],
                   trailer=buf[HEADER_SIZE + length:])

    @property
    def kind_name(self):
        return kind_name(self.kind)

    # The origin words in their client form.
    @property
    def pid(self):
        return self.machines_id

    @property
    def sfd(self):
        return self.from_offset

    # The signing step, as far as placement goes (the algorithms are the key's).
    def signed_header(self):
        """The 68 header bytes from `kind` to the end of `origin` that a signature covers."""
        return self.header()[8:]

    @property
    def is_signed(self):
        return self.treceive_sec != 0 or self.treceive_usec != 0

    def key_version(self):
        return self.treceive_sec

    def compat_signature(self):
        """Compatible mode (realm WOLQ): the 4 signature bytes at offset 4, as they lie."""
        return struct.pack("<I", self.treceive_usec)

    def realm_signature(self):
        """Realm mode (signature at the start of the body): (signature, body without it).
        Raises WireError when the signature length in `Treceive` is outside 1..1024 or
        longer than the body."""
        size = self.treceive_usec
        if not 1 <= size <= 1024 or size > len(self.body):
            raise WireError(f"signature length {size} for a body of {len(self.body)}")
        return self.body[:size], self.body[size:]

    def prm_port(self):
        """DAEMON_ROUTING_PRM_MESSAGE: the destination port, the low 16 bits of the first
        word of `to_group`."""
        return self.to_group.addr & 0xFFFF

    def __eq__(self, other):
        return isinstance(other, Packet) and self.encode() == other.encode()

    def __repr__(self):
        return (f"Packet({kind_name(self.kind)}, len={self.length}, vers={self.vers.major}."
                f"{self.vers.minor}, from={self.from_id.text()}, to={self.to_id.text()})")
