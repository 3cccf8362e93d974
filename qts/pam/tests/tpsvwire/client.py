"""The topology daemon's client socket (a local stream socket): every frame is a 32-bit
length in host order, counting the bytes after it, then the record. Requests are daemon
packets (76-byte header, kind 131-152, the sender's pid in the origin words); replies
and events are `client_packet` records: a 103-byte header, the body at the unaligned
offset 103, and one meaningless byte after it (104 + L bytes in all)."""

import enum
import os
import socket
import struct
from dataclasses import dataclass, field
from typing import List, Optional

from .packet import (Packet, Id, WireError, need, HEADER_SIZE, RECORD_SIZE, word_ip,
                     ip_word, REMOVED_MARK)
from .bodies import (cstr, put_cstr, decode_ids, nodes_to_bitmap,
                     bitmap_to_nodes, DaemonRouting, GSID_ARRAY_SIZE, MAX_NODES)

DEFAULT_SOCKET = "/var/ha/soc/tpsv/server_socket"
REPLY_HEADER_SIZE = 103
CLIENT_PACKET_HEADER_SIZE = 104  # the header and the one byte after the body
MAX_CONFIG_BODY = 525588
MAX_REPLY = CLIENT_PACKET_HEADER_SIZE + MAX_CONFIG_BODY
NAME_SIZE = 32
FFDC_ID_SIZE = 43
NODE_FLAGS_SIZE = 4 * MAX_NODES     # 8196
SOURCE_ROUTE_HOPS = 11
SOURCE_ROUTE_SIZE = 4 * SOURCE_ROUTE_HOPS  # 44
ADAPTER_SLOTS = 32784
SUBSCRIPTION_SIZE = 4148
ADAPTER_LIST_BYTES = 4098
NETWORKS = 16


class Request(enum.IntEnum):
    """`Hb_Client_Request`."""
    HB_GET_CONFIG_INFO = 131
    HB_GET_ADAPTER_GROUP = 132
    HB_NODE_MAY_BE_DOWN = 133
    HB_NODE_IS_DOWN = 134
    HB_ADAPTER_MAY_BE_DOWN = 135
    HB_ADAPTER_IS_DOWN = 136
    HB_ENABLE_ADAPTER = 137
    HB_DISABLE_ADAPTER = 138
    HB_SUBSCRIBE = 139
    HB_UNSUBSCRIBE = 140
    HB_GET_ROUTE = 141
    HB_IFCONFIG_DOWN = 142
    HB_IFCONFIG_UP = 143
    HB_CONFIGURE_ADAPTER = 144
    HB_UNCONFIGURE_ADAPTER = 145
    HB_ADAPTER_GRACE_REQ = 146
    HB_SIMULATE_DEATH = 147
    HB_SWAP_ADAPTERS = 148
    HB_DISCARD_STALE_MESSAGES = 149
    HB_DONT_DISCARD_STALE_MESSAGES = 150
    HB_DAEMON_ROUTING_REQUEST = 151
    HB_SEND_CONFIG_INFO = 152


# Requests whose `len` carries their argument instead of a length.
ARGUMENT_IN_LEN = {Request.HB_NODE_MAY_BE_DOWN, Request.HB_NODE_IS_DOWN,
                   Request.HB_ADAPTER_MAY_BE_DOWN, Request.HB_ADAPTER_IS_DOWN,
                   Request.HB_GET_ROUTE}


class Reply(enum.IntEnum):
    """`Hb_Client_Reply`."""
    HB_CONFIGURATION_INFO = 0
    HB_ADAPTER_GROUP = 1
    HB_ADAPTER_DEATH = 2
    HB_ADAPTER_JOIN = 3
    HB_ADAPTER_NEW_GROUP = 4
    HB_NODE_DEATH = 5
    HB_NODE_JOIN = 6
    HB_NODE_NEW_GROUP = 7
    HB_ROUTE = 8
    HB_CONFIGURATION_UPDATE = 9
    HB_CONFIG_ADAPTER = 10
    HB_ADAPTER_GRACE = 11
    HB_FFDC_ID = 12


