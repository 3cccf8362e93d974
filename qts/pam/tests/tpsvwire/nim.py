"""Messages between the topology daemon and its network interface modules, over one
local stream connection: a 24-byte header {size of the body, type, version, 12 zero
bytes}, then the body, built of addresses, address arrays, packet records and fixed
records laid end to end without padding, all in host byte order (the port and address
inside a sockaddr_in in network order)."""

import enum
import socket
import struct
from dataclasses import dataclass, field
from typing import Tuple

from .packet import Id, WireError
from .bodies import cstr, put_cstr

HEADER = struct.Struct("<IIHH12x")
HEADER_SIZE = HEADER.size  # 24
MAXIMUM = 20000            # what both ends give a message
MSG_MAX_SIZE = MAXIMUM - HEADER_SIZE  # 19976: header and body stay below it when packed
PROTOCOL_VERSION = (1, 1)
DEVICE_NAME_MAX = 95
ADDR_UNION_BYTES = 96


class MsgType(enum.IntEnum):
    HA_NIM_OPEN = 1
    HA_NIM_CLOSE = 2
    HA_NIM_START_HB = 3
    HA_NIM_MONITOR_HB = 4
    HA_NIM_SEND_MSG = 5
    HA_NIM_STOP_HB = 6
    HA_NIM_STOP_MONITOR = 7
    HA_NIM_ARE_YOU_ALIVE = 8
    HA_NIM_EXIT = 9
    HA_NIM_DMS_START = 10
    HA_NIM_DMS_STOP = 11
    HA_NIM_OPEN_RESPONSE = 30
    HA_NIM_ADAPTER_STATUS = 31
    HA_NIM_INCOMING_MSG = 32
    HA_NIM_REMOTE_ADAPTER_STAT = 33
    HA_NIM_ERROR = 34
    HA_NIM_I_AM_ALIVE = 35
    HA_NIM_INFO = 36  # defined, never sent, unknown to receivers


class Stat(enum.IntEnum):
    """`nim_message_stat_t`: the first error a message met."""
    NIM_MESSAGE_OK = 0
    NIM_MESSAGE_MESSAGE_TOO_BIG = 1
    NIM_MESSAGE_SEND_ERROR = 2
    NIM_MESSAGE_RECEIVE_ERROR = 3
    NIM_MESSAGE_RECEIVE_INV_DATA = 4
    NIM_MESSAGE_UNPACK_NO_MORE_DATA = 5
    NIM_MESSAGE_UNPACK_INV_ADDR = 6
    NIM_MESSAGE_INV_MESSAGE = 7
    NIM_MESSAGE_PACK_INV_DATA = 8
    NIM_MESSAGE_EOF = 9


class NimError(WireError):
    """A message the daemon's reader refuses, with the status it would report."""

    def __init__(self, stat, text):
        super().__init__(f"{Stat(stat).name}: {text}")
        self.stat = Stat(stat)


class OpenStatus(enum.IntEnum):
    HA_NIM_OPEN_OK = 0
    HA_NIM_ADDRESS_MISSING = 1
    HA_NIM_CANNOT_BIND_UDS = 2
    HA_NIM_CANNOT_BIND_SOC = 3
    HA_NIM_CANNOT_OPEN_DEV = 4
    HA_NIM_SYSCALL_ERROR = 5
    HA_NIM_NETMON_ERROR = 6


class AdapterState(enum.IntEnum):
    HA_NIM_ADAPTER_IS_UP = 1
    HA_NIM_ADAPTER_IF_FLAG_DOWN = 2
    HA_NIM_ADAPTER_IS_DOWN = 3
    HA_NIM_ADAPTER_IS_MISCONFIGURED = 4
    HA_NIM_ADAPTER_NETMON_ERROR = 5


class ErrorLevel(enum.IntEnum):
    HA_NIM_ERROR_LEVEL_FATAL = 1
    HA_NIM_ERROR_LEVEL_ERROR = 2
    HA_NIM_ERROR_LEVEL_INFO = 3


class ErrorCode(enum.IntEnum):
    HA_NIM_ERROR_CODE_INTERNAL = 0
    HA_NIM_ERROR_CODE_STUCK = 1
    HA_NIM_ERROR_CODE_READ = 2
    HA_NIM_ERROR_CODE_WRITE = 3
    HA_NIM_ERROR_CODE_INVAL_REQ = 4
    HA_NIM_ERROR_CODE_VERSION = 5
    HA_NIM_ERROR_CODE_INPUT_TRAFFIC = 6
    HA_NIM_ERROR_CODE_OUTPUT_TRAFFIC = 7
    HA_NIM_ERROR_CODE_OTHER = 50


# --- addresses ----------------------------------------------------------------------

