"""One response (or event notification) as the daemon lays it out, and the pieces the
client reads of every response.

Header (32 bytes): u32 length, u32 code word, u32 command id, u32 response flags (1 last,
2 no data), u32 registration id, u32 offset and u32 length of the value data area, u32
not read. Error data at 32 (20 bytes; also inside error attributes and control log
entries): u32 error number (0: the rest is not read), u32 offsets of the failure
identifier and of the message format (0xFFFFFFFF none), u32 offset and u32 count of the
arguments. An argument (16 bytes): u32 type (0 int, 1 long, 2 long long, 3 double,
5 string, 6 pointer; 4 and above 6 are refused), u32 spare, 8 bytes of value: 32 bits
for 0, 1 and 6, 64 for 2 and 3, a string offset for 5. Offsets count from the first byte
of the response; strings end with a NUL inside it.

Sub-records, each a list of fields: u32 (4 bytes), str (u32 offset of a string), slot
(an 8-byte protocol value), u8x7 (a byte and 7 spare), error (20 bytes of error data),
varieties (u32 offset and u32 count of 8-byte {first, last} pairs), spare (4 zero bytes).

The builder lays the fixed part first, then appends strings, arrays and value data in
the order they are asked for; the value data area begins at the first value and runs to
the end of the response."""
import struct
from dataclasses import dataclass, field
from typing import List, Optional

from . import values
from .wire import LITTLE, NONE32, WireError, cstring, fmt, need, pad8

HEADER, ERROR_AT, BODY = 32, 32, 56
INT, LONG, LONG_LONG, DOUBLE, RESERVED, CHAR_STR, VOID_PTR = 0, 1, 2, 3, 4, 5, 6


class Response:
    def __init__(self, order: str = LITTLE, code: int = 0, cmd_id: int = 0, flags: int = 1,
                 reg_id: int = NONE32, fixed: int = BODY):
        self.order = order
        self.f = fmt(order)
        self.buf = bytearray(fixed)
        self.code, self.cmd_id, self.flags, self.reg_id = code, cmd_id, flags, reg_id
        self.area_start = None
        self.area = None  # (offset, length) to write instead of the real area
        self.length = None  # a length word to write instead of the real length

    def put(self, at: int, spec: str, *v) -> None:
        need(self.buf, at, struct.calcsize(self.f + spec))
        struct.pack_into(self.f + spec, self.buf, at, *v)

    def add(self, data: bytes, align: int = 1) -> int:
        self.buf += bytes(-len(self.buf) % align)
        at = len(self.buf)
        self.buf += data
        return at

    def string(self, s: Optional[bytes]) -> int:
        return NONE32 if s is None else self.add(s + b"\0")

    def reserve(self, size: int, align: int = 8) -> int:
        return self.add(bytes(size), align)

    def value(self, v) -> bytes:
        """The slot of a value whose data goes into the value data area."""
        d = values.data(v, self.order)
        if d is None:
            return values.slot(v, self.order, 0)
        at = self.add(d, 8)
        if self.area_start is None:
            self.area_start = at
        return values.slot(v, self.order, at - self.area_start)

    def encode(self) -> bytes:
        self.buf += bytes(pad8(len(self.buf)) - len(self.buf))
        n = len(self.buf)
        area = self.area
        if area is None:
            area = (NONE32, 0) if self.area_start is None else (self.area_start, n - self.area_start)
        self.put(0, "8I", n if self.length is None else self.length, self.code, self.cmd_id, self.flags,
                 self.reg_id, area[0], area[1], 0)
        return bytes(self.buf)


def header(b: bytes, order: str):
    """length, code, command id, flags, registration id, area offset, area length."""
    need(b, 0, HEADER)
    return struct.unpack_from(fmt(order) + "7I", b, 0)


def value_area(b: bytes, order: str) -> bytes:
    _, _, _, _, _, off, length = header(b, order)
    if off == NONE32:
        return b""
    need(b, off, length)
    return b[off:off + length]


def read_value(b: bytes, s: bytes, t: int, order: str):
    return values.read(value_area(b, order), s, t, order)


