"""The daemon group messages of grsvd (little-endian, as this system writes them): a
28-byte header, then a body by type. Read independently of the daemon's code.

Header: u16 routing bits, u16 level (10), u16 type, u16 length (header included),
u16 request type, u16 sending node, u32 sequence (low 16 bits), u32 group state level,
then the proposer's id.
A provider id (8 bytes): i16 instance, i16 node, u16 serial, u8 client level, u8 daemon
level. Attributes (148 bytes): ten 16-bit fields (version, length, client version,
batch control, phases, reflection phases, default vote, merge control, time limit,
reflection time limit), then the group name and the source group name, 64 bytes each,
zero-filled; "NoTgIvEn$" stands for no source group. The old daemon form (52 bytes)
has 16-byte names, the same placeholder; the client form (84 bytes, in notifications)
32-byte names and a zero-filled source field for no source group. A name never fills
more than its field; read back it ends at its first zero byte or the field's end.
Join request (type 0): header, attributes; 176 bytes.
Protocol broadcast (types 14-18): header, u16 phases, u16 phase, u16 time limit, u16 0,
u32 summary code, i32 default vote, u32 protocol state, u32 contents bits; then at 52
the blocks of the bits in order: 1 membership (attributes, i32 current count, i32
changing count, the current ids, the changing ids, the current state value), 2 proposed
state, 4 provider message, 8 source state (each a value: u32 length, bytes, padded to
4), 16 expel (u32 deactivate phase, u32 flag length, u32 count, the ids, the flag's
bytes from the next 4-byte boundary, padded to 4), 64 failures (u32 count, then 16
bytes a member: u32 reason, u32 code 0, id), 128 announcement (i32 count, ids), 256 the
proposed attributes. The leave block (32) is refused here.
Failing-provider request (type 3): header, u32 count, then per member u32 reason and id.
Expel request (type 2): header, u16 phases, u16 phase, u16 time limit, u16 0, i32 reason
(2), i32 count, u16 deactivate phase, u16 0, u32 flag length (52 bytes), the ids, the
flag padded to 4.
Vote submission (type 10): header, u32 providers, i32 vote, i32 default, u32 contents
(1 always; 2 state, 4 message, 8 failures), u32 failure count; the sections from 48
(value, value, 12-byte failures: i32 vote value, id); 4 spare bytes end it."""

import struct
from typing import List, NamedTuple, Optional

HEADER_SIZE = 28
ID_SIZE = 8
ATTR_SIZE = 148
ATTR_SIZE_OLD = 52
ATTR_SIZE_CLIENT = 84
BCAST_FIXED = 52
MAX_MESSAGE = 10240
NO_SOURCE = b"NoTgIvEn$"

JOIN_REQUEST, EXPEL_REQUEST, FAILING_PROVIDER, VOTE, JOIN_REFUSAL = 0, 2, 3, 10, 12
EXPEL_REQUEST_FIXED = 52
FIRST_PHASE, N_PHASE, APPROVED, REJECTED, ONE_PHASE = 14, 15, 16, 17, 18
HAS_MEMBERSHIP, HAS_STATE, HAS_PBM, HAS_SOURCE, HAS_ANNOUNCEMENT = 1, 2, 4, 8, 128
HAS_EXPEL, HAS_LEAVE, HAS_FAILURE, HAS_CHANGE_ATTR = 16, 32, 64, 256
KNOWN = HAS_MEMBERSHIP | HAS_STATE | HAS_PBM | HAS_SOURCE | HAS_EXPEL | HAS_FAILURE | HAS_ANNOUNCEMENT | HAS_CHANGE_ATTR
FAILURE_ENTRY = 16
EXPEL_FIXED = 12


class WireError(ValueError):
    pass


def pad4(n: int) -> int:
    return (n + 3) & ~3


class Id(NamedTuple):
    node: int
    instance: int
    serial: int = 0
    client_level: int = 0
    supp_level: int = 0

    def encode(self) -> bytes:
        return struct.pack("<hhHBB", self.instance, self.node, self.serial, self.client_level, self.supp_level)

    @staticmethod
    def decode(b: bytes) -> "Id":
        if len(b) < ID_SIZE:
            raise WireError("short provider id")
        inst, node, serial, cl, sl = struct.unpack_from("<hhHBB", b)
        return Id(node & 0xFFFF, inst & 0xFFFF, serial, cl, sl)

    def __str__(self):
        return f"{self.node}.{self.instance}"


