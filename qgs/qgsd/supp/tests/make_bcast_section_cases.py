#!/usr/bin/env python3
"""Writes bcast_section_cases.h: protocol broadcasts as gswire/supp.py (an independent
writer of the layouts) lays them out, for bcast_sections_test. Each well-formed row
carries what its sections hold, in the form the test prints what the readers yielded;
each hostile row is a well-formed one with one count, length, node or byte changed (or
the message cut, its mLength with it), and the bit of the section that must refuse it.
Usage: make_bcast_section_cases.py OUT."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests"))
from gswire import supp  # noqa: E402

G1 = supp.Attributes(b"g1")
G2 = supp.Attributes(b"g1", None, (1, 84, 2, 1, 2, 1, 1, 3, 60, 0))
PROPOSER = supp.Id(2, 3, 1, 4, 10)
IDS = (supp.Id(2, 3, 1, 4, 10), supp.Id(3, 1, 1, 2, 10), supp.Id(4095, 6, 3, 2, 10))
OLD_IDS = (supp.Id(2, 3, 1), supp.Id(3, 1, 7), supp.Id(5, 2, 4))


def bcast(old=False, **sections):
    h = supp.Header(48, supp.FIRST_PHASE, 1, 2, 7, 9, OLD_IDS[0] if old else PROPOSER, 1 if old else supp.LEVEL)
    # A first phase as the leader sends it: continuing, past its broadcast.
    return supp.Bcast(h, phases=2, state=0x310, **sections)


def ids_text(ids, old=False):
    # An old-layout id is widened as it is read: client level by the serial's parity.
    out = []
    for i in ids:
        cl, sl = (2 if i.serial & 1 else 1, supp.LEVEL) if old else (i.client_level, i.supp_level)
        out.append(f"{i.node}.{i.instance}.{i.serial}.{cl}.{sl}")
    return ",".join(out)


def yielded(b: supp.Bcast) -> str:
    """What the readers yield, section by section, in the test's form."""
    old = b.header.old
    parts = []
    if b.attributes is not None:
        parts.append(f"membership={b.attributes.encode(old).hex()}/{ids_text(b.current, old)}/"
                     f"{ids_text(b.changing, old)}/{b.current_state.hex()}")
    for name, v in (("state", b.proposed_state), ("pbm", b.pbm), ("source", b.source_state)):
        if v is not None:
            parts.append(f"{name}={v.hex()}")
    if b.expel is not None:
        parts.append(f"expel={b.expel.phase}/{ids_text(b.expel.targets, old)}/{b.expel.flag.hex()}")
    for name, entries in (("leave", b.leaves), ("failures", b.failures)):
        if entries is not None:
            parts.append(f"{name}=" + ",".join(f"{f.reason}:{f.code}:{ids_text((f.id,), old)}" for f in entries))
    if b.announced is not None:
        parts.append(f"announced={ids_text(b.announced, old)}")
    if b.new_attributes is not None:
        parts.append(f"attributes={b.new_attributes.encode(old).hex()}")
    return " ".join(parts)


WELL = {
    "membership": bcast(attributes=G1, current=IDS[:2], changing=IDS[2:], current_state=b"abc"),
    "membership, nobody yet": bcast(attributes=G1),
    "membership, old layout": bcast(True, attributes=G1, current=OLD_IDS[:1], changing=OLD_IDS[1:],
                                    current_state=b"abcde"),
    "state value": bcast(proposed_state=b"hello"),
    "state value of 256 bytes": bcast(proposed_state=b"s" * 256),
    "provider message": bcast(pbm=b"a message"),
    "source state value": bcast(source_state=b"src"),
    "expel without a flag": bcast(expel=supp.Expel(0, IDS[:1])),
    "expel with a 5-byte flag": bcast(expel=supp.Expel(1, IDS, b"flag5")),
    "expel with a 4096-byte flag": bcast(expel=supp.Expel(2, IDS[1:2], b"f" * 4096)),
    "leave": bcast(leaves=(supp.Failure(1, IDS[1], 77),)),
    "failures": bcast(failures=(supp.Failure(16, IDS[1]), supp.Failure(64, IDS[2]))),
    "announcement": bcast(announced=IDS),
    "attributes": bcast(new_attributes=G2),
    "every section membership travels with": bcast(attributes=G1, current=IDS[:1], changing=IDS[1:2],
                                                   current_state=b"xy", proposed_state=b"v", pbm=b"m",
                                                   source_state=b"srcs", failures=(supp.Failure(4, IDS[2]),),
                                                   announced=IDS[:2]),
}

encoded = {name: b.encode() for name, b in WELL.items()}


def spans(name):
    return supp.Bcast.blocks(encoded[name])


def put(raw: bytes, at: int, fmt: str, v) -> bytes:
    out = bytearray(raw)
    struct.pack_into(fmt, out, at, v)
    return bytes(out)


def cut(raw: bytes, length: int) -> bytes:
    return put(raw[:length], 6, "<H", length)


def past(raw: bytes, at: int, entry: int) -> int:
    """One entry more than the bytes after the count at at can hold."""
    return (len(raw) - (at + 4)) // entry + 1


def counted(name, bit, offset, entry):
    """The row's count at offset in its section set one entry past the bytes left."""
    raw = encoded[name]
    at = spans(name)[bit][0] + offset
    return put(raw, at, "<i", past(raw, at, entry))