@dataclass
class Arg:
    type: int
    value: object = 0  # an int (a double's bits), or bytes for a string (None: no offset)
    at: Optional[int] = None  # a string offset to write instead

    def place(self, r: Response, at: int) -> None:
        if self.type == CHAR_STR:
            off = self.at if self.at is not None else r.string(self.value)
            r.put(at, "IIII", self.type, 0, off, 0)
        elif self.type in (LONG_LONG, DOUBLE):
            r.put(at, "II" + ("q" if self.type == LONG_LONG else "Q"), self.type, 0, self.value)
        elif self.type in (INT, LONG):
            r.put(at, "IIiI", self.type, 0, self.value, 0)
        else:
            r.put(at, "IIII", self.type, 0, self.value & 0xFFFFFFFF, 0)


@dataclass
class ErrorData:
    number: int
    ffdc: Optional[bytes] = None
    message: Optional[bytes] = None
    args: List[Arg] = field(default_factory=list)
    # Words to write instead of the real ones, to lay out what no daemon would.
    ffdc_at: Optional[int] = None
    message_at: Optional[int] = None
    args_at: Optional[int] = None
    args_count: Optional[int] = None
    SIZE = 20

    def place(self, r: Response, at: int) -> None:
        ffdc = self.ffdc_at if self.ffdc_at is not None else r.string(self.ffdc)
        msg = self.message_at if self.message_at is not None else r.string(self.message)
        args = NONE32
        if self.args:
            args = r.reserve(16 * len(self.args))
            for i, a in enumerate(self.args):
                a.place(r, args + 16 * i)
        if self.args_at is not None:
            args = self.args_at
        count = self.args_count if self.args_count is not None else len(self.args)
        r.put(at, "5I", self.number, ffdc, msg, args, count)

    @staticmethod
    def read(b: bytes, at: int, order: str) -> "ErrorData":
        need(b, at, ErrorData.SIZE)
        number, ffdc, msg, args_at, count = struct.unpack_from(fmt(order) + "5I", b, at)
        if number == 0:
            return ErrorData(0)
        e = ErrorData(number, cstring(b, ffdc), cstring(b, msg))
        if count:
            if args_at == NONE32:
                raise WireError("arguments without an offset")
            need(b, args_at, 16 * count)
        f = fmt(order)
        for i in range(count):
            p = args_at + 16 * i
            t = struct.unpack_from(f + "I", b, p)[0]
            if t in (INT, LONG):
                e.args.append(Arg(t, struct.unpack_from(f + "i", b, p + 8)[0]))
            elif t == VOID_PTR:
                e.args.append(Arg(t, struct.unpack_from(f + "I", b, p + 8)[0]))
            elif t in (LONG_LONG, DOUBLE):
                e.args.append(Arg(t, struct.unpack_from(f + ("q" if t == LONG_LONG else "Q"), b, p + 8)[0]))
            elif t == CHAR_STR:
                s = cstring(b, struct.unpack_from(f + "I", b, p + 8)[0])
                if s is None:
                    raise WireError("a null string argument")
                e.args.append(Arg(t, s))
            else:
                raise WireError(f"argument type {t}")
        return e


SIZES = {"u32": 4, "str": 4, "slot": 8, "u8x7": 8, "error": 20, "varieties": 8, "spare": 4}


