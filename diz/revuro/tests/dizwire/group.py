"""The command-group message the client writes and the response group the daemon writes.

Group header, in the writer's byte order: u32 total length, u8 protocol version (16 or
17), u8 arch properties (2 little-endian, 1 big-endian), u8 protocol type (1), u8 spare,
u32 magic 0x524D4350, u16 kind (0x4344 commands, 0x5253 responses), u16 group flags
(commands: 1 ordered, 2 no interleave, 4 stop on error), u32 message id (responses: the
group identifier), u32 header size, u32 count, then the u32 offsets of the members from
offset 28. The client's header size is 28 + 4 x count rounded up to 8, the padding zero;
a response group's is at least 32 and at most the total length.

Command: eight u32 words (length, a multiple of 8 and at least 32; code word; command id
= group id << 16 | member id; 0; registration id; value data offset; value data length;
0, or 0xFFFFFFFF in a group built at protocol 17), then the body: here u32 words and
then raw bytes (strings), zero-padded to 8."""
import struct
from dataclasses import dataclass, field
from typing import List, Tuple

from .wire import ARCH, NONE32, ORDER_OF_ARCH, WireError, fmt, need, pad8

MAGIC = 0x524D4350
COMMANDS, RESPONSES = 0x4344, 0x5253
ORDERED, NO_INTERLEAVE, STOP_ON_ERROR = 1, 2, 4
PREFIX = "IBBBBIHHIII"  # the 28 bytes before the offsets
COMMAND_HEADER = 32
RESPONSE_MIN = 56  # header and error data


def header_size(count: int) -> int:
    return pad8(28 + 4 * count)


@dataclass
class Command:
    code: int
    words: Tuple[int, ...] = ()
    tail: bytes = b""
    cmd_id: int = NONE32
    reserved: int = 0
    reg_id: int = NONE32
    data_offset: int = NONE32
    data_length: int = 0
    word7: int = 0

    def body(self, order: str) -> bytes:
        return struct.pack(fmt(order) + "I" * len(self.words), *self.words) + self.tail

    def length(self) -> int:
        return pad8(COMMAND_HEADER + 4 * len(self.words) + len(self.tail))

    def encode(self, order: str) -> bytes:
        body = self.body(order)
        n = self.length()
        head = struct.pack(fmt(order) + "8I", n, self.code, self.cmd_id, self.reserved, self.reg_id,
                           self.data_offset, self.data_length, self.word7)
        return head + body + bytes(n - COMMAND_HEADER - len(body))

    @staticmethod
    def decode(b: bytes, order: str, words: int = 0) -> "Command":
        """A command of exactly len(b) bytes; its first `words` body words as numbers, the
        rest of the body raw."""
        need(b, 0, COMMAND_HEADER)
        h = struct.unpack_from(fmt(order) + "8I", b, 0)
        if h[0] != len(b) or h[0] % 8:
            raise WireError(f"command length {h[0]} of {len(b)} bytes")
        need(b, COMMAND_HEADER, 4 * words)
        w = struct.unpack_from(fmt(order) + "I" * words, b, COMMAND_HEADER)
        return Command(h[1], tuple(w), bytes(b[COMMAND_HEADER + 4 * words:]), *h[2:])


def _prefix(order: str, total: int, version: int, kind: int, flags: int, ident: int, hsize: int,
            offsets: List[int]) -> bytes:
    f = fmt(order)
    head = struct.pack(f + PREFIX, total, version, ARCH[order], 1, 0, MAGIC, kind, flags, ident, hsize,
                       len(offsets))
    head += struct.pack(f + "I" * len(offsets), *offsets)
    return head + bytes(hsize - len(head))


def _read_prefix(b: bytes, kind: int):
    """The order, the 11 header fields and the offsets, checked as every receiver does."""
    need(b, 0, 28)
    order = ORDER_OF_ARCH.get(b[5] & 3)
    if order is None:
        raise WireError(f"byte order bits {b[5] & 3}")
    h = struct.unpack_from(fmt(order) + PREFIX, b, 0)
    total, version, _, proto, _, magic, k, flags, ident, hsize, count = h
    if total != len(b):
        raise WireError(f"total length {total} of {len(b)} bytes")
    if proto != 1 or magic != MAGIC or k != kind:
        raise WireError(f"protocol {proto}, magic {magic:#x}, kind {k:#x}")
    if count == 0 or 28 + 4 * count > hsize or hsize > total:
        raise WireError(f"count {count}, header size {hsize}")
    offsets = list(struct.unpack_from(fmt(order) + "I" * count, b, 28))
    return order, version, flags, ident, hsize, offsets


def _members(b: bytes, hsize: int, offsets: List[int]) -> List[bytes]:
    """Members run from their offset to the next one (the last to the end)."""
    if offsets[0] != hsize:
        raise WireError(f"first member at {offsets[0]}, header {hsize}")
    ends = offsets[1:] + [len(b)]
    out = []
    for start, end in zip(offsets, ends):
        if end < start:
            raise WireError(f"member at {start} ends at {end}")
        out.append(bytes(b[start:end]))
    return out


@dataclass
class CommandGroup:
    version: int
    flags: int
    msg_id: int
    commands: List[Command] = field(default_factory=list)

    def encode(self, order: str) -> bytes:
        bodies = [c.encode(order) for c in self.commands]
        hsize = header_size(len(bodies))
        offsets, at = [], hsize
        for c in bodies:
            offsets.append(at)
            at += len(c)
        return _prefix(order, at, self.version, COMMANDS, self.flags, self.msg_id, hsize, offsets) + b"".join(bodies)

    @staticmethod
    def decode(b: bytes):
        """The group and its writer's order; command bodies are kept raw."""
        order, version, flags, msg_id, hsize, offsets = _read_prefix(b, COMMANDS)
        if hsize != header_size(len(offsets)) or any(b[28 + 4 * len(offsets):hsize]):
            raise WireError(f"header size {hsize} or its padding")
        cmds = [Command.decode(m, order) for m in _members(b, hsize, offsets)]
        return CommandGroup(version, flags, msg_id, cmds), order


@dataclass
class ResponseGroup:
    version: int
    flags: int
    group_id: int
    responses: List[bytes] = field(default_factory=list)  # each encoded in the group's order

    def encode(self, order: str) -> bytes:
        hsize = max(32, header_size(len(self.responses)))
        offsets, at = [], hsize
        for r in self.responses:
            offsets.append(at)
            at += len(r)
        return _prefix(order, at, self.version, RESPONSES, self.flags, self.group_id, hsize, offsets) + b"".join(
            self.responses)

    @staticmethod
    def decode(b: bytes):
        order, version, flags, group_id, hsize, offsets = _read_prefix(b, RESPONSES)
        if hsize < 32:
            raise WireError(f"header size {hsize}")
        members = _members(b, hsize, offsets)
        for m in members:
            need(m, 0, RESPONSE_MIN)
            if struct.unpack_from(fmt(order) + "I", m, 0)[0] != len(m):
                raise WireError("a response's length is not its size in the group")
        return ResponseGroup(version, flags, group_id, members), order
