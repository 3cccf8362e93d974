"""The group services client protocol (client and daemon on one node, so the host's byte
order, sizes without alignment padding beyond what the layouts list). Read independently
of the daemon's and the libraries' code.

Every message: u16 type, u16 body length, the body. Requests (client to daemon, types 1
to 13): 1 init (48-byte fixed part: i32 pid, 20-byte responsiveness transfer, i32 script
length with its zero, i32 client version, u32 euid, u32 egid, i32 cwd length without a
zero, u32 socket control; then the script, the cwd, a zero and nine unset bytes), 2 join
(124: i32 token, 84-byte attributes, i16 instance at 88, 32-byte name at 90, 2 pad),
3 state change, 4 provider message, 5 leave, 6 expel (a 16-byte head: i32 token, the
8-byte protocol token, the 4-byte provider; u32 phases at 16, u16 time limit at 20, 2
pad; then the request's own part from 24), 8 subscribe (40), 9 unsubscribe (4), 10 vote,
11 responsiveness answer (12), 12 attribute change (116), 13 goodbye (4).
Notifications (types 0 to 8, 99 to 102), each body starting with its u32 type: 0
responsiveness check (32), 2 delayed error (16 + the failing request's body), 3/4/5
protocol notifications (a 28-byte head and tagged fields without padding), 6
announcement, 7 subscription (a 12-byte head and tagged fields padded to 4), 99 failure
identifier (52), 100 node number and limits (20), 101 adapter table packages.
A provider is u16 instance, u16 node; its word is node << 16 | instance. Names are
32-byte fields, zero-padded; one of exactly 32 bytes has no zero. Readers take a
record's whole length (unset bytes too) and raise WireError on anything short."""

import struct
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

NAME = 32
ATTR_MARK = 40
MAX_BODY = 65535

# Request types.
INIT, JOIN, CHANGE_STATE, PROVIDER_MSG, LEAVE, EXPEL, MERGE = 1, 2, 3, 4, 5, 6, 7
SUBSCRIBE, UNSUBSCRIBE, VOTE, RESPONSIVENESS, CHANGE_ATTRIBUTES, GOODBYE = 8, 9, 10, 11, 12, 13
REQUEST_NAMES = {1: "QGS_INIT_MSG", 2: "QGS_JOIN_MSG", 3: "QGS_CHANGE_STATE_MSG", 4: "QGS_PROVIDER_MSG_MSG",
                 5: "QGS_LEAVE_MSG", 6: "QGS_EXPEL_MSG", 7: "QGS_MERGE_MSG", 8: "QGS_SUBSCRIBE_MSG",
                 9: "QGS_UNSUBSCRIBE_MSG", 10: "QGS_VOTE_MSG", 11: "QGS_RESPONSIVENESS_MSG",
                 12: "QGS_CHANGE_ATTRIBUTES_MSG", 13: "QGS_GOODBYE_MSG"}

# Notification types.
N_RESPONSIVENESS, N_QUERY, N_DELAYED_ERROR, N_PHASE, N_APPROVED, N_REJECTED = 0, 1, 2, 3, 4, 5
N_ANNOUNCEMENT, N_SUBSCRIPTION, N_MERGE = 6, 7, 8
N_FFDC, N_NODENUM, N_ADAPTERS, N_DELTA_ADAPTERS = 99, 100, 101, 102

# The daemon's notice kinds, 0 to 12, and protocol kinds, 0 to 15, on the wire.
NOTICE_WIRE = [0, 1, 2, 3, 4, 5, 6, 7, 8, 99, 100, 101, 102]
PROTOCOL_WIRE = list(range(12)) + [100, 101, 102, 99]

