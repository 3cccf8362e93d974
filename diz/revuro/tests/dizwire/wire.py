"""What every part of the reading shares: the two byte orders, the refusal, padding."""
import struct

LITTLE, BIG = "little", "big"
# The arch-properties byte of a message prefix names the writer's byte order.
ARCH = {LITTLE: 2, BIG: 1}
ORDER_OF_ARCH = {2: LITTLE, 1: BIG}
NONE32 = 0xFFFFFFFF


class WireError(ValueError):
    """Bytes that break the format: too short, an offset or count outside, a string
    without its NUL, a value of an unknown kind."""


def fmt(order: str) -> str:
    return "<" if order == LITTLE else ">"


def pad8(n: int) -> int:
    return (n + 7) & ~7


def u32(b: bytes, at: int, order: str) -> int:
    need(b, at, 4)
    return struct.unpack_from(fmt(order) + "I", b, at)[0]


def need(b: bytes, at: int, size: int) -> None:
    """Refuses a range that does not lie inside b (Python integers do not wrap)."""
    if at < 0 or size < 0 or at + size > len(b):
        raise WireError(f"{size} bytes at {at} outside {len(b)}")


def cstring(b: bytes, at: int):
    """The NUL-terminated text at an offset (0xFFFFFFFF: none)."""
    if at == NONE32:
        return None
    if at >= len(b):
        raise WireError(f"string at {at} outside {len(b)}")
    end = b.find(b"\0", at)
    if end < 0:
        raise WireError(f"string at {at} runs off the end")
    return bytes(b[at:end])


# A resource handle (20 bytes): the header word's two halves as 16-bit fields (class id
# and flags, then location), then the four 32-bit identifier words; a receiver swaps each
# field on its own, so in big-endian order the halves do not form one 32-bit word.
HANDLE_SIZE = 20


def pack_handle(h, order: str) -> bytes:
    return struct.pack(fmt(order) + "HH4I", h[0] & 0xFFFF, h[0] >> 16, *h[1:])


def unpack_handle(b: bytes, at: int, order: str):
    need(b, at, HANDLE_SIZE)
    lo, hi, *rest = struct.unpack_from(fmt(order) + "HH4I", b, at)
    return (lo | hi << 16, *rest)