def _name_field(name: bytes, width: int) -> bytes:
    return name[:width].ljust(width, b"\0")


def _name_read(field: bytes) -> bytes:
    return field.split(b"\0", 1)[0]


class Attributes(NamedTuple):
    group: bytes
    source: Optional[bytes] = None
    fields: tuple = (1, 84, 2, 1, 2, 1, 1, 3, 30, 0)

    def _form(self, width: int, placeholder: bool) -> bytes:
        src = self.source if self.source else (NO_SOURCE if placeholder else b"")
        return struct.pack("<hhhHHHHHHH", *self.fields) + _name_field(self.group, width) + _name_field(src, width)

    def encode(self) -> bytes:
        return self._form(64, True)

    def encode_old(self) -> bytes:
        return self._form(16, True)

    def encode_client(self) -> bytes:
        return self._form(32, False)

    @staticmethod
    def _read(b: bytes, width: int, what: str) -> "Attributes":
        if len(b) < 20 + 2 * width:
            raise WireError(f"short {what} attributes")
        fields = struct.unpack_from("<hhhHHHHHHH", b)
        group = _name_read(b[20:20 + width])
        source = _name_read(b[20 + width:20 + 2 * width])
        return Attributes(group, None if source in (b"", NO_SOURCE) else source, fields)

    @staticmethod
    def decode(b: bytes) -> "Attributes":
        return Attributes._read(b, 64, "daemon")

    @staticmethod
    def decode_old(b: bytes) -> "Attributes":
        return Attributes._read(b, 16, "old daemon")

    @staticmethod
    def decode_client(b: bytes) -> "Attributes":
        return Attributes._read(b, 32, "client")


class Header(NamedTuple):
    mg_info: int
    type: int
    request: int
    node: int
    sequence: int
    level: int
    proposer: Id
    version: int = 10

    def encode(self, length: int) -> bytes:
        return struct.pack("<HHHHHHII", self.mg_info, self.version, self.type, length, self.request, self.node,
                           self.sequence & 0xFFFF, self.level) + self.proposer.encode()

    @staticmethod
    def decode(b: bytes) -> "Header":
        if len(b) < HEADER_SIZE:
            raise WireError("short header")
        mg, ver, typ, length, req, node, seq, level = struct.unpack_from("<HHHHHHII", b)
        if length != len(b):
            raise WireError(f"length {length} but {len(b)} bytes")
        return Header(mg, typ, req, node, seq & 0xFFFF, level, Id.decode(b[20:28]), ver)


class Cursor:
    def __init__(self, b: bytes, pos: int):
        self.b, self.pos = b, pos

    def take(self, n: int) -> bytes:
        if n < 0 or n > len(self.b) - self.pos:
            raise WireError(f"{n} bytes wanted at {self.pos}, {len(self.b) - self.pos} left")
        out = self.b[self.pos:self.pos + n]
        self.pos += n
        return out

    def u32(self) -> int:
        return struct.unpack("<I", self.take(4))[0]

    def i32(self) -> int:
        return struct.unpack("<i", self.take(4))[0]

    def ids(self, count: int) -> List[Id]:
        if count < 0 or count > (len(self.b) - self.pos) // ID_SIZE:
            raise WireError(f"{count} ids do not fit")
        return [Id.decode(self.take(ID_SIZE)) for _ in range(count)]

    def value(self) -> bytes:
        n = self.u32()
        v = self.take(n)
        self.take(pad4(self.pos) - self.pos)
        return v


def value(v: bytes) -> bytes:
    return struct.pack("<I", len(v)) + v.ljust(pad4(len(v)), b"\0")


class Failure(NamedTuple):
    """One failed member of a failure broadcast: its failure reason and id (the code is 0)."""
    reason: int
    id: Id
    code: int = 0

    def encode(self) -> bytes:
        return struct.pack("<II", self.reason, self.code) + self.id.encode()


def failure_block(failures) -> bytes:
    return struct.pack("<I", len(failures)) + b"".join(f.encode() for f in failures)