# The reply that answers a request, for requests that have one.
ANSWERS = {Request.HB_GET_CONFIG_INFO: Reply.HB_CONFIGURATION_INFO,
           Request.HB_GET_ADAPTER_GROUP: Reply.HB_ADAPTER_GROUP,
           Request.HB_GET_ROUTE: Reply.HB_ROUTE,
           Request.HB_CONFIGURE_ADAPTER: Reply.HB_CONFIG_ADAPTER,
           Request.HB_UNCONFIGURE_ADAPTER: Reply.HB_CONFIG_ADAPTER,
           Request.HB_SWAP_ADAPTERS: Reply.HB_CONFIG_ADAPTER,
           Request.HB_ADAPTER_GRACE_REQ: Reply.HB_ADAPTER_GRACE}


class RequestStatus(enum.IntEnum):
    HB_REQUEST_SUCCESSFUL = 0
    HB_NO_SUCH_NETWORK = 1
    HB_TRY_AGAIN = 2
    HB_ADAPTER_ENABLED = 3
    HB_ADAPTER_NOT_CONFIG = 4
    HB_INVALID_SERVICE_ADDRESS = 5
    HB_SAME_ADDRESS = 6
    HB_NOT_SUPPORTED = 7
    HB_GRACE_FAILED = 8
    HB_GRACE_TIME_OUT = 9


class SubscriptionType(enum.IntEnum):
    Hb_Node_Subscription = 0
    Hb_All_Nodes_Subscription = 1
    Hb_Adapter_Subscription = 2
    Hb_All_Adapters_Subscription = 3
    Hb_Empty_Subscription = 4
    Hb_Network_Subscription = 5


class Event(enum.IntFlag):
    Hb_Death = 1
    Hb_Join = 2
    Hb_New_Group = 4
    Hb_Config_Update = 128


ALL_EVENTS = Event.Hb_Death | Event.Hb_Join | Event.Hb_New_Group
CONFIG_SUBSCRIPTION = "Hb_Config_Group"


# --- requests -----------------------------------------------------------------------

def request(kind, body=b"", *, pid=None, length=None):
    """A request record: a daemon packet header with only `kind`, `len` (the body's
    length, or the argument of the kinds that carry one there) and `pid` set."""
    return Packet(kind, body, length=length, vers=(0, 0),
                  machines_id=os.getpid() if pid is None else pid).encode()


def get_config(**kw):
    return request(Request.HB_GET_CONFIG_INFO, **kw)


def get_adapter_group(address, **kw):
    """The adapter's address word at body offset 0."""
    return request(Request.HB_GET_ADAPTER_GROUP, struct.pack("<I", _word(address)), **kw)


def get_route(node, **kw):
    return request(Request.HB_GET_ROUTE, length=node, **kw)


def node_report(kind, node, **kw):
    """HB_NODE_MAY_BE_DOWN / HB_NODE_IS_DOWN of a node number (carried in `len`)."""
    return request(kind, length=node, **kw)


def adapter_report(kind, adapter, **kw):
    """HB_ADAPTER_MAY_BE_DOWN / HB_ADAPTER_IS_DOWN of an adapter number (in `len`)."""
    return request(kind, length=adapter, **kw)


def offset_request(kind, offset, **kw):
    """HB_ENABLE_ADAPTER, HB_DISABLE_ADAPTER, HB_IFCONFIG_DOWN, HB_IFCONFIG_UP,
    HB_UNCONFIGURE_ADAPTER: a short offset."""
    return request(kind, struct.pack("<h", offset), **kw)


def configure_adapter(offset, address, kind=Request.HB_CONFIGURE_ADAPTER, **kw):
    """HB_CONFIGURE_ADAPTER and HB_SWAP_ADAPTERS: offset, padding, an address word."""
    return request(kind, struct.pack("<hxxI", offset, _word(address)), **kw)


def grace_request(offset, seconds, **kw):
    return request(Request.HB_ADAPTER_GRACE_REQ, struct.pack("<hxxi", offset, seconds), **kw)


def simulate_death(seconds, **kw):
    return request(Request.HB_SIMULATE_DEATH, struct.pack("<i", seconds), **kw)


