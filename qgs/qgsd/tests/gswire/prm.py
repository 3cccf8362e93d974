"""The reliable messaging datagram: a 16-byte header, the data, and at most one trailer.

Header, eight 16-bit fields: MsgType (always network order, big-endian), then Length,
SrcNode, DestNode, ConnNbr, PresumedNxt, SeqNbr1, SeqNbr2 in the sender's order, which
MsgType's bits 10-11 tell (0x0800: little-endian, the order this system writes; anything
else: the other). Length counts the header, the data, the short signature trailer and
the dynamic-node trailer; the cluster signature trailer follows the Length bytes.

Signature trailer (sender's order): MsgVer u16 (1 short form, 2 cluster form), MsgFlag
u16 (bit 0 secured), SecKeyVer u32, SecMsgTime u32; short form: 8 signature bytes (20
in all); cluster form: signLength u32 and that many bytes (at most 124, 140 in all).
What is signed: short form, the 18 bytes MsgType, Length, SrcNode, MsgVer, MsgFlag
(u16), SecKeyVer, SecMsgTime (u32), in the sender's order with MsgType's order bits 0;
cluster form, the header (sender's order, order bits 0, the secure bit 0x0100 set), the
data, and the 12-byte trailer header.

Dynamic-node trailer, the last 32 of the Length bytes (sender's order): Version u8,
SessionState u8, Spare u16, Flags u16 (1 heartbeat, 2 its answer), ClientToken u16,
SrcNodeID u64, SrcSessId u64, DstSessId u64; each session id is two u32 halves, each
swapped in place between orders."""

import struct
from typing import NamedTuple

HEADER_SIZE = 16
DATA, DATAACK, SYN, SYNACK = 1, 2, 4, 8
SECURE = 0x0100
DYNAMIC = 0x0200
ORDER_MASK, LITTLE_MARK = 0x0C00, 0x0800
NOACK, OOB = 0x4000, 0xC000
ANY_NODE = 0x7FFF
DYNAMIC_NODE_FIELD = 0xFFF0
SHORT_TRAILER = 20
MAX_SIGNATURE = 124
MAX_TRAILER = 140
DRC_TRAILER = 32
HB, HBACK = 1, 2
SESSION_UP, SESSION_RECOVERED, SESSION_DOWN = 0, 1, 2


class WireError(ValueError):
    """Bytes that do not form the record they were read as."""


def _order(little):
    return "<" if little else ">"


class Header(NamedTuple):
    msg_type: int = 0       # with the flag bits; order bits as written
    length: int = HEADER_SIZE
    src: int = 0
    dest: int = 0
    conn: int = 0
    presumed: int = 0
    seq1: int = 0
    seq2: int = 0

    @property
    def kind(self):
        return self.msg_type & 0x1F

    def encode(self, little=True):
        """The 16 bytes as a sender of that order writes them (its mark in MsgType)."""
        mark = LITTLE_MARK if little else 0
        t = (self.msg_type & ~ORDER_MASK & 0xFFFF) | mark
        return struct.pack(">H", t) + struct.pack(_order(little) + "hhhhHHH", self.length, self.src, self.dest,
                                                  self.conn, self.presumed & 0xFFFF, self.seq1 & 0xFFFF,
                                                  self.seq2 & 0xFFFF)

    @classmethod
    def decode(cls, data):
        """The header at the start of data and whether its sender was little-endian."""
        if len(data) < HEADER_SIZE:
            raise WireError(f"header: needs 16 bytes, have {len(data)}")
        (t,) = struct.unpack(">H", data[:2])
        little = (t & ORDER_MASK) == LITTLE_MARK
        rest = struct.unpack(_order(little) + "hhhhHHH", data[2:16])
        return cls(t & ~ORDER_MASK, *rest), little


class SecTrailer(NamedTuple):
    version: int         # 1 short, 2 cluster
    flag: int
    key_version: int
    time: int
    signature: bytes

    def encode(self, little=True):
        o = _order(little)
        head = struct.pack(o + "HHII", self.version, self.flag, self.key_version & 0xFFFFFFFF, self.time & 0xFFFFFFFF)
        if self.version == 1:
            if len(self.signature) != 8:
                raise WireError("short trailer: 8 signature bytes")
            return head + self.signature
        if len(self.signature) > MAX_SIGNATURE:
            raise WireError("cluster trailer: at most 124 signature bytes")
        return head + struct.pack(o + "I", len(self.signature)) + self.signature

    def header_bytes(self, little=True):
        return struct.pack(_order(little) + "HHII", self.version, self.flag, self.key_version & 0xFFFFFFFF,
                           self.time & 0xFFFFFFFF)

    @classmethod
    def decode_short(cls, data, little=True):
        if len(data) != SHORT_TRAILER:
            raise WireError(f"short trailer: 20 bytes, have {len(data)}")
        v, f, k, t = struct.unpack(_order(little) + "HHII", data[:12])
        return cls(v, f, k, t, bytes(data[12:20]))

    @classmethod
    def decode_cluster(cls, data, little=True):
        if len(data) < 16:
            raise WireError(f"cluster trailer: at least 16 bytes, have {len(data)}")
        v, f, k, t, n = struct.unpack(_order(little) + "HHIII", data[:16])
        if n > MAX_SIGNATURE or len(data) != 16 + n:
            raise WireError(f"cluster trailer: signLength {n} in {len(data)} bytes")
        return cls(v, f, k, t, bytes(data[16:]))