ADDR_IPV4 = 1
ADDR_DEVICE = 3


@dataclass
class Addr:
    """`nim_adap_addr_t`: addrtype (1 IPv4, 3 device), then addrlen address bytes."""
    addrtype: int
    data: bytes

    @classmethod
    def ipv4(cls, ip, port=0):
        """A sockaddr_in: family 2 (host order), port and address in network order."""
        return cls(ADDR_IPV4, struct.pack("<H", socket.AF_INET) + struct.pack(">H", port)
                   + socket.inet_aton(ip) + b"\0" * 8)

    @classmethod
    def device(cls, name=""):
        """A device name cut to 95 characters, its NUL, and a zero byte when that makes
        the length even (so at most 96)."""
        raw = name.encode("latin-1")[:DEVICE_NAME_MAX] + b"\0"
        return cls(ADDR_DEVICE, raw + b"\0" * (len(raw) % 2))

    @property
    def ip(self):
        return socket.inet_ntoa(self.data[4:8]) if self.addrtype == ADDR_IPV4 else None

    @property
    def port(self):
        return struct.unpack(">H", self.data[2:4])[0] if self.addrtype == ADDR_IPV4 else None

    @property
    def device_name(self):
        return cstr(self.data, 0, len(self.data)) if self.addrtype == ADDR_DEVICE else None

    def encode(self):
        return struct.pack("<HH", self.addrtype, len(self.data)) + self.data

    def text(self):
        if self.addrtype == ADDR_IPV4:
            return f"{self.ip}:{self.port}"
        return f"dev:{self.device_name}"


# --- fixed records ------------------------------------------------------------------

def _record(fmt, names, strings=(), widths=()):
    """encode and decode of a fixed record over a struct format; `strings` maps its
    char[] fields to their sizes, `widths` its array fields to their lengths."""
    layout = struct.Struct(fmt)
    strings, widths = dict(strings), dict(widths)

    def encode(self):
        values = []
        for name in names:
            v = getattr(self, name)
            if name in strings:
                values.append(put_cstr(v, strings[name], strings[name] - 1))
            elif name in widths:
                values.extend(v)
            else:
                values.append(v)
        return layout.pack(*values)

    @classmethod
    def decode(cls, buf, off=0):
        if off + layout.size > len(buf):
            raise NimError(Stat.NIM_MESSAGE_UNPACK_NO_MORE_DATA, f"{cls.__name__} cut short")
        raw, values = list(layout.unpack_from(buf, off)), []
        for name in names:
            if name in widths:
                values.append(tuple(raw[:widths[name]]))
                del raw[:widths[name]]
                continue
            v = raw.pop(0)
            values.append(cstr(v, 0, len(v)) if name in strings else v)
        return cls(*values)

    return layout.size, encode, decode


@dataclass
class OpenData:
    """`nim_open_data_t`, 52 bytes."""
    min_packet_size: int = 76
    max_packet_size: int = 9564
    num_send_retries: int = 4
    special_data: Tuple[int, ...] = (0,) * 10
    SIZE, encode, decode = _record("<III10i", ("min_packet_size", "max_packet_size",
                                               "num_send_retries", "special_data"),
                                   widths=(("special_data", 10),))


@dataclass
class OpenResponse:
    """`nim_open_response_data_t`, 96 bytes."""
    status: int = OpenStatus.HA_NIM_OPEN_OK
    errno_val: int = 0
    error_code: int = 0
    fct_name: str = ""
    bcast_flag: int = 0
    ifname: str = ""
    SIZE, encode, decode = _record(
        "<iii64si16s", ("status", "errno_val", "error_code", "fct_name", "bcast_flag", "ifname"),
        (("fct_name", 64), ("ifname", 16)))


@dataclass
class AdapterStatus:
    """`nim_adapter_status_t`, 76 bytes."""
    state: int = AdapterState.HA_NIM_ADAPTER_IS_UP
    errno_val: int = 0
    fct_name: str = ""
    error_code: int = 0
    SIZE, encode, decode = _record("<ii64si", ("state", "errno_val", "fct_name", "error_code"),
                                   (("fct_name", 64),))


@dataclass
class HbSendInfo:
    """`nim_hb_send_info_t`, 4 bytes."""
    how_often_msec: int = 1000
    SIZE, encode, decode = _record("<I", ("how_often_msec",))


@dataclass
class HbMonitorInfo:
    """`nim_hb_monitor_info_t`, 16 bytes: the group id, the period, the sensitivity."""
    group: Tuple[int, int] = (0, 0)
    how_often_msec: int = 2000
    sensitivity: int = 8
    SIZE, encode, decode = _record("<IIII", ("group", "how_often_msec", "sensitivity"),
                                   widths=(("group", 2),))

    @property
    def group_id(self):
        return Id(*self.group)


