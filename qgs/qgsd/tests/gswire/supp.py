"""The daemon group messages of grsvd (little-endian, as this system writes them), read
and written independently of the daemon's code.

A message is a 28-byte header and a body by type. Header: u16 routing bits, u16 level,
u16 type, u16 length (header included; the container's payload length), u16 request
type, u16 sending node, u32 sequence (low 16 bits), u32 group state level, then the
proposer's id. Level 1 (and 0, read as 1) is the old layout: 6-byte provider ids
(instance, node, serial; widened on reading: client level 2 for an odd serial, else 1,
daemon level 10) and 52-byte attribute blocks; the header's id is followed by 2 bytes of
padding, and so is every id inside a fixed 12- or 16-byte entry. Every other level is the
new layout: 8-byte ids (i16 instance, i16 node, u16 serial, u8 client level, u8 daemon
level) and 148-byte attribute blocks. This daemon writes level 10 only.

Attributes (148 bytes): ten 16-bit fields (version, length, client version, batch
control, phases, reflection phases, default vote, merge control, time limit, reflection
time limit), then the group name and the source group name, 64 bytes each, zero-filled;
"NoTgIvEn$" stands for no source group. The old form (52 bytes) has 16-byte names, the
same placeholder; the client form (84 bytes, in notifications) 32-byte names and a
zero-filled source field for no source group.

A value is a u32 length and its bytes; the next item starts at a multiple of 4. Every
byte not set is zero, the spare bytes at the end of a message too.

Bodies (new-layout offsets) and lengths:
  0 join request: attributes at 28; 176 (old 80).
  1 leave request: u16 phases, u16 0, u16 time limit, u16 0; u32 count 1 at 36, u32
    reason 1, u32 leave code, the leaver's id at 48; 84.
  2 expel request: control as the leave's; u32 deactivate phase at 36, i32 flag length,
    i32 count, the ids from 48, the flag at the next multiple of 4;
    88 + 8 (count - 1) + the flag rounded up to 4.
  3 failing providers (4 is read as 3): i32 count at 28, then 12 bytes each: u32
    reason, id; 72 + 12 (count - 1).
  5 state, 6 provider message, 7 source state request: control, the value at 36;
    72 + the value's length rounded up to 4.
  9 prime request: the header alone; 28.
  10 vote: u32 providers, i32 vote, i32 default, u32 contents (1 always, 2 state, 4
    message, 8 failures), u32 failure count; from 48 the sections: value, value,
    12-byte failures (i32 failure vote value, id); 52 + the sections.
  11 responsiveness announcement: i32 result at 28; 32.
  12 join refusal, 13 prime group information: i32 why refused, i32 good attributes,
    attributes at 36 (148 bytes of 0x30 for none), i32 count at 184 (old 88), the ids,
    then aligned the state value; 204 + 8 (count - 1) (4 for none) + 4 + the state
    rounded up to 4.
  14-18 protocol broadcast: u16 phases, u16 phase, u16 time limit, u16 0, u32 summary
    code, i32 default vote, u32 protocol state, u32 contents; from 52 the sections of the
    bits in order: 1 membership (attributes, i32 current count, i32 changing count, the
    current ids, the changing ids, the current state value), 2 proposed state, 4
    provider message, 8 source state (each a value), 16 expel (u32 deactivate phase, i32
    flag length, i32 count, the ids, the flag aligned), 32 leave and 64 failures (u32
    count, then 16 bytes a member: u32 reason, u32 code, id), 128 announcement (i32
    count, ids), 256 the proposed attributes. Expel with leave, membership with expel or
    leave, and the attributes with anything else never travel together. Length: 56 plus
    the sections, where the expel section counts 4 bytes more than it holds.
  22 attribute change request (new layout only): u16 phases, u16 0, u16 time limit, the
    attributes at 34; 212.
19-21 are local callbacks and never travel; 8 is never sent. No message is longer than
a broadcast container's payload, 10224 bytes."""

import struct
from typing import List, NamedTuple, Optional

HEADER_SIZE = 28
ID_SIZE = 8
ID_SIZE_OLD = 6
ATTR_SIZE = 148
ATTR_SIZE_OLD = 52
ATTR_SIZE_CLIENT = 84
BCAST_SECTIONS_AT = 52
BCAST_FIXED = 56
MAX_MESSAGE = 10224
LEVEL, OLD_LEVEL = 10, 1
NO_SOURCE = b"NoTgIvEn$"

