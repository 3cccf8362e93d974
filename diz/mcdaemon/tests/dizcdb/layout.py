"""What both file kinds share: little-endian words, the data type codes, a growing buffer
that hands out aligned offsets, the byte overrides a description may ask for, and the
checked reads of the readers."""
import struct

NONE32 = 0xFFFFFFFF

TYPES = {
    "ZT_UNKNOWN": 0, "ZT_NONE": 1, "ZT_INT32": 2, "ZT_UINT32": 3, "ZT_INT64": 4, "ZT_UINT64": 5,
    "ZT_FLOAT32": 6, "ZT_FLOAT64": 7, "ZT_CHAR_PTR": 8, "ZT_BINARY_PTR": 9, "ZT_RSRC_HANDLE_PTR": 10,
    "ZT_SD_PTR": 11, "ZT_SBS_PTR": 12, "ZT_INT32_ARRAY": 13, "ZT_UINT32_ARRAY": 14, "ZT_INT64_ARRAY": 15,
    "ZT_UINT64_ARRAY": 16, "ZT_FLOAT32_ARRAY": 17, "ZT_FLOAT64_ARRAY": 18, "ZT_CHAR_PTR_ARRAY": 19,
    "ZT_BINARY_PTR_ARRAY": 20, "ZT_RSRC_HANDLE_PTR_ARRAY": 21, "ZT_SD_PTR_ARRAY": 22,
}
TYPE_NAMES = {v: k for k, v in TYPES.items()}
CHAR, BINARY, HANDLE, SD, SBS = 8, 9, 10, 11, 12
POINTER = set(range(8, 23))


def is_array(t: int) -> bool:
    return 13 <= t <= 22


def base_type(t: int) -> int:
    """The element type of an array type (13 to 22 hold the arrays of 2 to 11)."""
    return t - 11 if is_array(t) else t


class CdbError(ValueError):
    """A description that cannot be written, or bytes that break the layout."""


def data_type(v) -> int:
    if isinstance(v, str):
        if v not in TYPES:
            raise CdbError(f"unknown data type {v}")
        return TYPES[v]
    return int(v)


def flags(v, names: dict) -> int:
    """A bit set: a number, or a list of names and numbers."""
    if isinstance(v, list):
        out = 0
        for x in v:
            out |= names[x] if isinstance(x, str) else int(x)
        return out
    return int(v or 0)


def u32(b, at: int) -> int:
    need(b, at, 4)
    return struct.unpack_from("<I", b, at)[0]


def u16(b, at: int) -> int:
    need(b, at, 2)
    return struct.unpack_from("<H", b, at)[0]


def need(b, at: int, size: int) -> None:
    if at < 0 or size < 0 or at + size > len(b):
        raise CdbError(f"{size} bytes at {at} outside {len(b)}")


def cstring(b, at: int) -> str:
    """The NUL-terminated text at `at`, which must end inside `b`."""
    need(b, at, 1)
    end = bytes(b).find(b"\0", at)
    if end < 0:
        raise CdbError(f"text at {at} runs past its area")
    return bytes(b[at:end]).decode("utf-8", "surrogateescape")


def align(n: int, to: int = 8) -> int:
    return (n + to - 1) // to * to


class Area:
    """A byte area that grows; add() returns where the bytes went (aligned)."""

    def __init__(self):
        self.b = bytearray()

    def add(self, data: bytes, alignment: int = 8) -> int:
        self.b += bytes(align(len(self.b), alignment) - len(self.b))
        at = len(self.b)
        self.b += data
        return at

    def __len__(self):
        return len(self.b)


WIDTHS = {"u8": "<B", "u16": "<H", "u32": "<I", "u64": "<Q", "i32": "<i"}


def apply_overrides(b: bytearray, overrides: dict, base: int = 0) -> None:
    """{"u32@8": 99, "u16@172": 5000}: values written over a record's bytes after layout,
    at offsets from its start (how a test makes a damaged database)."""
    for key, value in (overrides or {}).items():
        width, _, at = key.partition("@")
        if width not in WIDTHS or not at:
            raise CdbError(f"override {key}: say u8@N, u16@N, u32@N, u64@N or i32@N")
        f = WIDTHS[width]
        pos = base + int(at, 0)
        need(b, pos, struct.calcsize(f))
        struct.pack_into(f, b, pos, int(value))