def routing_request(port, nodes, message, ttl=20, **kw):
    return request(Request.HB_DAEMON_ROUTING_REQUEST,
                   DaemonRouting(port, list(nodes), message, ttl).encode(), **kw)


def send_config(configuration, **kw):
    """HB_SEND_CONFIG_INFO, which the daemon only logs: the compact configuration record,
    the form the daemon itself sends (the whole fixed form cannot fit a request)."""
    return request(Request.HB_SEND_CONFIG_INFO, configuration.encode(), **kw)


def unsubscribe(name, **kw):
    """The name and its NUL (at most 32 bytes)."""
    return request(Request.HB_UNSUBSCRIBE, name.encode("latin-1")[:NAME_SIZE - 1] + b"\0", **kw)


def _word(address):
    return ip_word(address) if isinstance(address, str) else address


@dataclass
class Subscription:
    """`Hb_Subscription_Group` (4148 bytes). `members` are adapter numbers (adapter and
    network types) or node numbers (node types), set as bits in the list: number n is
    bit 7 - (n % 8) of byte n / 8."""
    type: int
    events: int
    name: str
    members: frozenset = frozenset()
    cursor: int = 0
    count: Optional[int] = None  # the client's count of set bits; None: the members'

    SIZE = SUBSCRIPTION_SIZE

    def encode(self):
        if isinstance(self.name, str):
            name = self.name.encode("latin-1")
            if len(name) >= NAME_SIZE:
                raise ValueError("a subscription name has at most 31 characters")
        else:
            name = bytes(self.name)  # as given, also without a NUL (a hostile client)
        count = len(self.members) if self.count is None else self.count
        return (struct.pack("<iiI", self.type, self.cursor, self.events)
                + name[:NAME_SIZE].ljust(NAME_SIZE, b"\0") + struct.pack("<i", count)
                + nodes_to_bitmap(self.members, ADAPTER_LIST_BYTES) + b"\0\0")

    @classmethod
    def decode(cls, buf):
        need(buf, 0, SUBSCRIPTION_SIZE, "subscription")
        stype, cursor, events = struct.unpack_from("<iiI", buf)
        count = struct.unpack_from("<i", buf, 44)[0]
        members = bitmap_to_nodes(buf[48:48 + ADAPTER_LIST_BYTES])
        return cls(stype, events, cstr(buf, 12, NAME_SIZE), members, cursor, count)


def subscribe(subscription, **kw):
    return request(Request.HB_SUBSCRIBE, subscription.encode(), **kw)


# --- replies and events -------------------------------------------------------------

_REPLY = struct.Struct("<iIIIIi32si43s")
assert _REPLY.size == REPLY_HEADER_SIZE


@dataclass
class Adapter:
    """`Hb_Adapter` (16 bytes) of the configuration record."""
    address: int
    network: int
    type: str
    number: int
    SIZE = 16

    @property
    def ip(self):
        return word_ip(self.address)

    @property
    def node(self):
        return self.number // 16

    @property
    def offset(self):
        return self.number % 16

    def encode(self):
        return struct.pack("<Ih", self.address, self.network) + put_cstr(self.type, 8, 7) \
            + struct.pack("<H", self.number)

    @classmethod
    def decode(cls, buf, off):
        address, network = struct.unpack_from("<Ih", buf, off)
        return cls(address, network, cstr(buf, off + 6, 8), struct.unpack_from("<H", buf, off + 14)[0])


@dataclass
class Network:
    """`Hb_Network` (64 bytes): name char[48], type char[16]."""
    name: str = ""
    type: str = ""
    SIZE = 64

    def encode(self):
        return put_cstr(self.name, 48, 47) + put_cstr(self.type, 16, 15)