(JOIN_REQUEST, LEAVE_REQUEST, EXPEL_REQUEST, FAILING_PROVIDER, FAILING_NODE, STATE_REQUEST, PBM_REQUEST,
 SOURCE_REFLECTION, MERGE_REQUEST, PRIME_REQUEST, VOTE, ANNOUNCEMENT_REQUEST, JOIN_REFUSAL, PRIME_GROUP_INFO,
 FIRST_PHASE, N_PHASE, APPROVED, REJECTED, ONE_PHASE, WE_ARE_GROUP_LEADER, META_GROUP_INSERT, META_GROUP_DELETE,
 CHANGE_ATTR_REQUEST) = range(23)
BROADCASTS = range(FIRST_PHASE, ONE_PHASE + 1)
# The request type each message carries (a broadcast: its protocol's).
REQUEST_OF = {JOIN_REQUEST: 1, LEAVE_REQUEST: 3, EXPEL_REQUEST: 4, FAILING_PROVIDER: 2, STATE_REQUEST: 5,
              PBM_REQUEST: 6, SOURCE_REFLECTION: 5, PRIME_REQUEST: 0, VOTE: 0, ANNOUNCEMENT_REQUEST: 0,
              JOIN_REFUSAL: 1, PRIME_GROUP_INFO: 1, CHANGE_ATTR_REQUEST: 11}
# Routing bits.
TO_GL, IS_BCAST, BCAST_TYPE2, BCAST_TYPE3, BCAST_TYPE4 = 1, 16, 32, 64, 128
HAS_MEMBERSHIP, HAS_STATE, HAS_PBM, HAS_SOURCE, HAS_ANNOUNCEMENT = 1, 2, 4, 8, 128
HAS_EXPEL, HAS_LEAVE, HAS_FAILURE, HAS_CHANGE_ATTR = 16, 32, 64, 256
KNOWN = (HAS_MEMBERSHIP | HAS_STATE | HAS_PBM | HAS_SOURCE | HAS_EXPEL | HAS_LEAVE | HAS_FAILURE | HAS_ANNOUNCEMENT |
         HAS_CHANGE_ATTR)
VOTE_NORMAL, VOTE_STATE, VOTE_PBM, VOTE_FAILURES = 1, 2, 4, 8
FAILURE_ENTRY = 16
EXPEL_FIXED = 12
# Bytes a message's length counts past what its body holds.
SPARE = {LEAVE_REQUEST: 28, EXPEL_REQUEST: 32, FAILING_PROVIDER: 28, FAILING_NODE: 28, STATE_REQUEST: 32,
         PBM_REQUEST: 32, SOURCE_REFLECTION: 32, VOTE: 4, CHANGE_ATTR_REQUEST: 30}


class WireError(ValueError):
    pass


def pad4(n: int) -> int:
    return (n + 3) & ~3


def old_layout(version: int) -> bool:
    return version in (0, OLD_LEVEL)


class Id(NamedTuple):
    node: int
    instance: int
    serial: int = 0
    client_level: int = 0
    supp_level: int = 0

    def encode(self, old: bool = False) -> bytes:
        # The 16-bit fields as their bits: the daemon's own provider is node and instance
        # 0xFFFF (-1 as the signed fields read).
        inst, node = self.instance & 0xFFFF, self.node & 0xFFFF
        if old:
            return struct.pack("<HHH", inst, node, self.serial)
        return struct.pack("<HHHBB", inst, node, self.serial, self.client_level, self.supp_level)

    @staticmethod
    def decode(b: bytes, old: bool = False) -> "Id":
        if len(b) < (ID_SIZE_OLD if old else ID_SIZE):
            raise WireError("short provider id")
        if old:
            inst, node, serial = struct.unpack_from("<hhH", b)
            return Id(node & 0xFFFF, inst & 0xFFFF, serial, 2 if serial & 1 else 1, LEVEL)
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

    def encode(self, old: bool = False) -> bytes:
        return self._form(16 if old else 64, True)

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
    def decode(b: bytes, old: bool = False) -> "Attributes":
        return Attributes._read(b, 16, "old daemon") if old else Attributes._read(b, 64, "daemon")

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
    version: int = LEVEL

    @property
    def old(self) -> bool:
        return old_layout(self.version)

    def encode(self, length: int) -> bytes:
        if length > MAX_MESSAGE:
            raise WireError(f"{length} bytes is past a container's {MAX_MESSAGE}")
        return struct.pack("<HHHHHHII", self.mg_info, self.version, self.type, length, self.request, self.node,
                           self.sequence & 0xFFFF, self.level) + self.proposer.encode(self.old).ljust(8, b"\0")

    @staticmethod
    def decode(b: bytes) -> "Header":
        if len(b) < HEADER_SIZE:
            raise WireError("short header")
        mg, ver, typ, length, req, node, seq, level = struct.unpack_from("<HHHHHHII", b)
        if length != len(b):
            raise WireError(f"length {length} but {len(b)} bytes")
        return Header(mg, typ, req, node, seq & 0xFFFF, level, Id.decode(b[20:28], old_layout(ver)), ver)