@dataclass
class Statistics:
    """`nim_statistics_t`, 136 bytes of 64-bit counters."""
    packets_sent: int = 0
    icmp_packets_sent: int = 0
    packets_rcvd: int = 0
    icmp_packets_rcvd: int = 0
    send_errors: int = 0
    no_mbuf_send_errors: int = 0
    dropped: int = 0
    missed_hbs_current: int = 0
    missed_hbs_total: int = 0
    data: Tuple[int, ...] = (0,) * 8
    SIZE, encode, decode = _record(
        "<9Q8Q", ("packets_sent", "icmp_packets_sent", "packets_rcvd", "icmp_packets_rcvd",
                  "send_errors", "no_mbuf_send_errors", "dropped", "missed_hbs_current",
                  "missed_hbs_total", "data"), widths=(("data", 8),))


@dataclass
class VendorInfo:
    """`nim_vendor_info_t`, 192 bytes."""
    vendor: str = ""
    version: str = ""
    date: str = ""
    SIZE, encode, decode = _record("64s64s64s", ("vendor", "version", "date"),
                                   (("vendor", 64), ("version", 64), ("date", 64)))


@dataclass
class ErrorData:
    """`nim_error_data_t`, 272 bytes."""
    error_level: int = ErrorLevel.HA_NIM_ERROR_LEVEL_ERROR
    error_code: int = ErrorCode.HA_NIM_ERROR_CODE_INTERNAL
    value1: int = 0
    value2: int = 0
    error_string: str = ""
    SIZE, encode, decode = _record(
        "<iiii256s", ("error_level", "error_code", "value1", "value2", "error_string"),
        (("error_string", 256),))


# --- messages -----------------------------------------------------------------------

ADDR, ARRAY, PACKET = "addr", "array", "packet"
# The body of each type, part by part: (field name, part kind or record class). A packet
# record is a pair (address, bytes): the address travels inside it.
LAYOUTS = {
    MsgType.HA_NIM_OPEN: (("addr", ADDR), ("local", ARRAY), ("remote", ARRAY),
                          ("open_data", OpenData)),
    MsgType.HA_NIM_CLOSE: (("addr", ADDR),),
    MsgType.HA_NIM_START_HB: (("packet", PACKET), ("send_info", HbSendInfo)),
    MsgType.HA_NIM_MONITOR_HB: (("addr", ADDR), ("monitor_info", HbMonitorInfo)),
    MsgType.HA_NIM_SEND_MSG: (("packet", PACKET),),
    MsgType.HA_NIM_STOP_HB: (("addr", ADDR),),
    MsgType.HA_NIM_STOP_MONITOR: (("addr", ADDR),),
    MsgType.HA_NIM_ARE_YOU_ALIVE: (),
    MsgType.HA_NIM_EXIT: (),
    MsgType.HA_NIM_DMS_START: (),
    MsgType.HA_NIM_DMS_STOP: (),
    MsgType.HA_NIM_OPEN_RESPONSE: (("response", OpenResponse), ("addr", ADDR)),
    MsgType.HA_NIM_ADAPTER_STATUS: (("status", AdapterStatus),),
    MsgType.HA_NIM_INCOMING_MSG: (("packet", PACKET),),
    MsgType.HA_NIM_REMOTE_ADAPTER_STAT: (("addr", ADDR), ("status", AdapterStatus)),
    MsgType.HA_NIM_ERROR: (("error", ErrorData),),
    MsgType.HA_NIM_I_AM_ALIVE: (("statistics", Statistics), ("vendor", VendorInfo)),
}


class _Cursor:
    def __init__(self, body):
        self.body, self.pos = body, 0

    def take(self, n):
        if self.pos + n > len(self.body):
            raise NimError(Stat.NIM_MESSAGE_UNPACK_NO_MORE_DATA,
                           f"{n} bytes wanted at {self.pos} of {len(self.body)}")
        out = self.body[self.pos:self.pos + n]
        self.pos += n
        return out

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def addr(self):
        addrtype, addrlen = struct.unpack("<HH", self.take(4))
        if addrtype == ADDR_IPV4 and addrlen == 16:
            return Addr(addrtype, self.take(16))
        if addrtype == ADDR_DEVICE and addrlen <= ADDR_UNION_BYTES:
            return Addr(addrtype, self.take(addrlen))
        raise NimError(Stat.NIM_MESSAGE_UNPACK_INV_ADDR, f"addrtype {addrtype} addrlen {addrlen}")

    def array(self):
        count = self.i32()
        if count < 0:
            raise NimError(Stat.NIM_MESSAGE_PACK_INV_DATA, f"address count {count}")
        return [self.addr() for _ in range(count)]

    def packet(self):
        addr = self.addr()
        length = self.i32()
        if length < 0:
            raise NimError(Stat.NIM_MESSAGE_PACK_INV_DATA, f"packet length {length}")
        return addr, self.take(length)


