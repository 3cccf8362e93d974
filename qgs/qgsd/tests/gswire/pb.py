"""The group broadcast message: a 16-byte head and a payload (at most 10224 bytes).

Head, offsets from the start:
   0 u16 domain node      2 u16 domain incarnation
   4 u16 group number     6 u16 group incarnation
   8 u16 sequence number 10 u16 low-water mark
  12 u8  flag: bits 7-6 the byte order (0x80 little-endian, the order this system
         writes; 0 big-endian), bits 5-0 the acknowledgement mode
  13 u8  message type    14 u8 the upper layer's type   15 u8 the sender's code level
Every multi-byte field (the head's and the payload's numbers) is little-endian whatever
the mark says: a receiver records the mark and converts nothing. 0xFFFF is the absent
sequence number ("Nil").

Payloads: ACK and SOLICIT-RECOVER none; GIME, PING, PING-RSP, RECOVER and ARQ a list of
u16 sequence numbers (the length / 2); NACK a u32 reason, the refused message's 14 head
bytes as they came, and 2 bytes of nothing (20 in all); the broadcasts and messages
(types 2 to 5) the upper layer's bytes."""

import struct
from typing import NamedTuple

HEAD_SIZE = 16
MAX_PAYLOAD = 10224
NIL = 0xFFFF
LITTLE, BIG = 0x80, 0x00

ACK, GIME, MG_BCAST, SUPP_BCAST, MG_MSG, SUPP_MSG, NACK, PING, PING_RSP, RECOVER, ARQ, SOLICIT_RECOVER = range(12)
TYPE_NAMES = ["ACK", "GIME", "MG-BCAST", "SUPP-BCAST", "MG-MSG", "SUPP-MSG", "NACK", "PING", "PING-RSP", "RECOVER",
              "ARQ", "SOLICIT-RECOVER"]
SEQUENCE_LISTS = (GIME, PING, PING_RSP, RECOVER, ARQ)

UNUSED, TYPE1, RESPONSE_REQUIRED, NO_ACK, ACK_REQUIRED, NACKABLE, STICKY, SEND = range(8)
# The broadcast modes whose receivers acknowledge.
WANTS_ACK = (RESPONSE_REQUIRED, ACK_REQUIRED, NACKABLE)

NACK_REASONS = ["NameServerNack", "UnknownDomain", "UnknownGroup", "UnknownMessageType", "NotGroupLeader",
                "UnknownACKFlag", "YoureNotInMyGroup", "ImAPotatoe", "kPBImBacklevel", "kPBYouAreBacklevel"]
NACK_SIZE = 20


class WireError(ValueError):
    """Bytes that do not form the record they were read as."""


def _seq(v):
    return "Nil" if v == NIL else str(v)


class Head(NamedTuple):
    domain_node: int = 0
    domain_inc: int = NIL
    group_num: int = 0
    group_inc: int = NIL
    seq: int = 0
    lwm: int = 0
    flag: int = LITTLE
    type: int = ACK
    mg_type: int = 0
    level: int = 10

    @property
    def ack(self):
        return self.flag & 0x3F

    @property
    def order(self):
        return self.flag & 0xC0

    def encode(self):
        return struct.pack("<HHHHHH", self.domain_node, self.domain_inc, self.group_num,
                           self.group_inc, self.seq, self.lwm) + bytes([self.flag, self.type, self.mg_type,
                                                                        self.level])

    @classmethod
    def decode(cls, data):
        if len(data) < HEAD_SIZE:
            raise WireError(f"head: needs 16 bytes, have {len(data)}")
        flag = data[12]
        return cls(*struct.unpack("<HHHHHH", data[:12]), flag, data[13], data[14], data[15])

    def describe(self):
        """"D=1.7 G=3.1 HWM=1 LWM=0 type-4 MG-BCAST DRL=10" (the order named unless ours)."""
        name = TYPE_NAMES[self.type] if self.type < len(TYPE_NAMES) else f"MessageType={self.type}"
        text = (f"D={self.domain_node}.{_seq(self.domain_inc)} G={self.group_num}.{_seq(self.group_inc)} "
                f"HWM={_seq(self.seq)} LWM={_seq(self.lwm)} type-{self.ack}")
        if self.order == BIG:
            text += " BigEndian"
        elif self.order != LITTLE:
            text += f" Endian-{self.order}"
        text += f" {name} DRL={self.level}"
        if self.type in (MG_BCAST, MG_MSG):
            text += f" MGMsgType={self.mg_type}"
        return text