class Cursor:
    def __init__(self, b: bytes, pos: int, old: bool = False):
        self.b, self.pos, self.old = b, pos, old

    @property
    def id_size(self) -> int:
        return ID_SIZE_OLD if self.old else ID_SIZE

    def take(self, n: int) -> bytes:
        if n < 0 or n > len(self.b) - self.pos:
            raise WireError(f"{n} bytes wanted at {self.pos}, {len(self.b) - self.pos} left")
        out = self.b[self.pos:self.pos + n]
        self.pos += n
        return out

    def u16(self) -> int:
        return struct.unpack("<H", self.take(2))[0]

    def u32(self) -> int:
        return struct.unpack("<I", self.take(4))[0]

    def i32(self) -> int:
        return struct.unpack("<i", self.take(4))[0]

    def align(self):
        self.take(pad4(self.pos) - self.pos)

    def id(self) -> Id:
        return Id.decode(self.take(self.id_size), self.old)

    def entry_id(self) -> Id:
        """An id inside a fixed entry: 8 bytes in either layout."""
        return Id.decode(self.take(ID_SIZE), self.old)

    def ids(self, count: int) -> List[Id]:
        if count < 0 or count > (len(self.b) - self.pos) // self.id_size:
            raise WireError(f"{count} ids do not fit")
        return [self.id() for _ in range(count)]

    def attributes(self) -> "Attributes":
        return Attributes.decode(self.take(ATTR_SIZE_OLD if self.old else ATTR_SIZE), self.old)

    def value(self) -> bytes:
        n = self.u32()
        v = self.take(n)
        self.align()
        return v


def value(v: bytes) -> bytes:
    return struct.pack("<I", len(v)) + v.ljust(pad4(len(v)), b"\0")


def _ids(ids, old: bool = False) -> bytes:
    return b"".join(i.encode(old) for i in ids)


def _entry_id(i: Id, old: bool) -> bytes:
    return i.encode(old).ljust(ID_SIZE, b"\0")


def _aligned(b: bytes) -> bytes:
    return b.ljust(pad4(len(b)), b"\0")


def _message(header: Header, body: bytes, length: Optional[int] = None) -> bytes:
    """The header and body, the length the type's (spare bytes zero)."""
    if length is None:
        length = HEADER_SIZE + len(body) + SPARE.get(header.type, 0)
    if length < HEADER_SIZE + len(body):
        raise WireError("length shorter than the body")
    return header.encode(length) + body.ljust(length - HEADER_SIZE, b"\0")


def control(phases: int, time_limit: int, phase: int = 0) -> bytes:
    return struct.pack("<HHHH", phases, phase, time_limit, 0)


# ---- requests


def join_request(header: Header, attributes: Attributes) -> bytes:
    return _message(header, attributes.encode(header.old))


def decode_join_request(b: bytes):
    h = Header.decode(b)
    if h.type != JOIN_REQUEST:
        raise WireError("not a join request")
    return h, Cursor(b, HEADER_SIZE, h.old).attributes()


def leave_request(header: Header, phases: int, time_limit: int, leave_code: int) -> bytes:
    body = control(phases, time_limit) + struct.pack("<III", 1, 1, leave_code) + _entry_id(header.proposer, header.old)
    return _message(header, body)


def failure_request(header: Header, failures) -> bytes:
    body = struct.pack("<i", len(failures)) + b"".join(struct.pack("<I", f.reason) + _entry_id(f.id, header.old)
                                                       for f in failures)
    return _message(header, body)


