"""The session commands a client sends before its session is established, and the daemon's
answers to them, in either byte order.

Commands (offsets from the command's first byte, after its 32-byte header; header word 3,
the flags, has bit 2 when a start session asks to negotiate the protocol version):
  1 start session, 46 session information: a 96-byte fixed part: u32 offset and u32 length
    of the locale information block at 32 and 36, of the security methods at 40 and 44
    (offset 0xFFFFFFFF: none), 64-bit process id at 48, 64-bit start seconds at 56, u32
    microseconds at 64, u32 offset of the program name (NUL-terminated) at 68, the split
    words mask 1, shift 1, mask 2, shift 2 at 72 to 84, u32 session options at 88, u32 0
    at 92; the areas follow in that order.
  44 negotiate protocol version: u32 offset and length of the locale block at 32 and 36,
    u32 count at 40, the versions from 44, then the locale block.
  45 reconcile methods, 2 authenticate: u32 offset (0xFFFFFFFF: none) and u32 length of
    one area at 32 and 36, the area from 40.
Locale information block: u32 length (the block's, padded to 8), u8 version 0, 3 spare,
seven u32 offsets from the block's start (collate, ctype, messages, monetary, numeric, time
names, the radix character), then the NUL-terminated texts in that order.

Answers: one response of 64 bytes and the data padded to 8: the error data at 32; for 1, 2
and 45 u32 data offset (64; 0xFFFFFFFF: none) at 56 and its length at 60, the data at 64;
for 44 u32 0 and the version at 56 and 60; for 46 two zeros. Flags: 1 final (an
authenticate answer that needs another round has 0), 4 in the answer to a start session
that offers negotiation. Word 28: 0 at protocol 16, else 0xFFFFFFFF."""
import struct
from dataclasses import dataclass
from typing import Dict, Optional, Sequence

from .group import Command
from .response import ErrorData
from .wire import NONE32, WireError, fmt, need, pad8

START, AUTHENTICATE, NEGOTIATE, RECONCILE, INFO = 1, 2, 44, 45, 46
NEGOTIATE_FLAG = 4
SPLIT = (0xFFFF, 16, 0xFFFF, 0)
LOCALE_HEADER = 36
CATEGORIES = ("collate", "ctype", "messages", "monetary", "numeric", "time")


def locale_block(names: Optional[Dict[str, str]] = None, radix: str = ".", order: str = "little") -> bytes:
    """A locale block with every category "C" but those named."""
    names = names or {}
    texts = [names.get(c, "C").encode() for c in CATEGORIES] + [radix.encode()]
    offsets, at = [], LOCALE_HEADER
    for t in texts:
        offsets.append(at)
        at += len(t) + 1
    size = pad8(at)
    head = struct.pack(fmt(order) + "IB3x7I", size, 0, *offsets)
    body = b"".join(t + b"\0" for t in texts)
    return head + body + bytes(size - at)


class _Layout:
    """A command body: its fixed part from 32, areas appended behind it; overrides put
    words (u32 at an offset from the command's start) over what the layout wrote."""

    def __init__(self, order: str, fixed: int):
        self.f = fmt(order)
        self.body = bytearray(fixed - 32)

    def put(self, at: int, spec: str, *v):
        struct.pack_into(self.f + spec, self.body, at - 32, *v)

    def area(self, data: Optional[bytes]) -> int:
        if data is None:
            return NONE32
        at = 32 + len(self.body)
        self.body += data
        return at

    def command(self, code: int, cmd_id: int, flags: int, overrides: Dict[int, int]) -> Command:
        for at, v in overrides.items():
            self.put(at, "I", v & 0xFFFFFFFF)
        return Command(code, (), bytes(self.body), cmd_id=cmd_id, reserved=flags)


def start_session(order: str = "little", locale: Optional[bytes] = None, methods: Optional[bytes] = None,
                  pid: int = 4242, seconds: int = 1_700_000_000, usec: int = 250_000, program: bytes = b"[]",
                  split: Sequence[int] = SPLIT, options: int = 0, negotiate: bool = False, cmd_id: int = NONE32,
                  code: int = START, overrides: Optional[Dict[int, int]] = None) -> Command:
    """Command 1 (46 with code=INFO) laid out as the client library lays it out."""
    lay = _Layout(order, 96)
    if locale is None and code == START:
        locale = locale_block(order=order)
    loc_at = lay.area(locale)
    meth_at = lay.area(methods)
    prog_at = lay.area(program + b"\0")
    # Session information carries zeros where a start has its locale and methods.
    none = 0 if code == INFO else NONE32
    lay.put(32, "IIII", loc_at if locale is not None else 0, len(locale or b""),
            meth_at if methods is not None else none, len(methods or b""))
    lay.put(48, "qqI", pid, seconds, usec)
    lay.put(68, "I", prog_at)
    lay.put(72, "4I", *split)
    lay.put(88, "II", options, 0)
    return lay.command(code, cmd_id, NEGOTIATE_FLAG if negotiate else 0, overrides or {})


def session_info(order: str = "little", **kw) -> Command:
    """Command 46: the fixed part of command 1, its locale and methods words 0."""
    return start_session(order, code=INFO, **kw)


def negotiate(versions: Sequence[int] = (16, 17), order: str = "little", locale: Optional[bytes] = None,
              cmd_id: int = NONE32, overrides: Optional[Dict[int, int]] = None) -> Command:
    lay = _Layout(order, 44 + 4 * len(versions))
    if locale is None:
        locale = locale_block(order=order)
    at = lay.area(locale)
    lay.put(32, "II", at, len(locale))
    lay.put(40, "I" + "I" * len(versions), len(versions), *versions)
    return lay.command(NEGOTIATE, cmd_id, 0, overrides or {})


def piece(code: int, data: Optional[bytes], order: str = "little", cmd_id: int = NONE32,
          overrides: Optional[Dict[int, int]] = None) -> Command:
    """Command 45 (methods) or 2 (a token); data None: offset 0xFFFFFFFF."""
    lay = _Layout(order, 40)
    at = lay.area(data)
    lay.put(32, "II", at, len(data or b""))
    return lay.command(code, cmd_id, 0, overrides or {})


@dataclass
class Answer:
    code: int
    cmd_id: int
    flags: int
    word28: int
    error: ErrorData
    word56: int
    word60: int
    data: Optional[bytes]

    @staticmethod
    def read(b: bytes, order: str) -> "Answer":
        """One answer, its data checked to lie inside it. A session answer has 64 bytes at
        least; a registration's or an unregister's 56 (its words 56 and 60 read 0)."""
        need(b, 0, 56)
        length, code, cmd_id, flags, _w16, _w20, _w24, word28 = struct.unpack_from(fmt(order) + "8I", b, 0)
        if length != len(b) or length % 8:
            raise WireError(f"answer length {length} of {len(b)} bytes")
        if code in (START, AUTHENTICATE, RECONCILE) or length >= 64:
            need(b, 0, 64)
            w56, w60 = struct.unpack_from(fmt(order) + "II", b, 56)
        else:
            w56 = w60 = 0
        data = None
        if code in (START, AUTHENTICATE, RECONCILE) and w56 != NONE32:
            need(b, w56, w60)
            data = bytes(b[w56:w56 + w60])
        return Answer(code, cmd_id, flags, word28, ErrorData.read(b, 32, order), w56, w60, data)
