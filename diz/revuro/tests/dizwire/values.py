"""The protocol form of values: an 8-byte slot that holds a scalar, or an anchor {u32
offset, u32 length} to the value's data, a multiple of 8 bytes long. Top-level anchors
count from the start of the response's value data area; the anchors inside structured
data and arrays count from that structured data's (array's) first byte.

Data by type: a string its bytes and NUL; a binary u32 length and bytes; a structured
byte string i32 length and bytes; a resource handle its five u32 and 4 zero bytes;
structured data u32 count, u32 0, 16-byte elements (u32 type, u32 0, slot), then the
elements' data; an array u32 count, u32 0, 8-byte slots, then their data. Each padded
with zeros to 8. 32-bit scalars sit in the slot's first four bytes.

A value here is (type, payload): an int for the integers (floats as their bits), bytes
for strings, binaries and structured byte strings, a 5-tuple for a handle, a list of
values for structured data, a list of payloads for an array. None as a structured data
payload stands for the null anchor {0xFFFFFFFF, 0}."""
import struct

from .wire import NONE32, WireError, cstring, fmt, need, pack_handle, pad8, unpack_handle

UNKNOWN, NONE, INT32, UINT32, INT64, UINT64, FLOAT32, FLOAT64 = 0, 1, 2, 3, 4, 5, 6, 7
CHAR, BINARY, HANDLE, SD, SBS = 8, 9, 10, 11, 12
ARRAY_BASE = {13: INT32, 14: UINT32, 15: INT64, 16: UINT64, 17: FLOAT32, 18: FLOAT64, 19: CHAR, 20: BINARY,
              21: HANDLE, 22: SD}
SCALAR = {INT32: "i4x", UINT32: "I4x", INT64: "q", UINT64: "Q", FLOAT32: "I4x", FLOAT64: "Q"}
NUMERIC = set(SCALAR)


def data(v, order: str):
    """The value's data block, laid out as if it began at offset 0; None for scalars."""
    t, p = v
    f = fmt(order)
    if t in SCALAR or t in (UNKNOWN, NONE) or (t == SD and p is None):
        return None
    if t == CHAR:
        raw = p + b"\0"
    elif t == BINARY:
        raw = struct.pack(f + "I", len(p)) + p
    elif t == SBS:
        raw = struct.pack(f + "i", len(p)) + p
    elif t == HANDLE:
        raw = pack_handle(p, order) + bytes(4)
    elif t == SD or t in ARRAY_BASE:
        items = p if t == SD else [(ARRAY_BASE[t], e) for e in p]
        width = 16 if t == SD else 8
        head = bytearray(struct.pack(f + "II", len(items), 0) + bytes(width * len(items)))
        tail = b""
        for i, e in enumerate(items):
            d = data(e, order)
            s = slot(e, order, len(head) + len(tail))
            if d is not None:
                tail += d
            at = 8 + width * i
            if t == SD:
                head[at:at + 8] = struct.pack(f + "II", e[0], 0)
                at += 8
            head[at:at + 8] = s
        raw = bytes(head) + tail
    else:
        raise WireError(f"no data type {t}")
    return raw + bytes(pad8(len(raw)) - len(raw))


def slot(v, order: str, offset: int) -> bytes:
    """The 8-byte slot of the value whose data (if any) lies at `offset`."""
    t, p = v
    f = fmt(order)
    if t in SCALAR:
        return struct.pack(f + SCALAR[t], p)
    if t in (UNKNOWN, NONE):
        return bytes(8)
    if t == SD and p is None:
        return struct.pack(f + "II", NONE32, 0)
    return struct.pack(f + "II", offset, len(data(v, order)))


def read(area: bytes, s: bytes, t: int, order: str):
    """The value of type t in slot s, its data in `area`."""
    f = fmt(order)
    if t in SCALAR:
        return (t, struct.unpack(f + SCALAR[t], s)[0])
    if t in (UNKNOWN, NONE):
        return (t, None)
    off, length = struct.unpack(f + "II", s)
    if off == NONE32:
        if t == SD:
            return (t, None)
        raise WireError("a null anchor")
    if length % 8:
        raise WireError(f"data length {length}")
    need(area, off, length)
    block = area[off:off + length]
    if t == CHAR:
        text = cstring(block, 0)
        return (t, text)
    if t in (BINARY, SBS):
        need(block, 0, 4)
        n = struct.unpack_from(f + ("I" if t == BINARY else "i"), block, 0)[0]
        if n < 0:
            raise WireError("negative length")
        need(block, 4, n)
        return (t, bytes(block[4:4 + n]))
    if t == HANDLE:
        need(block, 0, 20)
        return (t, unpack_handle(block, 0, order))
    if t == SD or t in ARRAY_BASE:
        need(block, 0, 8)
        n = struct.unpack_from(f + "I", block, 0)[0]
        width = 16 if t == SD else 8
        need(block, 8, width * n)
        out = []
        for i in range(n):
            at = 8 + width * i
            et = struct.unpack_from(f + "I", block, at)[0] if t == SD else ARRAY_BASE[t]
            if t == SD:
                if et in (UNKNOWN, NONE, SD, SBS, 22) or et > 22:
                    raise WireError(f"structured data holds type {et}")
                at += 8
            e = read(block, block[at:at + 8], et, order)
            out.append(e if t == SD else e[1])
        return (t, out)
    raise WireError(f"no data type {t}")