class Record:
    """A sub-record: LAYOUT names its fields in order (kind, name)."""
    LAYOUT = ()
    DEFAULTS = {"u32": 0, "str": None, "slot": None, "u8x7": 0, "varieties": (), "spare": None}

    def __init__(self, **kw):
        for kind, name in self.LAYOUT:
            if name is not None:
                default = ErrorData(0) if kind == "error" else self.DEFAULTS[kind]
                setattr(self, name, kw.pop(name, default))
        if kw:
            raise TypeError(f"no fields {sorted(kw)}")

    @classmethod
    def size(cls) -> int:
        return sum(SIZES[k] for k, _ in cls.LAYOUT)

    def __eq__(self, other):
        return type(self) is type(other) and all(
            getattr(self, n) == getattr(other, n) for _, n in self.LAYOUT if n is not None)

    def __repr__(self):
        return f"{type(self).__name__}(" + ", ".join(
            f"{n}={getattr(self, n)!r}" for _, n in self.LAYOUT if n is not None) + ")"

    def place(self, r: Response, at: int) -> None:
        for kind, name in self.LAYOUT:
            v = getattr(self, name) if name is not None else None
            if kind == "u32":
                r.put(at, "I", v & 0xFFFFFFFF)
            elif kind == "str":
                r.put(at, "I", r.string(v))
            elif kind == "slot":
                r.buf[at:at + 8] = bytes(8) if v is None else r.value(v)
            elif kind == "u8x7":
                r.put(at, "B7x", v & 0xFF)
            elif kind == "error":
                v.place(r, at)
            elif kind == "varieties":
                off = r.add(b"".join(struct.pack(r.f + "II", *p) for p in v), 4) if v else NONE32
                r.put(at, "II", off, len(v))
            at += SIZES[kind]

    @classmethod
    def read(cls, b: bytes, at: int, order: str):
        """The record at `at`; slots stay their 8 raw bytes (their type is the caller's)."""
        need(b, at, cls.size())
        f = fmt(order)
        kw = {}
        for kind, name in cls.LAYOUT:
            if kind in ("u32", "str"):
                v = struct.unpack_from(f + "I", b, at)[0]
                v = cstring(b, v) if kind == "str" else v
            elif kind == "slot":
                v = bytes(b[at:at + 8])
            elif kind == "u8x7":
                v = b[at]
            elif kind == "error":
                v = ErrorData.read(b, at, order)
            elif kind == "varieties":
                off, n = struct.unpack_from(f + "II", b, at)
                if n:
                    need(b, off, 8 * n)
                v = tuple(struct.unpack_from(f + "II", b, off + 8 * i) for i in range(n))
            if name is not None:
                kw[name] = v
            at += SIZES[kind]
        return cls(**kw)


class Attribute(Record):
    LAYOUT = (("str", "name"), ("u32", "ident"), ("u32", "dtype"), ("spare", None), ("slot", "value"))


class RsrcMgr(Record):
    LAYOUT = (("str", "name"), ("u32", "first"), ("u32", "last"))


class SbsField(Record):
    LAYOUT = (("str", "name"), ("str", "display"), ("str", "description"), ("u32", "ftype"),
              ("slot", "minimum"), ("slot", "maximum"), ("u8x7", "serial"))


class SdElement(Record):
    LAYOUT = (("str", "name"), ("str", "display"), ("str", "description"), ("u32", "dtype"), ("u32", "index"))


class ValidValue(Record):
    LAYOUT = (("slot", "low"), ("slot", "high"), ("str", "label"), ("u32", "index"), ("u32", "dtype"),
              ("spare", None))


class Action(Record):
    LAYOUT = (("u32", "props"), ("str", "name"), ("str", "display"), ("str", "description"), ("str", "prompt"),
              ("u32", "ident"), ("varieties", "varieties"), ("u32", "timeout"), ("u32", "perms"))


class ErrorInjection(Record):
    LAYOUT = (("u32", "props"), ("str", "name"), ("str", "display"), ("str", "description"), ("u32", "ident"),
              ("varieties", "varieties"), ("u32", "perms"))


class ErrorAttr(Record):
    LAYOUT = (("error", "error"), ("str", "name"))


class CtrlLogEntry(Record):
    LAYOUT = (("error", "error"), ("u32", "etype"), ("u32", "timestamp"), ("spare", None))


def place_array(r: Response, records: list) -> int:
    """Reserves the array and places each record in it; its offset (0xFFFFFFFF for none)."""
    if not records:
        return NONE32
    size = type(records[0]).size()
    at = r.reserve(size * len(records))
    for i, rec in enumerate(records):
        rec.place(r, at + size * i)
    return at


def read_array(cls, b: bytes, at: int, count: int, order: str) -> list:
    if count == 0:
        return []
    if at == NONE32:
        raise WireError("records without an offset")
    need(b, at, cls.size() * count)
    return [cls.read(b, at + cls.size() * i, order) for i in range(count)]


def place_varieties(r: Response, pairs) -> int:
    return r.add(b"".join(struct.pack(r.f + "II", *p) for p in pairs), 4) if pairs else NONE32


def place_sd_list(r: Response, sds: list) -> int:
    """8-byte slots of structured data values (None: the null anchor)."""
    at = r.reserve(8 * len(sds))
    for i, v in enumerate(sds):
        r.buf[at + 8 * i:at + 8 * i + 8] = r.value((values.SD, v))
    return at