def decode_failure_request(b: bytes):
    h = Header.decode(b)
    if h.type not in (FAILING_PROVIDER, FAILING_NODE):
        raise WireError("not a failing-provider request")
    c = Cursor(b, HEADER_SIZE, h.old)
    count = c.i32()
    if count < 0 or count > (len(b) - c.pos) // 12:
        raise WireError(f"{count} failures do not fit")
    return h, tuple(Failure(c.u32(), c.entry_id()) for _ in range(count))


def state_request(header: Header, phases: int, time_limit: int, v: bytes) -> bytes:
    """A state value (type 5), provider message (6) or source state (7) request."""
    return _message(header, control(phases, time_limit) + value(v))


def prime_request(header: Header) -> bytes:
    return _message(header, b"")


def announcement_request(header: Header, result: int) -> bytes:
    return _message(header, struct.pack("<i", result))


def change_attr_request(header: Header, phases: int, time_limit: int, attributes: Attributes) -> bytes:
    if header.old:
        raise WireError("an attribute change travels in the new layout only")
    return _message(header, control(phases, time_limit)[:6] + attributes.encode())


class Vote(NamedTuple):
    header: Header
    providers: int = 0
    vote: int = 0
    default: int = 0
    state: Optional[bytes] = None
    pbm: Optional[bytes] = None
    failures: tuple = ()  # (failure vote value, Id)

    def contents(self) -> int:
        return (VOTE_NORMAL | (VOTE_STATE if self.state is not None else 0) |
                (VOTE_PBM if self.pbm is not None else 0) | (VOTE_FAILURES if self.failures else 0))

    def encode(self) -> bytes:
        body = struct.pack("<IiiII", self.providers, self.vote, self.default, self.contents(), len(self.failures))
        for v in (self.state, self.pbm):
            if v is not None:
                body += value(v)
        body += b"".join(struct.pack("<i", v) + _entry_id(i, self.header.old) for v, i in self.failures)
        return _message(self.header, body)


def dummy_vote(header: Header) -> bytes:
    return Vote(header).encode()


class GroupInfo(NamedTuple):
    """A join refusal (type 12) or prime group information (13)."""
    header: Header
    why_refused: int = 0
    attributes: Optional[Attributes] = None
    providers: tuple = ()
    state: bytes = b""

    def encode(self) -> bytes:
        old = self.header.old
        width = ATTR_SIZE_OLD if old else ATTR_SIZE
        body = struct.pack("<ii", self.why_refused, 1 if self.attributes is not None else 0)
        body += self.attributes.encode(old) if self.attributes is not None else b"\x30" * width
        body += struct.pack("<i", len(self.providers)) + _ids(self.providers, old)
        body = _aligned(body) + value(self.state)
        n = len(self.providers)
        length = pad4(204 + (8 * (n - 1) if n > 0 else 4) + 4 + pad4(len(self.state)))
        return _message(self.header, body, max(length, HEADER_SIZE + len(body)))


class Expel(NamedTuple):
    """The expel section: the deactivate phase, the expelled ids and the deactivate flag."""
    phase: int
    targets: tuple
    flag: bytes = b""

    def encode(self, old: bool = False) -> bytes:
        out = struct.pack("<Iii", self.phase, len(self.flag), len(self.targets)) + _ids(self.targets, old)
        return _aligned(out) + _aligned(self.flag)


def read_expel(c: Cursor) -> Expel:
    phase, flag_length, count = struct.unpack("<Iii", c.take(EXPEL_FIXED))
    targets = tuple(c.ids(count))
    c.align()
    flag = c.take(flag_length)
    c.align()
    return Expel(phase, targets, flag)


class ExpelRequest(NamedTuple):
    header: Header
    phases: int
    time_limit: int
    expel: Expel

    def encode(self) -> bytes:
        e, old = self.expel, self.header.old
        body = control(self.phases, self.time_limit) + struct.pack("<Iii", e.phase, len(e.flag), len(e.targets))
        body = _aligned(body + _ids(e.targets, old)) + _aligned(e.flag)
        return _message(self.header, body)

    @staticmethod
    def decode(b: bytes) -> "ExpelRequest":
        h = Header.decode(b)
        if h.type != EXPEL_REQUEST:
            raise WireError("not an expel request")
        c = Cursor(b, HEADER_SIZE, h.old)
        phases, _, limit, _ = struct.unpack("<HHHH", c.take(8))
        if phases not in (1, 2):
            raise WireError(f"{phases} phases")
        return ExpelRequest(h, phases, limit, read_expel(c))


