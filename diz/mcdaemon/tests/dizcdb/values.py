"""Values in a class section: an 8-byte slot holding a scalar (32-bit ones in its first
four bytes), or, for a pointer type, the offset of the value's data in the section's
string area (0xFFFFFFFF: none) in its first four bytes. Data by type: a string its bytes
and NUL; a binary or a structured byte string a u32 (i32) length and the bytes; a handle
its five u32; structured data {u32 count, u32 0, 16-byte elements {u32 type, u32 0, slot}};
an array {u32 count, u32 0, 8-byte slots}, the slots of string, binary and handle arrays
being string-area offsets and those of structured data arrays structured data offsets.

JSON forms, by type: numbers for the scalars; a text (or null) for a string; {"hex": ...}
for a binary or a structured byte string; [header, id1, id2, id3, id4] for a handle; a
list of {"type": T, "value": V} for structured data; a list of element values for an
array. null is no value for any pointer type."""
import struct

from .layout import BINARY, CHAR, HANDLE, NONE32, POINTER, SBS, SD, Area, CdbError, base_type, cstring, data_type, \
    is_array, need, u32

SCALAR = {2: "<i4x", 3: "<I4x", 4: "<q", 5: "<Q", 6: "<f4x", 7: "<d", 0: "<Q", 1: "<Q"}


def slot(t: int, v, strings: Area, texts: dict) -> bytes:
    """The 8-byte slot of value v of type t, adding its data to the string area."""
    if t not in POINTER:
        if t not in SCALAR:
            raise CdbError(f"no data type {t}")
        return struct.pack(SCALAR[t], v if v is not None else 0)
    if v is None:
        return struct.pack("<II", NONE32, 0)
    return struct.pack("<II", data(t, v, strings, texts), 0)


def text(s: str, strings: Area, texts: dict) -> int:
    """The offset of a text in the string area, each text written once."""
    if s not in texts:
        texts[s] = strings.add(s.encode() + b"\0", 1)
    return texts[s]


def data(t: int, v, strings: Area, texts: dict) -> int:
    if t == CHAR:
        return text(v, strings, texts)
    if t in (BINARY, SBS):
        raw = bytes.fromhex(v["hex"])
        return strings.add(struct.pack("<I" if t == BINARY else "<i", len(raw)) + raw)
    if t == HANDLE:
        return strings.add(struct.pack("<5I", *v))
    if t == SD:
        # The elements' own data first, so that the block is one piece.
        elems = [(data_type(e["type"]), e.get("value")) for e in v]
        slots = [slot(et, ev, strings, texts) for et, ev in elems]
        body = struct.pack("<II", len(elems), 0) + b"".join(struct.pack("<II", et, 0) + s for (et, _), s in zip(elems, slots))
        return strings.add(body)
    if is_array(t):
        bt = base_type(t)
        slots = [slot(bt, e, strings, texts) for e in v]
        return strings.add(struct.pack("<II", len(slots), 0) + b"".join(slots))
    raise CdbError(f"no data of type {t}")


def read_slot(t: int, raw: bytes, strings: bytes):
    """The JSON form of an 8-byte slot, its data read from the string area."""
    if t not in POINTER:
        if t not in SCALAR:
            raise CdbError(f"no data type {t}")
        return struct.unpack(SCALAR[t], raw)[0]
    off = struct.unpack_from("<I", raw)[0]
    if off == NONE32:
        return None
    return read_data(t, off, strings)


def read_data(t: int, off: int, strings: bytes):
    if t == CHAR:
        return cstring(strings, off)
    if t in (BINARY, SBS):
        n = u32(strings, off)
        if t == SBS and n >= 0x80000000:
            raise CdbError("a negative length")
        need(strings, off + 4, n)
        return {"hex": bytes(strings[off + 4:off + 4 + n]).hex()}
    if t == HANDLE:
        need(strings, off, 20)
        return list(struct.unpack_from("<5I", strings, off))
    count = u32(strings, off)
    if t == SD:
        need(strings, off + 8, 16 * count)
        out = []
        for i in range(count):
            at = off + 8 + 16 * i
            et = u32(strings, at)
            if et in (SD, 22):
                raise CdbError("structured data inside structured data")
            out.append({"type": et, "value": read_slot(et, strings[at + 8:at + 16], strings)})
        return out
    if is_array(t):
        need(strings, off + 8, 8 * count)
        bt = base_type(t)
        return [read_slot(bt, strings[off + 8 + 8 * i:off + 16 + 8 * i], strings) for i in range(count)]
    raise CdbError(f"no data of type {t}")