# Tagged field ids.
F_TOKEN, F_PHASE, F_PROPOSER, F_CHANGED = 1, 2, 4, 8
F_CURRENT, F_CHANGING, F_LEAVE, F_EXPEL = 16, 32, 64, 128
F_CUR_STATE, F_PROP_STATE, F_SRC_STATE, F_MESSAGE = 256, 512, 1024, 2048
F_SPECIAL, F_ATTRS, F_CUR_ALIAS, F_CHG_ALIAS, F_LOWEST = 4096, 8192, 16384, 32768, 65536
PROTOCOL_ORDER = [F_TOKEN, F_LOWEST, F_PHASE, F_PROPOSER, F_CHANGED, F_CURRENT, F_CHANGING, F_LEAVE, F_EXPEL,
                  F_CUR_STATE, F_PROP_STATE, F_SRC_STATE, F_MESSAGE, F_ATTRS]
SUBSCRIPTION_ORDER = [F_CUR_STATE, F_CURRENT, F_CHANGING, F_SPECIAL, F_LEAVE, F_CUR_ALIAS, F_CHG_ALIAS]


class WireError(ValueError):
    pass


def pad4(n: int) -> int:
    return (n + 3) & ~3


def unpack(fmt: str, b: bytes, at: int = 0) -> tuple:
    fmt = "=" + fmt
    if at < 0 or at + struct.calcsize(fmt) > len(b):
        raise WireError(f"short record: {len(b)} bytes, {fmt} at {at}")
    return struct.unpack_from(fmt, b, at)


def pack(fmt: str, *values) -> bytes:
    return struct.pack("=" + fmt, *values)


def name_field(text: bytes, width: int = NAME) -> bytes:
    if len(text) > width:
        raise WireError(f"name of {len(text)} bytes for a {width}-byte field")
    return text.ljust(width, b"\0")


def name_of(raw: bytes) -> bytes:
    return raw.split(b"\0", 1)[0]


def ended_name_of(raw: bytes) -> bytes:
    """A text that must end at a zero inside its slot."""
    if b"\0" not in raw:
        raise WireError(f"a {len(raw)}-byte slot without its zero")
    return name_of(raw)


def cut(b: bytes, at: int, n: int) -> bytes:
    if n < 0 or at + n > len(b):
        raise WireError(f"{n} bytes at {at} past a body of {len(b)}")
    return b[at:at + n]


@dataclass
class Provider:
    instance: int = 0
    node: int = 0

    @property
    def word(self) -> int:
        return self.node << 16 | self.instance

    @staticmethod
    def of_word(w: int) -> "Provider":
        return Provider(w & 0xFFFF, w >> 16)

    def encode(self) -> bytes:
        return pack("HH", self.instance, self.node)

    @staticmethod
    def decode(b: bytes, at: int = 0) -> "Provider":
        return Provider(*unpack("HH", b, at))


def providers_of(b: bytes, at: int, count: int) -> List[Provider]:
    if count < 0 or at + 4 * count > len(b):
        raise WireError(f"{count} providers at {at} past {len(b)} bytes")
    return [Provider.decode(b, at + 4 * i) for i in range(count)]


@dataclass
class Token:
    sequence: int = 0
    level: int = 0

    def encode(self) -> bytes:
        return pack("II", self.sequence, self.level)

    @staticmethod
    def decode(b: bytes, at: int = 0) -> "Token":
        return Token(*unpack("II", b, at))


@dataclass
class Attrs:
    """qgs_gattr, 84 bytes: ten 16-bit fields (version, length, client version, batch,
    phases, reflection phases, default vote, merge control, time limit, reflection time
    limit), the group name at 20, the source group name at 52 (all zero for none)."""
    version: int = 0
    length: int = ATTR_MARK
    client_version: int = 0
    batch: int = 0
    phases: int = 0
    refl_phases: int = 0
    vote: int = 0
    merge: int = 0
    time_limit: int = 0
    refl_time_limit: int = 0
    group: bytes = b""
    source: bytes = b""
    SIZE = 84

    def encode(self) -> bytes:
        return (pack("hhhHHHHHHH", self.version, self.length, self.client_version, self.batch, self.phases,
                     self.refl_phases, self.vote, self.merge, self.time_limit, self.refl_time_limit) +
                name_field(self.group) + name_field(self.source))

    @staticmethod
    def decode(b: bytes, at: int = 0) -> "Attrs":
        fields = unpack("hhhHHHHHHH", b, at)
        raw = cut(b, at + 20, 64)
        return Attrs(*fields, name_of(raw[:32]), name_of(raw[32:]))