def value_past(name, bit, offset=0):
    raw = encoded[name]
    at = spans(name)[bit][0] + offset
    return put(raw, at, "<I", len(raw) - (at + 4) + 1)


def node(name, bit, offset, n):
    raw = encoded[name]
    return put(raw, spans(name)[bit][0] + offset + 2, "<H", n)


M, S, P, O, E, L, F, A, C = (supp.HAS_MEMBERSHIP, supp.HAS_STATE, supp.HAS_PBM, supp.HAS_SOURCE, supp.HAS_EXPEL,
                             supp.HAS_LEAVE, supp.HAS_FAILURE, supp.HAS_ANNOUNCEMENT, supp.HAS_CHANGE_ATTR)
ATTR = supp.ATTR_SIZE
mem = encoded["membership"]
three = bcast(failures=tuple(supp.Failure(16, i) for i in IDS)).encode()
three_at = supp.Bcast.blocks(three)[supp.HAS_FAILURE][0]
mem_state_at = spans("membership")[M][0] + ATTR + 8 + 3 * 8
HOSTILE = {
    "currCount one past the bytes": (counted("membership", M, ATTR, 8), M),
    "currCount 2^31": (put(mem, spans("membership")[M][0] + ATTR, "<I", 1 << 31), M),
    "newCount one past the bytes": (counted("membership", M, ATTR + 4, 8), M),
    "currCount and newCount each fitting, together past": (
        put(counted("membership", M, ATTR + 4, 8), spans("membership")[M][0] + ATTR, "<i", 1), M),
    "membership state value one past the bytes": (value_past("membership", M, ATTR + 8 + 3 * 8), M),
    "a current member on node 4096": (node("membership", M, ATTR + 8, 4096), M),
    "a joiner on node 5000": (node("membership", M, ATTR + 8 + 16, 5000), M),
    "attribute block cut at 100 bytes": (cut(mem, spans("membership")[M][0] + 100), M),
    "message ending inside the state value's padding": (cut(mem, mem_state_at + 4 + 3), M),
    "old-layout currCount one past the bytes": (counted("membership, old layout", M, supp.ATTR_SIZE_OLD, 6), M),
    "state value length one past the bytes": (value_past("state value", S), S),
    "state value of 257 bytes": (bcast(proposed_state=b"s" * 257).encode(), S),
    "provider message length one past the bytes": (value_past("provider message", P), P),
    "provider message of 2049 bytes": (bcast(pbm=b"m" * 2049).encode(), P),
    "source state length one past the bytes": (value_past("source state value", O), O),
    "provCount one past the bytes": (counted("expel with a 5-byte flag", E, 8, 8), E),
    "flagLength one past the bytes": (value_past("expel with a 5-byte flag", E, 4), E),
    "flagLength negative": (put(encoded["expel with a 5-byte flag"], spans("expel with a 5-byte flag")[E][0] + 4,
                                "<i", -1), E),
    "a flag of 4097 bytes": (bcast(expel=supp.Expel(2, IDS[1:2], b"f" * 4097)).encode(), E),
    "a flag holding a NUL": (bcast(expel=supp.Expel(1, IDS[:1], b"fl\0g5")).encode(), E),
    "an expellee on node 4096": (node("expel with a 5-byte flag", E, 12, 4096), E),
    "a leave with count 2": (bcast(leaves=(supp.Failure(1, IDS[1], 77), supp.Failure(1, IDS[0], 77))).encode(), L),
    "a leave with count 0": (bcast(leaves=()).encode(), L),
    "a leave count one past the bytes": (counted("leave", L, 0, 16), L),
    "a leaver on node 4096": (node("leave", L, 4 + 8, 4096), L),
    "failure count one past the bytes": (counted("failures", F, 0, 16), F),
    "1000 failure entries claimed in 40 bytes": (cut(put(three, three_at, "<i", 1000), three_at + 4 + 40), F),
    "a failed member on node 5000": (node("failures", F, 4 + 16 + 8, 5000), F),
    "announcement count one past the bytes": (counted("announcement", A, 0, 8), A),
    "an announced member on node 4096": (node("announcement", A, 4 + 8, 4096), A),
    "attributes cut one byte short": (cut(encoded["attributes"], spans("attributes")[C][0] + ATTR - 1), C),
    "an old-layout attribute change": (put(encoded["attributes"], 2, "<H", 1), C),
    "an unknown section 512": (put(encoded["state value"], supp.BCAST_SECTIONS_AT - 4, "<I", S | 512), 512),
    "a later section past the end": (cut(encoded["every section membership travels with"],
                                         spans("every section membership travels with")[A][0] + 8), A),
}
for name, (raw, _) in HOSTILE.items():
    assert struct.unpack_from("<H", raw, 6)[0] == len(raw), name

lines = ["// Written by make_bcast_section_cases.py from gswire/supp.py; do not edit.", "#include <stdint.h>",
         "#include <vector>", "namespace bcastcases {",
         "struct Row { const char *name; std::vector<uint8_t> bytes; uint32_t failing; const char *yields; };",
         "const Row kRows[] = {"]


def row(name, raw, failing, yields):
    return (f'{{"{name}", {{' + ", ".join(f"0x{x:02x}" for x in raw) + f'}}, {failing}, "{yields}"}},')


for name, b in WELL.items():
    lines.append(row(name, encoded[name], 0, yielded(b)))
for name, (raw, failing) in HOSTILE.items():
    lines.append(row(name, raw, failing, ""))
lines += ["};", "} // namespace bcastcases"]
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