class Failure(NamedTuple):
    """One member of a failure or leave section: its reason and id (the code 0 in a
    failure section, the leave code in a leave section)."""
    reason: int
    id: Id
    code: int = 0

    def encode(self, old: bool = False) -> bytes:
        return struct.pack("<II", self.reason, self.code) + _entry_id(self.id, old)


def failure_block(failures, old: bool = False) -> bytes:
    return struct.pack("<I", len(failures)) + b"".join(f.encode(old) for f in failures)


def read_failures(c: Cursor) -> tuple:
    count = c.u32()
    if count > (len(c.b) - c.pos) // FAILURE_ENTRY:
        raise WireError(f"{count} failures do not fit")
    out = []
    for _ in range(count):
        reason, code = struct.unpack("<II", c.take(8))
        out.append(Failure(reason, c.entry_id(), code))
    return tuple(out)


def contents_legal(contents: int) -> bool:
    if contents & ~KNOWN:
        return False
    if contents & HAS_EXPEL and contents & (HAS_LEAVE | HAS_MEMBERSHIP):
        return False
    if contents & HAS_MEMBERSHIP and contents & HAS_LEAVE:
        return False
    return not (contents & HAS_CHANGE_ATTR and contents & ~HAS_CHANGE_ATTR)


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
    leaves: Optional[tuple] = None

    def contents(self) -> int:
        return ((HAS_MEMBERSHIP if self.attributes is not None else 0) |
                (HAS_STATE if self.proposed_state is not None else 0) | (HAS_PBM if self.pbm is not None else 0) |
                (HAS_SOURCE if self.source_state is not None else 0) |
                (HAS_EXPEL if self.expel is not None else 0) | (HAS_LEAVE if self.leaves is not None else 0) |
                (HAS_FAILURE if self.failures is not None else 0) |
                (HAS_ANNOUNCEMENT if self.announced is not None else 0) |
                (HAS_CHANGE_ATTR if self.new_attributes is not None else 0))

    def encode(self) -> bytes:
        contents, old = self.contents(), self.header.old
        if not contents_legal(contents):
            raise WireError(f"sections {contents:#x} never travel together")
        body = struct.pack("<HHHHIiII", self.phases, self.phase, self.time_limit, 0, self.summary, self.default_vote,
                           self.state, contents)
        extra = 4  # the broadcast's own spare bytes
        if self.attributes is not None:
            body += self.attributes.encode(old) + struct.pack("<ii", len(self.current), len(self.changing))
            body = _aligned(body + _ids(self.current, old) + _ids(self.changing, old)) + value(self.current_state)
        for v in (self.proposed_state, self.pbm, self.source_state):
            if v is not None:
                body += value(v)
        if self.expel is not None:
            body += self.expel.encode(old)
            extra += 4
        for section in (self.leaves, self.failures):
            if section is not None:
                body += failure_block(section, old)
        if self.announced is not None:
            body = _aligned(body + struct.pack("<i", len(self.announced)) + _ids(self.announced, old))
        if self.new_attributes is not None:
            body += self.new_attributes.encode(old)
        return _message(self.header, body, HEADER_SIZE + len(body) + extra)

    @staticmethod
    def _read(b: bytes):
        h = Header.decode(b)
        if h.type not in BROADCASTS:
            raise WireError(f"type {h.type} is no broadcast")
        c = Cursor(b, HEADER_SIZE, h.old)
        phases, phase, limit, _, summary, default, state, contents = struct.unpack("<HHHHIiII", c.take(24))
        if not contents_legal(contents):
            raise WireError(f"sections {contents:#x} do not travel together")
        f = dict(header=h, phases=phases, phase=phase, time_limit=limit, summary=summary, default_vote=default,
                 state=state)

        def membership():
            f["attributes"] = c.attributes()
            curr, chg = c.i32(), c.i32()
            f["current"], f["changing"] = tuple(c.ids(curr)), tuple(c.ids(chg))
            c.align()
            f["current_state"] = c.value()

        def announced():
            ids = tuple(c.ids(c.i32()))
            c.align()
            return ids

        def into(name, read):
            return lambda: f.__setitem__(name, read())

        readers = ((HAS_MEMBERSHIP, membership), (HAS_STATE, into("proposed_state", c.value)),
                   (HAS_PBM, into("pbm", c.value)), (HAS_SOURCE, into("source_state", c.value)),
                   (HAS_EXPEL, into("expel", lambda: read_expel(c))),
                   (HAS_LEAVE, into("leaves", lambda: read_failures(c))),
                   (HAS_FAILURE, into("failures", lambda: read_failures(c))),
                   (HAS_ANNOUNCEMENT, into("announced", announced)),
                   (HAS_CHANGE_ATTR, into("new_attributes", c.attributes)))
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
        """Each section's offset and size in a broadcast, by its contents bit."""
        return Bcast._read(b)[1]