@dataclass
class Responsiveness:
    """The 20-byte transfer form: u32 type, u32 interval, u16 time limit, 2 pad, u32
    counter location (0), u32 counter length."""
    type: int = 0
    interval: int = 0
    time_limit: int = 0
    counter_length: int = 0
    SIZE = 20

    def encode(self) -> bytes:
        return pack("IIHxxII", self.type, self.interval, self.time_limit, 0, self.counter_length)

    @staticmethod
    def decode(b: bytes, at: int = 0) -> "Responsiveness":
        t, i, lim, _loc, n = unpack("IIHxxII", b, at)
        return Responsiveness(t, i, lim, n)


@dataclass
class Adapter:
    """AdapterInfo, 36 bytes: u32 address, i16 node, i16 configured, i16 adapters in the
    node, a 16-byte interface name at 10 (ending at a zero inside it), 2 pad, i32 network
    name index at 28, i32 network type index at 32."""
    address: int = 0
    node: int = 0
    configured: int = 0
    adapters: int = 0
    interface: bytes = b""
    name_index: int = 0
    type_index: int = 0
    SIZE = 36

    def encode(self) -> bytes:
        return (pack("Ihhh", self.address, self.node, self.configured, self.adapters) +
                name_field(self.interface + b"\0", 16) +
                b"\0\0" + pack("ii", self.name_index, self.type_index))

    @staticmethod
    def decode(b: bytes, at: int = 0) -> "Adapter":
        addr, node, conf, n = unpack("Ihhh", b, at)
        name = ended_name_of(cut(b, at + 10, 16))
        ni, ti = unpack("ii", b, at + 28)
        return Adapter(addr, node, conf, n, name, ni, ti)


# ---- requests

@dataclass
class Init:
    pid: int = 0
    responsiveness: Responsiveness = field(default_factory=Responsiveness)
    version: int = 0
    euid: int = 0
    egid: int = 0
    sock_ctrl: int = 0
    script: bytes = b""  # as sent: the path and its one zero, or nothing
    cwd: bytes = b""

    @staticmethod
    def check_paths(script: bytes, cwd: bytes) -> None:
        # The daemon runs the script in the directory: the script must end at its one zero,
        # and the directory hold none.
        if script and (script[-1] != 0 or 0 in script[:-1]):
            raise WireError("a deactivate script that does not end at its one zero")
        if 0 in cwd:
            raise WireError("a working directory with a zero inside")

    def encode(self) -> bytes:
        Init.check_paths(self.script, self.cwd)
        return (pack("i", self.pid) + self.responsiveness.encode() +
                pack("iiIIiI", len(self.script), self.version, self.euid, self.egid, len(self.cwd), self.sock_ctrl) +
                self.script + self.cwd + b"\0" * 10)

    @staticmethod
    def decode(b: bytes) -> "Init":
        (pid,) = unpack("i", b)
        resp = Responsiveness.decode(b, 4)
        slen, version, euid, egid, clen, sock = unpack("iiIIiI", b, 24)
        script = cut(b, 48, slen)
        cwd = cut(b, 48 + slen, clen)
        Init.check_paths(script, cwd)
        cut(b, 48 + slen + clen, 10)
        return Init(pid, resp, version, euid, egid, sock, script, cwd)