def short_signed_block(header, trailer, little=True):
    """The 18 bytes the short form signs."""
    o = _order(little)
    return (struct.pack(o + "HhhHH", header.msg_type & ~ORDER_MASK & 0xFFFF, header.length, header.src,
                        trailer.version, trailer.flag)
            + struct.pack(o + "II", trailer.key_version & 0xFFFFFFFF, trailer.time & 0xFFFFFFFF))


def memory_header(header, little=True):
    """The header as its sender holds it in memory: every field in its own order,
    MsgType too, without the order bits (what both trailer forms sign)."""
    return struct.pack(_order(little) + "HhhhhHHH", header.msg_type & ~ORDER_MASK & 0xFFFF, header.length,
                       header.src, header.dest, header.conn, header.presumed & 0xFFFF, header.seq1 & 0xFFFF,
                       header.seq2 & 0xFFFF)


def cluster_signed_parts(header, data, trailer, little=True):
    """The byte strings the cluster form signs, in order (header with the secure bit)."""
    return [memory_header(header, little), bytes(data), trailer.header_bytes(little)]


class DrcTrailer(NamedTuple):
    version: int = 1
    session_state: int = SESSION_RECOVERED
    flags: int = 0
    client_token: int = 0
    src_node_id: int = 0
    src_sess: int = 0
    dst_sess: int = 0

    def encode(self, little=True):
        o = _order(little)
        return (struct.pack(o + "BBHHHQ", self.version, self.session_state, 0, self.flags, self.client_token,
                            self.src_node_id)
                + _sess(self.src_sess, little) + _sess(self.dst_sess, little))

    @classmethod
    def decode(cls, data, little=True):
        if len(data) != DRC_TRAILER:
            raise WireError(f"dynamic-node trailer: 32 bytes, have {len(data)}")
        o = _order(little)
        v, st, _spare, fl, tok, nid = struct.unpack(o + "BBHHHQ", data[:16])
        return cls(v, st, fl, tok, nid, _unsess(data[16:24], little), _unsess(data[24:32], little))


def _sess(value, little):
    """A session id: its two u32 halves as the sender's memory holds the u64, each half
    in the sender's order (so a foreign reader swaps each half in place)."""
    lo, hi = value & 0xFFFFFFFF, value >> 32
    if little:
        return struct.pack("<II", lo, hi)
    # the big-endian sender's u64 puts the high half first; each half big-endian
    return struct.pack(">II", hi, lo)


def _unsess(data, little):
    if little:
        lo, hi = struct.unpack("<II", data)
    else:
        hi, lo = struct.unpack(">II", data)
    return (hi << 32) | lo


class Datagram(NamedTuple):
    header: Header
    little: bool
    data: bytes
    sec: object = None      # SecTrailer
    drc: object = None      # DrcTrailer


def decode(datagram):
    """A whole received datagram, measured as a receiver must: the stated Length against
    the bytes, a trailer where its bit says, nothing left over."""
    h, little = Header.decode(datagram)
    n = len(datagram)
    if h.length < HEADER_SIZE:
        raise WireError(f"Length {h.length} below the header")
    sec = drc = None
    end = h.length
    if h.msg_type & SECURE:
        if n == h.length:
            if h.length < HEADER_SIZE + SHORT_TRAILER:
                raise WireError("short trailer past the header")
            sec = SecTrailer.decode_short(datagram[h.length - SHORT_TRAILER:h.length], little)
            end = h.length - SHORT_TRAILER
        else:
            sec = SecTrailer.decode_cluster(datagram[h.length:], little)
    elif n != h.length:
        raise WireError(f"Length {h.length}, {n} bytes")
    if h.msg_type & DYNAMIC:
        if end < HEADER_SIZE + DRC_TRAILER:
            raise WireError("dynamic-node trailer past the header")
        drc = DrcTrailer.decode(datagram[end - DRC_TRAILER:end], little)
    return Datagram(h, little, bytes(datagram[HEADER_SIZE:end]), sec, drc)


def encode(header, data=b"", little=True, sec=None, drc=None):
    """A datagram: Length is set from the parts (the cluster trailer not counted)."""
    body = bytes(data) + (drc.encode(little) if drc else b"")
    flags = header.msg_type | (DYNAMIC if drc else 0) | (SECURE if sec else 0)
    length = HEADER_SIZE + len(body) + (SHORT_TRAILER if sec and sec.version == 1 else 0)
    h = header._replace(msg_type=flags, length=length)
    if sec and sec.version == 1:
        return h.encode(little) + body + sec.encode(little)
    return h.encode(little) + body + (sec.encode(little) if sec else b"")