@dataclass
class Configuration:
    """The compact configuration record (20 + 16 N + 1024 bytes)."""
    local_node: int
    adapters: List[Adapter]
    networks: List[Network] = field(default_factory=lambda: [Network()] * NETWORKS)
    max_nodes: int = MAX_NODES
    adapters_per_node: int = 16
    num_networks: int = NETWORKS

    def encode(self):
        if len(self.networks) != NETWORKS:
            raise ValueError("16 network records")
        return (struct.pack("<hxxiiii", self.local_node, self.max_nodes, self.adapters_per_node,
                            len(self.adapters), self.num_networks)
                + b"".join(a.encode() for a in self.adapters)
                + b"".join(n.encode() for n in self.networks))

    @classmethod
    def decode(cls, buf):
        need(buf, 0, 20, "configuration record")
        local, max_nodes, per_node, count, nets = struct.unpack_from("<hxxiiii", buf)
        if not 0 <= count <= ADAPTER_SLOTS:
            raise WireError(f"configuration of {count} adapters")
        size = 20 + 16 * count + 64 * NETWORKS
        if len(buf) != size:
            raise WireError(f"configuration record of {len(buf)} bytes for {count} adapters ({size})")
        adapters = [Adapter.decode(buf, 20 + 16 * i) for i in range(count)]
        base = 20 + 16 * count
        networks = [Network(cstr(buf, base + 64 * k, 48), cstr(buf, base + 64 * k + 48, 16))
                    for k in range(NETWORKS)]
        return cls(local, adapters, networks, max_nodes, per_node, nets)


def decode_route(buf, hops):
    """`Hb_Source_Route`: 11 address words, of which the first `hops` are the route."""
    need(buf, 0, SOURCE_ROUTE_SIZE, "source route")
    words = struct.unpack_from(f"<{SOURCE_ROUTE_HOPS}I", buf)
    return list(words[:max(0, min(hops, SOURCE_ROUTE_HOPS))])


def decode_node_flags(buf):
    need(buf, 0, NODE_FLAGS_SIZE, "node flags")
    flags = struct.unpack_from(f"<{MAX_NODES}i", buf)
    return frozenset(n for n, f in enumerate(flags) if f)


def encode_node_flags(nodes):
    nodes = set(nodes)
    return struct.pack(f"<{MAX_NODES}i", *(1 if n in nodes else 0 for n in range(MAX_NODES)))


def removed(inst):
    """Whether an event's instance word carries the died-because-removed mark, and the
    instance word without it."""
    return bool(inst & REMOVED_MARK), inst & ~REMOVED_MARK


# Body size of each reply kind; None: taken from the frame (the configuration records).
_FIXED = {Reply.HB_ADAPTER_GROUP: (0, GSID_ARRAY_SIZE), Reply.HB_ADAPTER_DEATH: (GSID_ARRAY_SIZE,),
          Reply.HB_ADAPTER_JOIN: (GSID_ARRAY_SIZE,), Reply.HB_ADAPTER_NEW_GROUP: (GSID_ARRAY_SIZE,),
          Reply.HB_NODE_DEATH: (NODE_FLAGS_SIZE,), Reply.HB_NODE_JOIN: (NODE_FLAGS_SIZE,),
          Reply.HB_NODE_NEW_GROUP: (NODE_FLAGS_SIZE,), Reply.HB_ROUTE: (0, SOURCE_ROUTE_SIZE),
          Reply.HB_CONFIG_ADAPTER: (0,), Reply.HB_ADAPTER_GRACE: (0,), Reply.HB_FFDC_ID: (0,)}