@dataclass
class Join:
    token: int = 0
    attrs: Attrs = field(default_factory=Attrs)
    instance: int = 0
    name: bytes = b""
    SIZE = 124

    def encode(self) -> bytes:
        return pack("i", self.token) + self.attrs.encode() + pack("h", self.instance) + name_field(self.name) + b"\0\0"

    @staticmethod
    def decode(b: bytes) -> "Join":
        cut(b, 0, Join.SIZE)
        (token,) = unpack("i", b)
        (inst,) = unpack("h", b, 88)
        return Join(token, Attrs.decode(b, 4), inst, name_of(b[90:122]))


@dataclass
class Head:
    """The 24 bytes before a provider request's own part."""
    token: int = 0
    protocol: Token = field(default_factory=Token)
    provider: Provider = field(default_factory=Provider)
    phases: int = 0
    time_limit: int = 0

    def encode(self) -> bytes:
        return (pack("i", self.token) + self.protocol.encode() + self.provider.encode() +
                pack("IHxx", self.phases, self.time_limit))

    @staticmethod
    def decode(b: bytes) -> "Head":
        (token,) = unpack("i", b)
        phases, limit = unpack("IHxx", b, 16)
        return Head(token, Token.decode(b, 4), Provider.decode(b, 12), phases, limit)


@dataclass
class StateChange:
    head: Head = field(default_factory=Head)
    state: bytes = b""

    def encode(self) -> bytes:
        return self.head.encode() + pack("i", len(self.state)) + self.state + b"\0" * 4

    @staticmethod
    def decode(b: bytes) -> "StateChange":
        (n,) = unpack("i", b, 24)
        state = cut(b, 28, n)
        cut(b, 28 + n, 4)
        return StateChange(Head.decode(b), state)


@dataclass
class Message:
    head: Head = field(default_factory=Head)
    message: bytes = b""

    def encode(self) -> bytes:
        return self.head.encode() + pack("i", len(self.message)) + self.message

    @staticmethod
    def decode(b: bytes) -> "Message":
        (n,) = unpack("i", b, 24)
        return Message(Head.decode(b), cut(b, 28, n))


@dataclass
class Leave:
    head: Head = field(default_factory=Head)
    code: int = 0

    def encode(self) -> bytes:
        return self.head.encode() + pack("I", self.code)

    @staticmethod
    def decode(b: bytes) -> "Leave":
        return Leave(Head.decode(b), unpack("I", b, 24)[0])


@dataclass
class Expel:
    head: Head = field(default_factory=Head)
    deactivate_phase: int = 0
    providers: List[Provider] = field(default_factory=list)
    flag: bytes = b""

    def encode(self) -> bytes:
        if len(self.flag) > 256:
            raise WireError("an expel flag of more than 256 bytes")
        return (self.head.encode() + pack("ii", self.deactivate_phase, len(self.providers)) +
                b"".join(p.encode() for p in self.providers) + pack("i", len(self.flag)) + self.flag + b"\0" * 4)

    @staticmethod
    def decode(b: bytes) -> "Expel":
        phase, count = unpack("ii", b, 24)
        provs = providers_of(b, 32, count)
        at = 32 + 4 * count
        (n,) = unpack("i", b, at)
        flag = cut(b, at + 4, n)
        cut(b, at + 4 + n, 4)
        return Expel(Head.decode(b), phase, provs, flag)


@dataclass
class Subscribe:
    token: int = 0
    ctrl: int = 0
    group: bytes = b""
    SIZE = 40

    def encode(self) -> bytes:
        return pack("iI", self.token, self.ctrl) + name_field(self.group)

    @staticmethod
    def decode(b: bytes) -> "Subscribe":
        token, ctrl = unpack("iI", b)
        return Subscribe(token, ctrl, name_of(cut(b, 8, 32)))


@dataclass
class TokenOnly:
    """Unsubscribe (9) and goodbye (13): the token alone."""
    token: int = 0

    def encode(self) -> bytes:
        return pack("i", self.token)

    @staticmethod
    def decode(b: bytes) -> "TokenOnly":
        return TokenOnly(unpack("i", b)[0])


