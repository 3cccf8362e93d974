"""The bodies of the daemon packets, each a small record with encode() and decode().
Decoders read what the sender writes and nothing more: every count and length is checked
against the bytes at hand, and bytes the layout does not account for are an error
(WireError), so a test that decodes what the daemon sent also catches a body that is too
long. Shared records: id arrays (`GSid_array`, 8204 bytes in full, on the wire only the
used part), configuration arrays, node bitmaps and the auxiliary sections."""

import struct
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

from .packet import Id, Kind, WireError, need, MAX_BODY

MAX_IDS = 1025
GSID_ARRAY_SIZE = 4 + 8 * MAX_IDS          # 8204
MAX_CONFIG = 64
CONFIG_ENTRY_SIZE = 20
CONFIG_ARRAY_SIZE = 4 + 20 * MAX_CONFIG    # 1284
MAX_NODES = 2049
BITMAP_BYTES = 257
NODE_BITMAP_SIZE = 272                     # three ints, 257 bitmap bytes, 3 of padding

GRACE_INTERVAL = 1
PTC_IN_PREV_STABLE = 2


def done(buf, end, what):
    if end != len(buf):
        raise WireError(f"{what}: {len(buf) - end} bytes past its end")


def cstr(buf, off, size):
    """The text of a NUL-terminated (or field-filling) character field."""
    raw = bytes(buf[off:off + size])
    return raw.split(b"\0", 1)[0].decode("latin-1")


def put_cstr(text, size, room):
    """A character field of `size` bytes holding at most `room` characters of text."""
    raw = text.encode("latin-1")[:room] if isinstance(text, str) else bytes(text)[:room]
    return raw.ljust(size, b"\0")


# --- ids and id arrays --------------------------------------------------------------

def encode_ids(ids, full=False):
    """An id array: `last_id`, then the ids; `full` pads it to the 8204-byte record."""
    ids = list(ids)
    if len(ids) > MAX_IDS:
        raise ValueError(f"{len(ids)} ids, at most {MAX_IDS}")
    out = struct.pack("<i", len(ids) - 1) + b"".join(Id(*i).encode() for i in ids)
    return out.ljust(GSID_ARRAY_SIZE, b"\0") if full else out


def decode_ids(buf, off=0, full=False):
    """(ids, end offset) of an id array at off; `full` expects the 8204-byte record."""
    need(buf, off, 4, "id array")
    last = struct.unpack_from("<i", buf, off)[0]
    if not -1 <= last < MAX_IDS:
        raise WireError(f"id array last index {last} outside -1..{MAX_IDS - 1}")
    n = last + 1
    need(buf, off + 4, 8 * n, "id array")
    if full:
        need(buf, off, GSID_ARRAY_SIZE, "full id array")
    ids = [Id.decode(buf, off + 4 + 8 * i) for i in range(n)]
    return ids, off + (GSID_ARRAY_SIZE if full else 4 + 8 * n)


# --- node bitmaps -------------------------------------------------------------------