@dataclass
class Record:
    """One reply or event. `body` is the raw body; decoded() gives its meaning."""
    kind: int
    leader_id: Id = Id()
    group_id: Id = Id()
    group_status: int = 0
    name: str = ""
    value: int = 0
    ffdc_id: str = ""
    body: bytes = b""
    extra: int = 0  # the byte after the body

    def encode(self):
        return (_REPLY.pack(self.kind, *self.leader_id, *self.group_id, self.group_status,
                            put_cstr(self.name, NAME_SIZE, NAME_SIZE - 1), self.value,
                            put_cstr(self.ffdc_id, FFDC_ID_SIZE, FFDC_ID_SIZE - 1))
                + bytes(self.body) + bytes([self.extra]))

    @classmethod
    def decode(cls, buf):
        """A record of 104 + L bytes; WireError when it is shorter, or when a kind with a
        fixed body carries another length."""
        buf = bytes(buf)
        need(buf, 0, CLIENT_PACKET_HEADER_SIZE, "client record")
        f = _REPLY.unpack_from(buf)
        body = buf[REPLY_HEADER_SIZE:len(buf) - 1]
        kind = f[0]
        sizes = _FIXED.get(kind)
        if sizes is not None and len(body) not in sizes:
            raise WireError(f"{Reply(kind).name} with a body of {len(body)} bytes")
        if kind == Reply.HB_CONFIGURATION_UPDATE and f[7] != len(body):
            raise WireError(f"configuration update of {len(body)} bytes says {f[7]}")
        return cls(kind, Id(f[1], f[2]), Id(f[3], f[4]), f[5], cstr(f[6], 0, NAME_SIZE), f[7],
                   cstr(f[8], 0, FFDC_ID_SIZE), body, buf[-1])

    @property
    def kind_name(self):
        try:
            return Reply(self.kind).name
        except ValueError:
            return f"kind{self.kind}"

    def decoded(self):
        """The body's meaning: ids for adapter kinds, a node set for node kinds, the
        route's address words, a Configuration, or None for kinds without a body."""
        k = self.kind
        if k in (Reply.HB_CONFIGURATION_INFO, Reply.HB_CONFIGURATION_UPDATE):
            return Configuration.decode(self.body)
        if k in (Reply.HB_ADAPTER_GROUP, Reply.HB_ADAPTER_DEATH, Reply.HB_ADAPTER_JOIN,
                 Reply.HB_ADAPTER_NEW_GROUP):
            return decode_ids(self.body, full=True)[0] if self.body else None
        if k in (Reply.HB_NODE_DEATH, Reply.HB_NODE_JOIN, Reply.HB_NODE_NEW_GROUP):
            return decode_node_flags(self.body)
        if k == Reply.HB_ROUTE:
            return decode_route(self.body, self.value) if self.body else []
        return None


# --- the connection -----------------------------------------------------------------

def decode_request(record):
    """A request record as the daemon reads it: a 76- to 9564-byte record; for the kinds
    that carry their argument in `len`, the header alone (what follows is ignored)."""
    record = bytes(record)
    if not HEADER_SIZE <= len(record) <= RECORD_SIZE:
        raise WireError(f"request record of {len(record)} bytes")
    kind, length = struct.unpack_from("<ii", record, 8)
    if kind in ARGUMENT_IN_LEN:
        p = Packet.decode(record[:12] + bytes(4) + record[16:HEADER_SIZE])
        p.length = length
        return p
    return Packet.decode(record)


def frame(record):
    return struct.pack("<I", len(record)) + bytes(record)


def recv_exact(sock, n):
    out = bytearray()
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError(f"connection closed after {len(out)} of {n} bytes")
        out += chunk
    return bytes(out)


def recv_frame(sock, limit=MAX_REPLY):
    """One frame's record; a length above the limit is refused before it is read."""
    size = struct.unpack("<I", recv_exact(sock, 4))[0]
    if size > limit:
        raise WireError(f"frame of {size} bytes, at most {limit}")
    return recv_exact(sock, size)


def socket_path(env=os.environ):
    """The daemon's client socket: HB_SERVER_SOCKET or the default path, followed by "."
    and the domain name (HA_DOMAIN_NAME, else HA_SYSPAR_NAME) when one is set."""
    path = env.get("HB_SERVER_SOCKET") or DEFAULT_SOCKET
    domain = env.get("HA_DOMAIN_NAME") or env.get("HA_SYSPAR_NAME")
    return f"{path}.{domain}" if domain else path


class Connection:
    """A client connection: send(request record), receive() -> Record."""

    def __init__(self, path=None, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        try:
            self.sock.connect(path or socket_path())
        except OSError:
            self.sock.close()
            raise

    def send(self, record):
        if len(record) > RECORD_SIZE or len(record) < HEADER_SIZE:
            raise ValueError(f"request of {len(record)} bytes")
        self.sock.sendall(frame(record))

    def receive(self, timeout=None):
        if timeout is not None:
            self.sock.settimeout(timeout)
        return Record.decode(recv_frame(self.sock))

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