@dataclass
class Vote:
    token: int = 0
    protocol: Token = field(default_factory=Token)
    provider: Provider = field(default_factory=Provider)
    vote: int = 0
    default_vote: int = 0
    state: bytes = b""
    message: bytes = b""

    def encode(self) -> bytes:
        return (pack("i", self.token) + self.protocol.encode() + self.provider.encode() +
                pack("IIi", self.vote, self.default_vote, len(self.state)) + self.state +
                pack("i", len(self.message)) + self.message)

    @staticmethod
    def decode(b: bytes) -> "Vote":
        (token,) = unpack("i", b)
        vote, default, n = unpack("IIi", b, 16)
        state = cut(b, 28, n)
        (m,) = unpack("i", b, 28 + n)  # right after the state, unaligned
        return Vote(token, Token.decode(b, 4), Provider.decode(b, 12), vote, default, state, cut(b, 32 + n, m))


@dataclass
class Answer:
    """Responsiveness answer (11): u32 result, the check's protocol token."""
    rc: int = 0
    protocol: Token = field(default_factory=Token)

    def encode(self) -> bytes:
        return pack("I", self.rc) + self.protocol.encode()

    @staticmethod
    def decode(b: bytes) -> "Answer":
        return Answer(unpack("I", b)[0], Token.decode(b, 4))


@dataclass
class ChangeAttributes:
    """Head (24 bytes, whose last u16 pad holds valid_src_ref_given), the attributes at
    24 with empty names, 8 zero bytes at 108 (count and pointer word, not read)."""
    head: Head = field(default_factory=Head)
    valid_refl: int = 0
    attrs: Attrs = field(default_factory=Attrs)
    SIZE = 116

    def encode(self) -> bytes:
        raw = bytearray(self.head.encode())
        raw[22:24] = pack("h", self.valid_refl)
        return bytes(raw) + self.attrs.encode() + b"\0" * 8

    @staticmethod
    def decode(b: bytes) -> "ChangeAttributes":
        cut(b, 0, ChangeAttributes.SIZE)
        return ChangeAttributes(Head.decode(b), unpack("h", b, 22)[0], Attrs.decode(b, 24))


# ---- notifications

@dataclass
class Check:
    """Responsiveness check (0), 32 bytes."""
    responsiveness: Responsiveness = field(default_factory=Responsiveness)
    protocol: Token = field(default_factory=Token)
    type: int = N_RESPONSIVENESS

    def encode(self) -> bytes:
        return pack("I", N_RESPONSIVENESS) + self.responsiveness.encode() + self.protocol.encode()

    @staticmethod
    def decode(b: bytes) -> "Check":
        return Check(Responsiveness.decode(b, 4), Token.decode(b, 24), unpack("I", b)[0])


@dataclass
class DelayedError:
    token: int = 0
    protocol_type: int = 0
    rc: int = 0
    request: bytes = b""
    type: int = N_DELAYED_ERROR

    def encode(self) -> bytes:
        return pack("IiIi", N_DELAYED_ERROR, self.token, self.protocol_type, self.rc) + self.request

    @staticmethod
    def decode(b: bytes) -> "DelayedError":
        t, token, ptype, rc = unpack("IiIi", b)
        return DelayedError(token, ptype, rc, b[16:], t)


@dataclass
class ProposalHead:
    """28 bytes: u32 type (3, 4, 5), i32 token, u32 protocol type, u32 summary code, u16
    time limit, 2 pad, u32 present fields, u32 cached fields."""
    type: int = N_PHASE
    token: int = 0
    protocol_type: int = 0
    summary: int = 0
    time_limit: int = 0
    present: int = 0
    cached: int = 0
    SIZE = 28

    def encode(self) -> bytes:
        return pack("IiIIHxxII", self.type, self.token, self.protocol_type, self.summary, self.time_limit,
                    self.present, self.cached)

    @staticmethod
    def decode(b: bytes) -> "ProposalHead":
        return ProposalHead(*unpack("IiIIHxxII", b))