# ---- any message


def decode(b: bytes):
    """(header, fields) of any message that travels; WireError for what does not read."""
    h = Header.decode(b)
    c = Cursor(b, HEADER_SIZE, h.old)
    t = h.type
    if t == JOIN_REQUEST:
        return h, {"attributes": c.attributes()}
    if t == LEAVE_REQUEST:
        phases, _, limit, _ = struct.unpack("<HHHH", c.take(8))
        count, reason, code = c.u32(), c.u32(), c.u32()
        return h, {"phases": phases, "time_limit": limit, "count": count, "reason": reason, "leave_code": code,
                   "provider": c.entry_id()}
    if t == EXPEL_REQUEST:
        r = ExpelRequest.decode(b)
        return h, {"phases": r.phases, "time_limit": r.time_limit, "expel": r.expel}
    if t in (FAILING_PROVIDER, FAILING_NODE):
        return h, {"failures": decode_failure_request(b)[1]}
    if t in (STATE_REQUEST, PBM_REQUEST, SOURCE_REFLECTION):
        phases, _, limit, _ = struct.unpack("<HHHH", c.take(8))
        return h, {"phases": phases, "time_limit": limit, "value": c.value()}
    if t == PRIME_REQUEST:
        return h, {}
    if t == VOTE:
        providers, vote, default, contents, nfail = struct.unpack("<IiiII", c.take(20))
        if not contents & VOTE_NORMAL or contents & ~15:
            raise WireError(f"vote contents {contents:#x}")
        f = {"providers": providers, "vote": vote, "default": default, "contents": contents}
        f["state"] = c.value() if contents & VOTE_STATE else None
        f["pbm"] = c.value() if contents & VOTE_PBM else None
        failures = []
        if contents & VOTE_FAILURES:
            if nfail > (len(b) - c.pos) // 12:
                raise WireError(f"{nfail} failures do not fit")
            failures = [(c.i32(), c.entry_id()) for _ in range(nfail)]
        f["failures"] = tuple(failures)
        return h, f
    if t == ANNOUNCEMENT_REQUEST:
        return h, {"result": c.i32()}
    if t in (JOIN_REFUSAL, PRIME_GROUP_INFO):
        why, good = c.i32(), c.i32()
        raw = c.take(ATTR_SIZE_OLD if h.old else ATTR_SIZE)
        attributes = Attributes.decode(raw, h.old) if good else None
        providers = tuple(c.ids(c.i32()))
        c.align()
        return h, {"why_refused": why, "attributes": attributes, "attributes_bytes": raw, "providers": providers,
                   "state": c.value()}
    if t in BROADCASTS:
        return h, Bcast.decode(b)._asdict()
    if t == CHANGE_ATTR_REQUEST:
        if h.old:
            raise WireError("an attribute change in the old layout")
        phases, _, limit = struct.unpack("<HHH", c.take(6))
        return h, {"phases": phases, "time_limit": limit, "attributes": c.attributes()}
    raise WireError(f"type {t} does not travel")


def describe(b: bytes) -> str:
    """One line of a broadcast's failure, expel and leave sections, as the checks read it."""
    m, spans = Bcast._read(b)
    out = [f"type={m.header.type} contents={m.contents()}"]
    if m.failures is not None:
        out.append(f"failure={spans[HAS_FAILURE][1]} " +
                   ",".join(f"{f.reason}/{f.code}/{f.id}" for f in m.failures))
    if m.expel is not None:
        out.append(f"expel={spans[HAS_EXPEL][1]} phase={m.expel.phase} flag={m.expel.flag.hex()} " +
                   ",".join(str(i) for i in m.expel.targets))
    if m.leaves is not None:
        out.append(f"leave={spans[HAS_LEAVE][1]} " + ",".join(f"{f.reason}/{f.code}/{f.id}" for f in m.leaves))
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