@dataclass
class Message:
    """One message: its type, version and the parts of its body by name (`addr`,
    `local`, `remote`, `packet`, the records)."""
    type: int
    fields: dict = field(default_factory=dict)
    version: Tuple[int, int] = PROTOCOL_VERSION

    def __getattr__(self, name):
        try:
            return self.__dict__["fields"][name]
        except KeyError:
            raise AttributeError(name) from None

    def body(self):
        try:
            layout = LAYOUTS[MsgType(self.type)]
        except (ValueError, KeyError):
            raise NimError(Stat.NIM_MESSAGE_INV_MESSAGE, f"type {self.type}") from None
        out = b""
        for name, part in layout:
            v = self.fields[name]
            if part == ADDR:
                out += v.encode()
            elif part == ARRAY:
                out += struct.pack("<i", len(v)) + b"".join(a.encode() for a in v)
            elif part == PACKET:
                addr, data = v
                out += addr.encode() + struct.pack("<i", len(data)) + bytes(data)
            else:
                out += v.encode()
        return out

    def encode(self):
        """Header and body; NimError(MESSAGE_TOO_BIG) once they would reach 19976 bytes,
        where the daemon's packing stops."""
        body = self.body()
        if HEADER_SIZE + len(body) >= MSG_MAX_SIZE:
            raise NimError(Stat.NIM_MESSAGE_MESSAGE_TOO_BIG, f"body of {len(body)} bytes")
        return raw_message(self.type, body, version=self.version)

    @classmethod
    def decode(cls, buf):
        """Reads one whole message (header and exactly `size` body bytes)."""
        buf = bytes(buf)
        if len(buf) < HEADER_SIZE:
            raise NimError(Stat.NIM_MESSAGE_EOF, f"{len(buf)} header bytes")
        size, mtype, major, minor = HEADER.unpack_from(buf)
        check_size(size)
        if len(buf) != HEADER_SIZE + size:
            raise WireError(f"message of {len(buf)} bytes announces a body of {size}")
        return cls.decode_body(mtype, (major, minor), buf[HEADER_SIZE:])

    @classmethod
    def decode_body(cls, mtype, version, body):
        try:
            layout = LAYOUTS[MsgType(mtype)]
        except (ValueError, KeyError):
            raise NimError(Stat.NIM_MESSAGE_INV_MESSAGE, f"type {mtype}") from None
        cur, fields = _Cursor(body), {}
        for name, part in layout:
            if part in (ADDR, ARRAY, PACKET):
                fields[name] = getattr(cur, part)()
            else:
                fields[name] = part.decode(cur.take(part.SIZE))
        if cur.pos != len(body):
            raise WireError(f"{MsgType(mtype).name}: {len(body) - cur.pos} bytes past its end")
        return cls(mtype, fields, tuple(version))


def check_size(size):
    """The header's size as the reader takes it: negative (as signed) or past the
    maximum is refused before any body byte is read."""
    signed = struct.unpack("<i", struct.pack("<I", size))[0]
    if signed < 0:
        raise NimError(Stat.NIM_MESSAGE_RECEIVE_INV_DATA, f"size {signed}")
    if size + HEADER_SIZE > MSG_MAX_SIZE:
        raise NimError(Stat.NIM_MESSAGE_MESSAGE_TOO_BIG, f"size {size}")


def raw_message(mtype, body=b"", size=None, version=PROTOCOL_VERSION):
    """A header (announcing `size`, by default the body's length) and the body, with no
    check at all: for building what a hostile peer would send."""
    return HEADER.pack(len(body) if size is None else size, mtype, *version) + bytes(body)


def read_message(sock):
    """Reads one message from a stream socket as the daemon's reader does: the header,
    the size check, then the body. NimError(EOF) when the peer closes."""
    head = _read_exact(sock, HEADER_SIZE)
    size, mtype, major, minor = HEADER.unpack(head)
    check_size(size)
    return Message.decode_body(mtype, (major, minor), _read_exact(sock, size))


def _read_exact(sock, n):
    out = bytearray()
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise NimError(Stat.NIM_MESSAGE_EOF, f"{len(out)} of {n} bytes")
        out += chunk
    return bytes(out)


def sockname(directory, name, number):
    """The module socket's path: "%s/%s.%d" of the directory (or /tmp), the part of the
    name after its last slash, and the number (the module's process id)."""
    return f"{directory or '/tmp'}/{name.rsplit('/', 1)[-1]}.{number}"