@dataclass
class Fields:
    """The tagged fields of a protocol or subscription notification, by id: token (1),
    lowest levels (65536: (daemon, client)), phase (2: (phases, phase)), proposer (4),
    changed (8), current and changing providers (16, 32), leave entries (64: (reason,
    code)), expel (128: (phase, flag)), states and message (256, 512, 1024, 2048),
    special data (4096: (count, flags)), attributes (8192), alias blocks (16384, 32768:
    (flag, entries, entry length, bytes))."""
    values: dict = field(default_factory=dict)

    def present(self) -> int:
        bits = 0
        for k in self.values:
            bits |= k
        return bits


def field_value(fid: int, v) -> bytes:
    if fid == F_TOKEN:
        return v.encode()
    if fid == F_LOWEST or fid == F_PHASE:
        return pack("HH", *v)
    if fid == F_PROPOSER:
        return v.encode()
    if fid == F_CHANGED:
        return pack("I", v)
    if fid in (F_CURRENT, F_CHANGING):
        return pack("I", len(v)) + b"".join(p.encode() for p in v)
    if fid == F_LEAVE:
        return pack("I", len(v)) + b"".join(pack("II", *e) for e in v)
    if fid == F_EXPEL:
        return pack("II", v[0], len(v[1])) + v[1]
    if fid in (F_CUR_STATE, F_PROP_STATE, F_SRC_STATE, F_MESSAGE):
        return pack("I", len(v)) + v
    if fid == F_SPECIAL:
        return pack("iII", v[0], v[1], 0)
    if fid == F_ATTRS:
        return v.encode()
    if fid in (F_CUR_ALIAS, F_CHG_ALIAS):
        flag, entries, size, raw = v
        if len(raw) != entries * size:
            raise WireError("alias entries of the wrong size")
        return pack("IIii", flag, 0, entries, size) + raw + b"\0" * 4
    raise WireError(f"no field {fid}")


def read_field(fid: int, b: bytes, at: int) -> Tuple[object, int]:
    """The value of field fid at `at` and its size by its own contents."""
    if fid == F_TOKEN:
        return Token.decode(b, at), 8
    if fid in (F_LOWEST, F_PHASE):
        return unpack("HH", b, at), 4
    if fid == F_PROPOSER:
        return Provider.decode(b, at), 4
    if fid == F_CHANGED:
        return unpack("I", b, at)[0], 4
    if fid in (F_CURRENT, F_CHANGING):
        (n,) = unpack("I", b, at)
        return providers_of(b, at + 4, n), 4 + 4 * n
    if fid == F_LEAVE:
        (n,) = unpack("I", b, at)
        cut(b, at + 4, 8 * n)
        return [unpack("II", b, at + 4 + 8 * i) for i in range(n)], 4 + 8 * n
    if fid == F_EXPEL:
        phase, n = unpack("II", b, at)
        return (phase, cut(b, at + 8, n)), 8 + n
    if fid in (F_CUR_STATE, F_PROP_STATE, F_SRC_STATE, F_MESSAGE):
        (n,) = unpack("I", b, at)
        return cut(b, at + 4, n), 4 + n
    if fid == F_SPECIAL:
        count, flags, _alias = unpack("iII", b, at)
        return (count, flags), 12
    if fid == F_ATTRS:
        return Attrs.decode(b, at), 84
    if fid in (F_CUR_ALIAS, F_CHG_ALIAS):
        flag, _next, entries, size = unpack("IIii", b, at)
        if entries < 0 or size < 0:
            raise WireError("negative alias count")
        return (flag, entries, size, cut(b, at + 16, entries * size)), 16 + entries * size
    raise WireError(f"no field {fid}")