def read_failures(c: "Cursor") -> tuple:
    count = c.u32()
    if count > (len(c.b) - c.pos) // FAILURE_ENTRY:
        raise WireError(f"{count} failures do not fit")
    out = []
    for _ in range(count):
        reason, code = struct.unpack("<II", c.take(8))
        out.append(Failure(reason, Id.decode(c.take(ID_SIZE)), code))
    return tuple(out)


class Expel(NamedTuple):
    """The expel block: the deactivate phase, the expelled ids and the deactivate flag."""
    phase: int
    targets: tuple
    flag: bytes = b""

    def encode(self) -> bytes:
        out = struct.pack("<III", self.phase, len(self.flag), len(self.targets))
        out += b"".join(i.encode() for i in self.targets)
        return out + self.flag.ljust(pad4(len(self.flag)), b"\0")


def read_expel(c: "Cursor") -> Expel:
    phase, flag_length, count = struct.unpack("<III", c.take(EXPEL_FIXED))
    targets = tuple(c.ids(count))
    flag = c.take(flag_length)
    c.take(pad4(c.pos) - c.pos)
    return Expel(phase, targets, flag)


class Bcast(NamedTuple):
    header: Header
    phases: int = 1
    phase: int = 1
    time_limit: int = 0
    summary: int = 0
    default_vote: int = 0
    state: int = 0
    attributes: Optional[Attributes] = None
    current: tuple = ()
    changing: tuple = ()
    current_state: bytes = b""
    proposed_state: Optional[bytes] = None
    pbm: Optional[bytes] = None
    source_state: Optional[bytes] = None
    announced: Optional[tuple] = None
    expel: Optional[Expel] = None
    failures: Optional[tuple] = None
    new_attributes: Optional[Attributes] = None

    def contents(self) -> int:
        return ((HAS_MEMBERSHIP if self.attributes is not None else 0) |
                (HAS_STATE if self.proposed_state is not None else 0) | (HAS_PBM if self.pbm is not None else 0) |
                (HAS_SOURCE if self.source_state is not None else 0) |
                (HAS_EXPEL if self.expel is not None else 0) | (HAS_FAILURE if self.failures is not None else 0) |
                (HAS_ANNOUNCEMENT if self.announced is not None else 0) |
                (HAS_CHANGE_ATTR if self.new_attributes is not None else 0))

    def encode(self) -> bytes:
        body = struct.pack("<HHHHIiII", self.phases, self.phase, self.time_limit, 0, self.summary, self.default_vote,
                           self.state, self.contents())
        if self.attributes is not None:
            body += self.attributes.encode() + struct.pack("<ii", len(self.current), len(self.changing))
            body += b"".join(i.encode() for i in self.current) + b"".join(i.encode() for i in self.changing)
            body += value(self.current_state)
        for v in (self.proposed_state, self.pbm, self.source_state):
            if v is not None:
                body += value(v)
        if self.expel is not None:
            body += self.expel.encode()
        if self.failures is not None:
            body += failure_block(self.failures)
        if self.announced is not None:
            body += struct.pack("<i", len(self.announced)) + b"".join(i.encode() for i in self.announced)
        if self.new_attributes is not None:
            body += self.new_attributes.encode()
        length = HEADER_SIZE + len(body)
        if length > MAX_MESSAGE:
            raise WireError("broadcast too long")
        return self.header.encode(length) + body

    @staticmethod
    def _read(b: bytes):
        h = Header.decode(b)
        c = Cursor(b, HEADER_SIZE)
        phases, phase, limit, _, summary, default, state, contents = struct.unpack("<HHHHIiII", c.take(24))
        if contents & ~KNOWN:
            raise WireError(f"blocks {contents & ~KNOWN:#x} not read here")
        f = dict(header=h, phases=phases, phase=phase, time_limit=limit, summary=summary, default_vote=default,
                 state=state)

        def membership():
            f["attributes"] = Attributes.decode(c.take(ATTR_SIZE))
            curr, chg = c.i32(), c.i32()
            f["current"], f["changing"] = tuple(c.ids(curr)), tuple(c.ids(chg))
            f["current_state"] = c.value()

        def into(name, read):
            return lambda: f.__setitem__(name, read())

        readers = ((HAS_MEMBERSHIP, membership), (HAS_STATE, into("proposed_state", c.value)),
                   (HAS_PBM, into("pbm", c.value)), (HAS_SOURCE, into("source_state", c.value)),
                   (HAS_EXPEL, into("expel", lambda: read_expel(c))),
                   (HAS_FAILURE, into("failures", lambda: read_failures(c))),
                   (HAS_ANNOUNCEMENT, into("announced", lambda: tuple(c.ids(c.i32())))),
                   (HAS_CHANGE_ATTR, into("new_attributes", lambda: Attributes.decode(c.take(ATTR_SIZE)))))
        spans = {}
        for bit, read in readers:
            if contents & bit:
                start = c.pos
                read()
                spans[bit] = (start, c.pos - start)
        return Bcast(**f), spans

    @staticmethod
    def decode(b: bytes) -> "Bcast":
        return Bcast._read(b)[0]

    @staticmethod
    def blocks(b: bytes) -> dict:
        """Each block's offset and size in a broadcast, by its contents bit."""
        return Bcast._read(b)[1]