class Message(NamedTuple):
    head: Head
    payload: bytes = b""

    def encode(self):
        return self.head.encode() + self.payload

    @classmethod
    def decode(cls, data):
        head = Head.decode(data)
        if len(data) > HEAD_SIZE + MAX_PAYLOAD:
            raise WireError(f"message: {len(data)} bytes, at most {HEAD_SIZE + MAX_PAYLOAD}")
        return cls(head, bytes(data[HEAD_SIZE:]))

    def numbers(self):
        """The sequence-number list of a GIME, PING, PING-RSP, RECOVER or ARQ."""
        if len(self.payload) % 2:
            raise WireError(f"sequence list: odd length {len(self.payload)}")
        return list(struct.unpack(f"<{len(self.payload) // 2}H", self.payload))

    def nack(self):
        """A NACK's reason and the refused head's 14 bytes."""
        if len(self.payload) != NACK_SIZE:
            raise WireError(f"NACK: payload of {len(self.payload)} bytes, not 20")
        (reason,) = struct.unpack("<I", self.payload[:4])
        return reason, self.payload[4:18]

    def describe(self):
        text = self.head.describe()
        if self.head.type == NACK and len(self.payload) >= 4:
            reason = self.nack()[0] if len(self.payload) == NACK_SIZE else None
            if reason is not None:
                text += f"({NACK_REASONS[reason] if reason < len(NACK_REASONS) else reason})"
        elif self.head.type in SEQUENCE_LISTS and len(self.payload) % 2 == 0:
            text += " [" + " ".join(str(n) for n in self.numbers()) + "]"
        if self.payload:
            text += f" plLen={len(self.payload)}"
        return text


def ack_of(head, level=None):
    """A member's acknowledgement of a broadcast: its domain, group, number and low-water
    mark, the mode unused, type ACK, the upper layer's type copied; little-endian."""
    return Head(head.domain_node, head.domain_inc, head.group_num, head.group_inc, head.seq, head.lwm,
                LITTLE | UNUSED, ACK, head.mg_type, head.level if level is None else level).encode()


def nack_of(refused, reason, level=10):
    """A refusal of the message whose bytes are refused: its head with type NACK (the
    upper layer's type kept, the code level ours), the reason, its 14 head bytes and 2
    zero bytes."""
    if len(refused) < HEAD_SIZE:
        raise WireError("a refused message has a head")
    head = bytes(refused[:13]) + bytes([NACK, refused[14], level])
    return head + struct.pack("<I", reason) + bytes(refused[:14]) + b"\0\0"


def sequence_list(head, numbers):
    """A sequence-number-list message (head's type) holding numbers."""
    return head.encode() + struct.pack(f"<{len(numbers)}H", *numbers)


def type_number(name):
    """A message type by its trace name ("MG-BCAST", "GIME") or its number (any byte,
    so that a type no daemon knows can be sent)."""
    if name.upper() in TYPE_NAMES:
        return TYPE_NAMES.index(name.upper())
    try:
        v = int(name, 0)
    except ValueError:
        raise WireError(f"no message type {name!r}") from None
    if not 0 <= v <= 255:
        raise WireError(f"message type {v}: one byte")
    return v


def nack_reason(name):
    """A NACK reason by its trace name (with or without the kPB) or its number."""
    for i, r in enumerate(NACK_REASONS):
        if name in (r, "kPB" + r, r.removeprefix("kPB")):
            return i
    try:
        return int(name, 0)
    except ValueError:
        raise WireError(f"no NACK reason {name!r}") from None


def read_arg(path):
    """The bytes of a file named on a command line, "-" being standard input."""
    import sys
    if path == "-":
        return sys.stdin.buffer.read()
    with open(path, "rb") as f:
        return f.read()


def node_id(text):
    """"N.I" (a domain or group id) as (number, incarnation); "N" alone has incarnation 1."""
    num, _, inc = text.partition(".")
    try:
        v = int(num, 0), int(inc or "1", 0)
    except ValueError:
        raise WireError(f"an id is N.I, not {text!r}") from None
    if not all(0 <= x <= 0xFFFF for x in v):
        raise WireError(f"{text}: 16-bit fields")
    return v


def build(head, numbers=None, reason=None, refused=None, payload=b""):
    """The message of head's type: a list type with numbers, a NACK of reason refusing
    refused's head (head itself when none is given), any other type head and payload.
    The caller picks every byte of head, so that nonsense can be sent too."""
    if head.type in SEQUENCE_LISTS and numbers is not None:
        return sequence_list(head, numbers) + payload
    if head.type == NACK and reason is not None:
        raw = nack_of(refused if refused is not None else head.encode(), reason, head.level)
        return raw[:12] + bytes([head.flag]) + raw[13:] + payload
    return head.encode() + payload