def fields_bytes(values: dict, order: List[int], padded: bool) -> bytes:
    """The fields present in `values`, in `order`; each value padded to 4 when asked."""
    out = b""
    for fid in order:
        if fid in values:
            v = field_value(fid, values[fid])
            if padded:
                v = v.ljust(pad4(len(v)), b"\0")
            out += pack("Ii", fid, len(v)) + v
    return out


def walk(b: bytes, at: int, order: List[int], by_length: bool) -> Tuple[dict, int]:
    """The fields from `at` to the body's end and the id that stopped the walk (0: none):
    by the length words (subscriptions) or by the values' own sizes (protocols)."""
    values = {}
    while at < len(b):
        fid, length = unpack("Ii", b, at)
        if fid not in order:
            return values, fid
        if by_length:
            values[fid], _size = read_field(fid, cut(b, at + 8, length), 0)
            at += 8 + length
        else:
            values[fid], size = read_field(fid, b, at + 8)
            at += 8 + size
    return values, 0


@dataclass
class Proposal:
    """A protocol notification: the head, then its fields in PROTOCOL_ORDER, no padding.
    The encoder sets head.present; the decoder walks by the values' own sizes and
    stops at an unknown id (stopped)."""
    head: ProposalHead = field(default_factory=ProposalHead)
    fields: Fields = field(default_factory=Fields)
    stopped: int = 0

    def encode(self) -> bytes:
        self.head.present = self.fields.present()
        return self.head.encode() + fields_bytes(self.fields.values, PROTOCOL_ORDER, False)

    @staticmethod
    def decode(b: bytes) -> "Proposal":
        values, stopped = walk(b, ProposalHead.SIZE, PROTOCOL_ORDER, False)
        return Proposal(ProposalHead.decode(b), Fields(values), stopped)


@dataclass
class Announcement:
    token: int = 0
    summary: int = 0
    providers: List[Provider] = field(default_factory=list)
    type: int = N_ANNOUNCEMENT

    def encode(self) -> bytes:
        return (pack("IiII", N_ANNOUNCEMENT, self.token, self.summary, len(self.providers)) +
                b"".join(p.encode() for p in self.providers))

    @staticmethod
    def decode(b: bytes) -> "Announcement":
        t, token, summary, n = unpack("IiII", b)
        return Announcement(token, summary, providers_of(b, 16, n), t)


@dataclass
class Subscription:
    """A subscription notification: a 12-byte head (type, token, subscription type),
    then fields in SUBSCRIPTION_ORDER, each length padded to 4; the decoder moves by the
    length words and stops at an unknown id (stopped)."""
    token: int = 0
    subscription_type: int = 0
    fields: Fields = field(default_factory=Fields)
    stopped: int = 0
    type: int = N_SUBSCRIPTION

    def encode(self) -> bytes:
        return (pack("IiI", N_SUBSCRIPTION, self.token, self.subscription_type) +
                fields_bytes(self.fields.values, SUBSCRIPTION_ORDER, True))

    @staticmethod
    def decode(b: bytes) -> "Subscription":
        t, token, stype = unpack("IiI", b)
        values, stopped = walk(b, 12, SUBSCRIPTION_ORDER, True)
        return Subscription(token, stype, Fields(values), stopped, t)


@dataclass
class Ffdc:
    """99, 52 bytes: i16 43 at 4, the 43-byte identifier at 6, 3 unset bytes."""
    ident: bytes = b""
    id_length: int = 43
    type: int = N_FFDC

    def encode(self) -> bytes:
        return pack("Ih", N_FFDC, self.id_length) + name_field(self.ident, 43) + b"\0" * 3

    @staticmethod
    def decode(b: bytes) -> "Ffdc":
        t, n = unpack("Ih", b)
        ident = name_of(cut(b, 6, 43))
        cut(b, 0, 52)
        return Ffdc(ident, n, t)