def join_request(header: Header, attributes: Attributes) -> bytes:
    return header.encode(HEADER_SIZE + ATTR_SIZE) + attributes.encode()


def decode_join_request(b: bytes):
    h = Header.decode(b)
    if h.type != JOIN_REQUEST:
        raise WireError("not a join request")
    return h, Attributes.decode(Cursor(b, HEADER_SIZE).take(ATTR_SIZE))


def failure_request(header: Header, failures) -> bytes:
    body = struct.pack("<I", len(failures)) + b"".join(struct.pack("<I", f.reason) + f.id.encode() for f in failures)
    return header.encode(HEADER_SIZE + len(body)) + body


def decode_failure_request(b: bytes):
    h = Header.decode(b)
    if h.type != FAILING_PROVIDER:
        raise WireError("not a failing-provider request")
    c = Cursor(b, HEADER_SIZE)
    count = c.u32()
    if count > (len(b) - c.pos) // 12:
        raise WireError(f"{count} failures do not fit")
    out = []
    for _ in range(count):
        reason = c.u32()
        out.append(Failure(reason, Id.decode(c.take(ID_SIZE))))
    if c.pos != len(b):
        raise WireError("bytes after the failures")
    return h, tuple(out)


class ExpelRequest(NamedTuple):
    header: Header
    phases: int
    time_limit: int
    expel: Expel
    phase: int = 1
    reason: int = 2

    def encode(self) -> bytes:
        e = self.expel
        body = struct.pack("<HHHHiiHHI", self.phases, self.phase, self.time_limit, 0, self.reason, len(e.targets),
                           e.phase, 0, len(e.flag))
        body += b"".join(i.encode() for i in e.targets) + e.flag.ljust(pad4(len(e.flag)), b"\0")
        return self.header.encode(HEADER_SIZE + len(body)) + body

    @staticmethod
    def decode(b: bytes) -> "ExpelRequest":
        h = Header.decode(b)
        if h.type != EXPEL_REQUEST:
            raise WireError("not an expel request")
        c = Cursor(b, HEADER_SIZE)
        phases, phase, limit, _, reason, count, deact, _, flag_length = struct.unpack("<HHHHiiHHI", c.take(24))
        targets = tuple(c.ids(count))
        flag = c.take(flag_length)
        c.take(pad4(c.pos) - c.pos)
        if c.pos != len(b):
            raise WireError("bytes after the flag")
        return ExpelRequest(h, phases, limit, Expel(deact, targets, flag), phase, reason)


def describe(b: bytes) -> str:
    """One line of a broadcast's failure and expel blocks, as the cluster checks read it."""
    m, spans = Bcast._read(b)
    out = [f"type={m.header.type} contents={m.contents()}"]
    if m.failures is not None:
        out.append(f"failure={spans[HAS_FAILURE][1]} " +
                   ",".join(f"{f.reason}/{f.code}/{f.id}" for f in m.failures))
    if m.expel is not None:
        out.append(f"expel={spans[HAS_EXPEL][1]} phase={m.expel.phase} flag={m.expel.flag.hex()} " +
                   ",".join(str(i) for i in m.expel.targets))
    return " ".join(out)


if __name__ == "__main__":
    import sys
    if len(sys.argv) != 2:
        sys.exit("usage: supp.py FILE (a protocol broadcast)")
    try:
        with open(sys.argv[1], "rb") as fh:
            print(describe(fh.read()))
    except WireError as e:
        sys.exit(f"supp.py: {e}")