def nodes_to_bitmap(nodes, size=BITMAP_BYTES):
    """Byte bitmap: node n is bit 0x80 >> (n % 8) of byte n // 8."""
    out = bytearray(size)
    for n in nodes:
        if not 0 <= n < 8 * size:
            raise ValueError(f"node {n} outside the bitmap")
        out[n // 8] |= 0x80 >> (n % 8)
    return bytes(out)


def bitmap_to_nodes(raw):
    return frozenset(8 * i + b for i, byte in enumerate(raw) for b in range(8)
                     if byte & (0x80 >> b))


@dataclass
class NodeBitmap:
    """`node_bitmap` (272 bytes): first_set, last_set, num_set as stored, and the nodes."""
    nodes: frozenset = frozenset()
    first_set: Optional[int] = None  # None: computed from nodes on encoding
    last_set: Optional[int] = None
    num_set: Optional[int] = None
    SIZE = NODE_BITMAP_SIZE

    def encode(self):
        nodes = sorted(self.nodes)
        first = self.first_set if self.first_set is not None else (nodes[0] if nodes else MAX_NODES)
        last = self.last_set if self.last_set is not None else (nodes[-1] if nodes else -1)
        num = self.num_set if self.num_set is not None else len(nodes)
        return struct.pack("<iii", first, last, num) + nodes_to_bitmap(nodes) + b"\0" * 3

    @classmethod
    def decode(cls, buf, off=0):
        need(buf, off, NODE_BITMAP_SIZE, "node bitmap")
        first, last, num = struct.unpack_from("<iii", buf, off)
        return cls(bitmap_to_nodes(buf[off + 12:off + 12 + BITMAP_BYTES]), first, last, num)


# --- configuration entries and arrays ------------------------------------------------

@dataclass
class ConfigEntry:
    """`config_entry`, 20 bytes: type char[8], adapter u16, network i16, defined and
    address (address words)."""
    type: str
    adapter: int
    network: int
    defined: int
    address: int
    SIZE = CONFIG_ENTRY_SIZE

    def encode(self):
        return put_cstr(self.type, 8, 8) + struct.pack("<HhII", self.adapter, self.network,
                                                         self.defined, self.address)

    @classmethod
    def decode(cls, buf, off=0):
        need(buf, off, CONFIG_ENTRY_SIZE, "configuration entry")
        return cls(cstr(buf, off, 8), *struct.unpack_from("<HhII", buf, off + 8))


def encode_config(entries, full=False):
    entries = list(entries)
    if len(entries) > MAX_CONFIG:
        raise ValueError(f"{len(entries)} configuration entries, at most {MAX_CONFIG}")
    out = struct.pack("<i", len(entries) - 1) + b"".join(e.encode() for e in entries)
    return out.ljust(CONFIG_ARRAY_SIZE, b"\0") if full else out


def decode_config(buf, off=0, full=False):
    """(entries, end offset) of a configuration array (`last_node`, then the entries)."""
    need(buf, off, 4, "configuration array")
    last = struct.unpack_from("<i", buf, off)[0]
    if not -1 <= last < MAX_CONFIG:
        raise WireError(f"configuration last index {last} outside -1..{MAX_CONFIG - 1}")
    n = last + 1
    need(buf, off + 4, 20 * n, "configuration array")
    if full:
        need(buf, off, CONFIG_ARRAY_SIZE, "full configuration array")
    entries = [ConfigEntry.decode(buf, off + 4 + 20 * i) for i in range(n)]
    return entries, off + (CONFIG_ARRAY_SIZE if full else 4 + 20 * n)


# --- auxiliary sections -------------------------------------------------------------

def grace_section(seconds, microseconds=0):
    """A GRACE_INTERVAL section: type 1, length 16, then the time value."""
    return struct.pack("<IIii", GRACE_INTERVAL, 16, seconds, microseconds)


def decode_sections(buf, off):
    """The auxiliary sections from off to the end of buf: [(type, data)]. Each must have
    a length of at least 8 that stays inside the body."""
    out = []
    while off < len(buf):
        need(buf, off, 8, "section head")
        kind, size = struct.unpack_from("<II", buf, off)
        if size < 8:
            raise WireError(f"section length {size} below 8")
        need(buf, off, size, "section")
        out.append((kind, bytes(buf[off + 8:off + size])))
        off += size
    return out


def first_grace(sections, what):
    for kind, data in sections:
        if kind == GRACE_INTERVAL:
            if len(data) != 8:
                raise WireError(f"{what}: grace section of {len(data) + 8} bytes")
            return struct.unpack("<ii", data)
    return None


# --- the adapter record of proclaims ------------------------------------------------

@dataclass
class AdapterRecord:
    """`external_ccst_node`, 112 bytes: number i32, type char[16], name char[64] (at most
    17 characters), defined and address words, devName char[15], a zero byte, and a word
    local to the sender (objectPointer)."""
    number: int
    type: str
    name: str
    defined: int
    address: int
    dev_name: str = ""
    object_pointer: int = 0
    SIZE = 112

    def encode(self):
        return (struct.pack("<i", self.number) + put_cstr(self.type, 16, 15)
                + put_cstr(self.name, 64, 17) + struct.pack("<II", self.defined, self.address)
                + put_cstr(self.dev_name, 15, 14) + b"\0"
                + struct.pack("<I", self.object_pointer))

    @classmethod
    def decode(cls, buf, off=0):
        need(buf, off, 112, "adapter record")
        return cls(struct.unpack_from("<i", buf, off)[0], cstr(buf, off + 4, 16),
                   cstr(buf, off + 20, 64), *struct.unpack_from("<II", buf, off + 84),
                   cstr(buf, off + 92, 15), struct.unpack_from("<I", buf, off + 108)[0])


# --- bodies -------------------------------------------------------------------------

@dataclass
class Empty:
    """Kinds without a body (acknowledgements, DISSOLVE_GROUP, BAD_MESSAGE, PING_ACK,
    NOT_YOUR_NEIGHBOR, REFRESH_PROPAGATION)."""

    def encode(self):
        return b""

    @classmethod
    def decode(cls, buf):
        done(buf, 0, "empty body")
        return cls()


@dataclass
class Proclaim:
    """GROUP_PROCLAIM: an id array of the proclaimer's id and group id, then on an IP
    network its adapter record."""
    my_id: Id
    my_gid: Id
    record: Optional[AdapterRecord] = None

    def encode(self):
        return encode_ids([self.my_id, self.my_gid]) + (self.record.encode() if self.record else b"")

    @classmethod
    def decode(cls, buf):
        ids, end = decode_ids(buf)
        if len(ids) != 2:
            raise WireError(f"proclaim with {len(ids)} ids")
        record = None
        if len(buf) > end:  # a longer body carries the record right after the head
            record = AdapterRecord.decode(buf, end)
            end += AdapterRecord.SIZE
        done(buf, end, "proclaim")
        return cls(ids[0], ids[1], record)


@dataclass
class JoinRequest:
    """JOIN_REQUEST: the joining group's members, then (when the proclaim carried a
    record) its configuration."""
    group: List[Id]
    config: Optional[List[ConfigEntry]] = None

    def encode(self):
        return encode_ids(self.group) + (encode_config(self.config) if self.config is not None else b"")

    @classmethod
    def decode(cls, buf):
        group, end = decode_ids(buf)
        config = None
        if len(buf) > end:
            config, end = decode_config(buf, end)
        done(buf, end, "join request")
        return cls(group, config)


@dataclass
class Ptc:
    """PTC: the proposed configuration, then a PTC_IN_PREV_STABLE section whose data
    byte says whether the recipient was in the sender's last stable group."""
    config: List[ConfigEntry]
    prev_stable: Optional[bool] = False  # None: no section

    def encode(self):
        out = encode_config(self.config)
        if self.prev_stable is not None:
            out += struct.pack("<IIB3x", PTC_IN_PREV_STABLE, 12, 1 if self.prev_stable else 0)
        return out

    @classmethod
    def decode(cls, buf):
        config, end = decode_config(buf)
        sections = decode_sections(buf, end)
        prev = None
        for kind, data in sections:
            if kind == PTC_IN_PREV_STABLE:
                if len(data) != 4:
                    raise WireError(f"PTC_IN_PREV_STABLE section of {len(data) + 8} bytes")
                prev = bool(data[0])
                break
        return cls(config, prev)


@dataclass
class Commit:
    """COMMIT and COMMIT_BROADCAST: the committed members, optionally followed by a
    GRACE_INTERVAL section with the remaining reachability grace."""
    group: List[Id]
    grace: Optional[Tuple[int, int]] = None

    def encode(self):
        return encode_ids(self.group) + (grace_section(*self.grace) if self.grace else b"")

    @classmethod
    def decode(cls, buf):
        group, end = decode_ids(buf)
        return cls(group, first_grace(decode_sections(buf, end), "commit"))


@dataclass
class HeartbeatGrace:
    start_sec: int
    start_usec: int
    length_sec: int
    length_usec: int


@dataclass
class Heartbeat:
    """HEART_BEAT: no body, or the 16-byte grace record {start, length}."""
    grace: Optional[HeartbeatGrace] = None

    def encode(self):
        if self.grace is None:
            return b""
        g = self.grace
        return struct.pack("<iiii", g.start_sec, g.start_usec, g.length_sec, g.length_usec)

    @classmethod
    def decode(cls, buf):
        if len(buf) == 0:
            return cls()
        if len(buf) != 16:
            raise WireError(f"heartbeat body of {len(buf)} bytes (0 or 16)")
        return cls(HeartbeatGrace(*struct.unpack("<iiii", buf)))


@dataclass
class DeathInFamily:
    """DEATH_IN_FAMILY: the dead adapter's id."""
    dead: Id

    def encode(self):
        return self.dead.encode()

    @classmethod
    def decode(cls, buf):
        dead = Id.decode(buf)
        done(buf, 8, "death in family")
        return cls(dead)


@dataclass
class GraceRequest:
    """GRACE_REQUEST: one GRACE_INTERVAL section with the requested interval."""
    seconds: int
    microseconds: int = 0

    def encode(self):
        return grace_section(self.seconds, self.microseconds)

    @classmethod
    def decode(cls, buf):
        grace = first_grace(decode_sections(buf, 0), "grace request")
        if grace is None:
            raise WireError("grace request without a grace section")
        return cls(*grace)


@dataclass
class Ping:
    """PING and PING_BROADCAST: an id array of the sender's id and group id (20 bytes)."""
    my_id: Id
    my_gid: Id

    def encode(self):
        return encode_ids([self.my_id, self.my_gid])

    @classmethod
    def decode(cls, buf):
        ids, end = decode_ids(buf)
        if len(ids) != 2:
            raise WireError(f"ping with {len(ids)} ids")
        done(buf, end, "ping")
        return cls(*ids)


@dataclass
class NodeConnectivity:
    """NODE_CONNECTIVITY (140 bytes): an id array cut after entry 16 whose entry 0 holds
    the serial number and a reserved word; entries 1-16 speak of network offsets 0-15."""
    serial: int
    entries: List[Id]  # per network offset, 16 of them from the sender
    reserved: int = 0

    def encode(self):
        if len(self.entries) > 16:
            raise ValueError("at most 16 network offsets")
        return (struct.pack("<iII", len(self.entries), self.serial, self.reserved)
                + b"".join(Id(*e).encode() for e in self.entries))

    @classmethod
    def decode(cls, buf):
        need(buf, 0, 12, "node connectivity")
        last, serial, reserved = struct.unpack_from("<iII", buf)
        if not 0 <= last <= 16:
            raise WireError(f"node connectivity last index {last} outside 0..16")
        need(buf, 12, 8 * last, "node connectivity")
        done(buf, 12 + 8 * last, "node connectivity")
        return cls(serial, [Id.decode(buf, 12 + 8 * k) for k in range(last)], reserved)


MAX_GROUPS_ACCESSIBLE = 520
MAX_GCM_NODE_ENTRIES_PACKED = 118
GC_HEADER_SIZE = 28
GC_UNPACKED_SIZE = 272


@dataclass
class GcEntry:
    """One `group_nodes` entry of a group connectivity message: an AMG id (or the
    disabled form), a network offset and a node set. `packed` None packs the entry as
    the sender does: when 1 to 118 bitmap bytes are non-zero and node 2048 (byte 256,
    which a packed position cannot name) is absent."""
    group_id: Id
    adapter_index: int
    nodes: frozenset
    packed: Optional[bool] = None
    entries_field: Optional[int] = None  # as read; None computes it on encoding

    def bitmap(self):
        return nodes_to_bitmap(self.nodes)

    def will_pack(self):
        raw = self.bitmap()
        count = sum(1 for b in raw if b)
        auto = 1 <= count <= MAX_GCM_NODE_ENTRIES_PACKED and raw[256] == 0
        if self.packed is None:
            return auto
        if self.packed and not auto:
            raise ValueError("this node set cannot be packed")
        return self.packed

    def encode(self):
        raw = self.bitmap()
        positions = [i for i, b in enumerate(raw) if b]
        # The field is one byte: a full bitmap (257 non-zero bytes) does not fit and
        # wraps, which is why packing is decided on the true count, never on the field.
        count = self.entries_field if self.entries_field is not None else len(positions) & 0xFF
        head = Id(*self.group_id).encode()
        if self.will_pack():
            size = (12 + 2 * len(positions) + 3) & ~3
            out = (head + struct.pack("<BBBB", self.adapter_index, size, 1, count)
                   + bytes(raw[p] for p in positions) + bytes(positions))
            return out.ljust(size, b"\0")
        return head + struct.pack("<BBBB", self.adapter_index, 16, 0, count) + raw + b"\0" * 3

    @classmethod
    def decode(cls, buf, off):
        """(entry, its size) at off."""
        need(buf, off, 12, "group connectivity entry")
        gid = Id.decode(buf, off)
        index, size, packed, count = struct.unpack_from("<BBBB", buf, off + 8)
        if index > 15:
            raise WireError(f"group connectivity entry for network offset {index}")
        if packed == 0:
            need(buf, off, GC_UNPACKED_SIZE, "unpacked group connectivity entry")
            nodes = bitmap_to_nodes(buf[off + 12:off + 12 + BITMAP_BYTES])
            return cls(gid, index, nodes, False, count), GC_UNPACKED_SIZE
        if packed != 1:
            raise WireError(f"group connectivity entry packed flag {packed}")
        if size != (12 + 2 * count + 3) & ~3:
            raise WireError(f"packed entry of {count} bytes with length {size}")
        need(buf, off, size, "packed group connectivity entry")
        values = buf[off + 12:off + 12 + count]
        positions = buf[off + 12 + count:off + 12 + 2 * count]
        raw = bytearray(BITMAP_BYTES)
        for v, p in zip(values, positions):
            raw[p] |= v
        return cls(gid, index, bitmap_to_nodes(raw), True, count), size


@dataclass
class GroupConnectivity:
    """GROUP_CONNECTIVITY(_BROADCAST): serial number, the body length `msg_len`, the
    entry count, the leader's id and group id, then the entries one after the other."""
    serial: int
    leader: Id
    group_id: Id
    entries: List[GcEntry] = field(default_factory=list)

    def encode(self):
        if len(self.entries) > MAX_GROUPS_ACCESSIBLE:
            raise ValueError(f"{len(self.entries)} entries, at most {MAX_GROUPS_ACCESSIBLE}")
        body = b"".join(e.encode() for e in self.entries)
        return (struct.pack("<Iii", self.serial, GC_HEADER_SIZE + len(body), len(self.entries))
                + Id(*self.leader).encode() + Id(*self.group_id).encode() + body)

    @classmethod
    def decode(cls, buf):
        need(buf, 0, GC_HEADER_SIZE, "group connectivity")
        serial, msg_len, count = struct.unpack_from("<Iii", buf)
        if msg_len != len(buf):
            raise WireError(f"group connectivity msg_len {msg_len} for a body of {len(buf)}")
        if not 0 <= count <= MAX_GROUPS_ACCESSIBLE:
            raise WireError(f"group connectivity of {count} entries")
        entries, off = [], GC_HEADER_SIZE
        for _ in range(count):
            entry, size = GcEntry.decode(buf, off)
            entries.append(entry)
            off += size
        done(buf, off, "group connectivity")
        return cls(serial, Id.decode(buf, 12), Id.decode(buf, 20), entries)


def gc_msg_len(buf):
    """The second word of a group connectivity body, which relays forward by."""
    need(buf, 0, 8, "group connectivity")
    return struct.unpack_from("<i", buf, 4)[0]


MAX_ROUTED_PAYLOAD = 9995


@dataclass
class DaemonRouting:
    """DAEMON_ROUTING_MESSAGE, and the client's routing request (151): port, ttl,
    version (1), ten expansion words, the destination nodes, the payload length and the
    payload (60 + 4 x nodes + payload bytes)."""
    port: int
    nodes: List[int]
    message: bytes
    ttl: int = 20
    version: int = 1
    expansion: Tuple[int, ...] = (0,) * 10

    def encode(self):
        if len(self.expansion) != 10:
            raise ValueError("ten expansion words")
        return (struct.pack("<iii10ii", self.port, self.ttl, self.version, *self.expansion,
                            len(self.nodes))
                + struct.pack(f"<{len(self.nodes)}i", *self.nodes)
                + struct.pack("<i", len(self.message)) + bytes(self.message))

    @classmethod
    def decode(cls, buf):
        need(buf, 0, 56, "routing header")
        f = struct.unpack_from("<iii10ii", buf)
        count = f[13]
        if count < 0:
            raise WireError(f"routing body with {count} destinations")
        need(buf, 56, 4 * count + 4, "routing destinations")
        nodes = list(struct.unpack_from(f"<{count}i", buf, 56))
        size = struct.unpack_from("<i", buf, 56 + 4 * count)[0]
        if size < 0:
            raise WireError(f"routing payload length {size}")
        need(buf, 60 + 4 * count, size, "routing payload")
        done(buf, 60 + 4 * count + size, "routing body")
        return cls(f[0], nodes, bytes(buf[60 + 4 * count:]), f[1], f[2], tuple(f[3:13]))


@dataclass
class RoutedPayload:
    """DAEMON_ROUTING_PRM_MESSAGE: the payload alone (its port is in the header)."""
    message: bytes

    def encode(self):
        return bytes(self.message)

    @classmethod
    def decode(cls, buf):
        return cls(bytes(buf))


@dataclass
class AdapterConfiguration:
    """ADAPTER_CONFIGURATION(_BROADCAST): group id, serial number, then a configuration
    array (16 + 20 x entries bytes)."""
    gid: Id
    serial: int
    config: List[ConfigEntry]

    def encode(self):
        return Id(*self.gid).encode() + struct.pack("<I", self.serial) + encode_config(self.config)

    @classmethod
    def decode(cls, buf):
        need(buf, 0, 12, "adapter configuration")
        config, end = decode_config(buf, 12)
        done(buf, end, "adapter configuration")
        return cls(Id.decode(buf), struct.unpack_from("<I", buf, 8)[0], config)


BODIES = {
    Kind.PTC_NAK: Empty, Kind.PTC_ACK: Empty, Kind.COMMIT_NAK: Empty,
    Kind.COMMIT_ACK: Empty, Kind.COMMIT_BROADCAST_NAK: Empty,
    Kind.COMMIT_BROADCAST_ACK: Empty, Kind.DISSOLVE_GROUP: Empty,
    Kind.JOIN_REQUEST: JoinRequest, Kind.HEART_BEAT: Heartbeat,
    Kind.DEATH_IN_FAMILY: DeathInFamily, Kind.BAD_MESSAGE: Empty, Kind.PTC: Ptc,
    Kind.GROUP_PROCLAIM: Proclaim, Kind.NODE_CONNECTIVITY: NodeConnectivity,
    Kind.GROUP_CONNECTIVITY: GroupConnectivity,
    Kind.GROUP_CONNECTIVITY_BROADCAST: GroupConnectivity, Kind.COMMIT: Commit,
    Kind.COMMIT_BROADCAST: Commit, Kind.REFRESH_PROPAGATION: Empty, Kind.PING: Ping,
    Kind.PING_BROADCAST: Ping, Kind.PING_ACK: Empty, Kind.GRACE_REQUEST: GraceRequest,
    Kind.GRACE_REQUEST_ACK: Empty, Kind.GRACE_REQUEST_NAK: Empty,
    Kind.ADAPTER_CONFIGURATION: AdapterConfiguration,
    Kind.ADAPTER_CONFIGURATION_BROADCAST: AdapterConfiguration,
    Kind.DAEMON_ROUTING_MESSAGE: DaemonRouting,
    Kind.DAEMON_ROUTING_PRM_MESSAGE: RoutedPayload, Kind.NOT_YOUR_NEIGHBOR: Empty,
}


def decode_body(kind, body):
    """The body record of a packet kind; WireError for a kind without a body layout
    (NEW_GROUP, GROUP_CONNECTIVITY_FORWARD, unknown kinds) or a malformed body."""
    try:
        cls = BODIES[Kind(kind)]
    except (ValueError, KeyError):
        raise WireError(f"no body layout for kind {kind}") from None
    if len(body) > MAX_BODY:
        raise WireError(f"body of {len(body)} bytes")
    return cls.decode(bytes(body))