@dataclass
class NodeLimits:
    """100, 20 bytes: i16 node at 4, 2 pad, three i32 limits at 8."""
    node: int = 0
    limits: Tuple[int, int, int] = (2048, 256, 32)
    type: int = N_NODENUM

    def encode(self) -> bytes:
        return pack("Ihxxiii", N_NODENUM, self.node, *self.limits)

    @staticmethod
    def decode(b: bytes) -> "NodeLimits":
        t, node, m, s, g = unpack("Ihxxiii", b)
        return NodeLimits(node, (m, s, g), t)


@dataclass
class AdapterPackage:
    """101: a 48-byte head of twelve 32-bit words (type, configured adapters, configured
    nodes, new adapter count, packages, this package's number, its entries, configuration
    id, network names, network types, name slot 48, type slot 16; the last four only in
    package 1), then package 1's name and type slots, or every other package's entries."""
    adapters: int = 0
    nodes: int = 0
    new_adapters: int = 0
    packages: int = 0
    number: int = 0
    entries_count: int = 0
    config_id: int = 0
    names: List[bytes] = field(default_factory=list)
    types: List[bytes] = field(default_factory=list)
    entries: List[Adapter] = field(default_factory=list)
    type: int = N_ADAPTERS

    def encode(self) -> bytes:
        head = pack("Iiiiii", N_ADAPTERS, self.adapters, self.nodes, self.new_adapters, self.packages, self.number)
        if self.number == 1:
            for n in self.names + self.types:
                if b"\0" in n:
                    raise WireError("a zero inside a network name")
            return (head + pack("iiiiii", self.entries_count, self.config_id, len(self.names), len(self.types), 48, 16)
                    + b"".join(name_field(n + b"\0", 48) for n in self.names)
                    + b"".join(name_field(t + b"\0", 16) for t in self.types))
        return (head + pack("ii", len(self.entries), self.config_id) + b"\0" * 16 +
                b"".join(e.encode() for e in self.entries))

    @staticmethod
    def decode(b: bytes) -> "AdapterPackage":
        (t, adapters, nodes, new, packages, number, count, config, names, types, nlen,
         tlen) = unpack("Iiiiiiiiiiii", b)
        p = AdapterPackage(adapters, nodes, new, packages, number, count, config, type=t)
        if number == 1:
            if min(names, types, nlen, tlen) < 0 or (nlen == 0 and names) or (tlen == 0 and types):
                raise WireError("bad network slots")
            raw = cut(b, 48, names * nlen + types * tlen)
            p.names = [ended_name_of(raw[i * nlen:(i + 1) * nlen]) for i in range(names)]
            base = names * nlen
            p.types = [ended_name_of(raw[base + i * tlen:base + (i + 1) * tlen]) for i in range(types)]
        else:
            cut(b, 48, 36 * count)
            p.entries = [Adapter.decode(b, 48 + 36 * i) for i in range(count)]
        return p


def frame(msg_type: int, body: bytes) -> bytes:
    """A whole message: the 4-byte header and the body."""
    if len(body) > MAX_BODY:
        raise WireError(f"a body of {len(body)} bytes")
    return pack("HH", msg_type, len(body)) + body


def unframe(raw: bytes) -> Tuple[int, bytes]:
    t, n = unpack("HH", raw)
    return t, cut(raw, 4, n)


def receive(sock, until: Optional[float] = None) -> Tuple[Optional[int], bytes]:
    """The next whole message from a socket, (type, body); (None, b"") at its end or, with
    until (a time.monotonic() value), when nothing came before it."""
    import select
    import time
    head = b""
    while len(head) < 4:
        if until is not None and not select.select([sock], [], [], max(0.0, until - time.monotonic()))[0]:
            return None, b""
        b = sock.recv(4 - len(head))
        if not b:
            return None, b""
        head += b
    t, length = unpack("HH", head)
    body = b""
    while len(body) < length:
        b = sock.recv(length - len(body))
        if not b:
            return None, b""
        body += b
    return t, body
