"""The meta-group messages: one group broadcast message (gswire.pb's 16-byte head) whose
byte 14 names the meta-group type and whose payload is a table of u16 fields.

  type byte 13  payload
  0 InsertRequest  4 (to one node)   none
  1 InsertBcastP1  2 (to the group)  M, N, M current nodes (the leader first), N new nodes
                                     (strictly ascending), in group 0 also N incarnations
  2 InsertCommit   2                 none
  3 InsertAbortMG  2                 none
  4 DeleteBcast    2                 leader after the delete, N, N deleted nodes (ascending)
  5 DeleteRequest  4                 none
  6 DeleteDone     4                 none
  7 GroupDump      2 built, 5 sent   u32 83 ('S'), u32 sender node id, 4 bytes unused,
                                     R (u16), R records of 24 bytes
  8 IAmNotGL       4                 none (never sent)
  9 TakeOverBcastP2 2                the delete layout

A group-dump record: u16 group number, u16 incarnation, 17 bytes of name with its NUL,
u8 1 when the sender leads the group, u16 the group's sequence number (at 22).
The u16 fields are little-endian whatever the head's mark says, as pb reads them.
Readers check each count against the bytes present and raise WireError."""

import os
import struct
import sys
from typing import NamedTuple

if not __package__:
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from gswire import pb  # noqa: E402

(INSERT_REQUEST, INSERT_P1, INSERT_COMMIT, INSERT_ABORT, DELETE, DELETE_REQUEST, DELETE_DONE, GROUP_DUMP,
 I_AM_NOT_GL, TAKEOVER_P2) = range(10)
NAMES = ["kInsertRequest", "kInsertBcastP1", "kInsertCommit", "kInsertAbortMG", "kDeleteBcast", "kDeleteRequest",
         "kDeleteDone", "kGroupDumpMessage", "kIAmNotGL", "kTakeOverBcastP2"]
# Byte 13 of each type as built (a group dump goes out as a supplicant broadcast).
PB_TYPE = [pb.MG_MSG, pb.MG_BCAST, pb.MG_BCAST, pb.MG_BCAST, pb.MG_BCAST, pb.MG_MSG, pb.MG_MSG, pb.MG_BCAST,
           pb.MG_MSG, pb.MG_BCAST]
WITHOUT_PAYLOAD = (INSERT_REQUEST, INSERT_COMMIT, INSERT_ABORT, DELETE_REQUEST, DELETE_DONE, I_AM_NOT_GL)
MAX_NODE = 4095  # node numbers of 4096 or more are no node's
RECORD_SIZE = 24
NAME_FIELD = 17
DUMP_STATE_V1 = 83  # the name server's message type of the old dump, 'S'


def type_name(t):
    """The trace form of a type: "MGLayer::EMGMessageType(12):Undefined "."""
    return f"MGLayer::EMGMessageType({t}):" + (f"MGLayer::{NAMES[t]}" if 0 <= t < len(NAMES) else "Undefined ")


def type_number(text):
    """A type by its name ("kInsertCommit", "InsertCommit") or any number of a byte."""
    for i, n in enumerate(NAMES):
        if text in (n, n[1:]):
            return i
    try:
        v = int(text, 0)
    except ValueError:
        raise pb.WireError(f"no meta-group type {text!r}") from None
    if not 0 <= v <= 255:
        raise pb.WireError(f"meta-group type {v}: one byte")
    return v


def _u16s(values, order="<"):
    for v in values:
        if not 0 <= v <= 0xFFFF:
            raise pb.WireError(f"{v}: not a u16")
    return struct.pack(order + f"{len(values)}H", *values)


def p1_size(group_num, m, n):
    return (4 + 2 * (m + n) + (2 * n if group_num == 0 else 0)) & 0xFFFF


def delete_size(n):
    return (4 + 2 * n) & 0xFFFF


def dump_size(r):
    return (14 + RECORD_SIZE * r) & 0xFFFF


def p1_payload(old, new, incarnations=None, order="<"):
    """Insert phase 1: current nodes old, new nodes new, and in group 0 their incarnations."""
    incarnations = list(incarnations or [])
    if incarnations and len(incarnations) != len(new):
        raise pb.WireError("one incarnation per new node")
    return _u16s([len(old), len(new)] + list(old) + list(new) + incarnations, order)


def delete_payload(leader, nodes, order="<"):
    return _u16s([leader, len(nodes)] + list(nodes), order)


class Record(NamedTuple):
    """One group-dump record."""
    group_num: int
    group_inc: int
    name: bytes
    am_gl: int = 0
    seq: int = 0

    def encode(self, order="<"):
        if len(self.name) >= NAME_FIELD or b"\0" in self.name:
            raise pb.WireError(f"a record's name holds at most 16 bytes and no NUL: {self.name!r}")
        return (struct.pack(order + "HH", self.group_num, self.group_inc) + self.name.ljust(NAME_FIELD, b"\0")
                + bytes([self.am_gl]) + struct.pack(order + "H", self.seq))

    @classmethod
    def decode(cls, raw, order="<"):
        if len(raw) != RECORD_SIZE:
            raise pb.WireError(f"record: {len(raw)} bytes, not 24")
        field = raw[4:4 + NAME_FIELD]
        if b"\0" not in field:
            raise pb.WireError("record: the name has no NUL in its 17 bytes")
        num, inc = struct.unpack(order + "HH", raw[:4])
        (seq,) = struct.unpack(order + "H", raw[22:24])
        return cls(num, inc, bytes(field[:field.index(b"\0")]), raw[21], seq)


def dump_payload(records, sender=(0, 0), kind=DUMP_STATE_V1, order="<"):
    """A group dump: the name server's 8 head bytes (kind, sender id), 4 zero bytes, R, the records."""
    return (struct.pack(order + "IHH", kind, *sender) + bytes(4) + struct.pack(order + "H", len(records))
            + b"".join(r.encode(order) for r in records))


def build(mg_type, payload=b"", head=None, pb_type=None):
    """The container: head (a pb.Head, whose group field the caller sets) with byte 13 from
    the type table unless pb_type is given, byte 14 mg_type, then the payload."""
    head = head or pb.Head(flag=pb.LITTLE)
    if pb_type is None:
        pb_type = PB_TYPE[mg_type] if mg_type < len(PB_TYPE) else pb.MG_BCAST
    return head._replace(type=pb_type, mg_type=mg_type).encode() + payload


class Message(NamedTuple):
    """A decoded meta-group message; the fields its type has are set, the rest None."""
    head: pb.Head
    payload: bytes
    old: list = None          # insert phase 1
    new: list = None          # insert phase 1
    incarnations: list = None  # insert phase 1 in group 0
    leader: int = None        # delete and takeover
    deleted: list = None      # delete and takeover
    dump_kind: int = None     # group dump
    sender: tuple = None      # group dump
    records: list = None      # group dump

    @property
    def type(self):
        return self.head.mg_type

    def describe(self):
        text = type_name(self.type).removeprefix("MGLayer::EMGMessageType")
        text = f"{pb.TYPE_NAMES[self.head.type] if self.head.type < len(pb.TYPE_NAMES) else self.head.type} {text}"
        text += f" G={self.head.group_num}.{self.head.group_inc} DRL={self.head.level}"
        if self.old is not None:
            text += " Old:" + "".join(f" {n}" for n in self.old) + ". New:" + "".join(f" {n}" for n in self.new)
            if self.incarnations:
                text += ". Inc:" + "".join(f" {n}" for n in self.incarnations)
        elif self.deleted is not None:
            text += f" leader={self.leader} deleted:" + "".join(f" {n}" for n in self.deleted)
        elif self.records is not None:
            text += f" kind={self.dump_kind} sender={self.sender[0]}.{self.sender[1]} records={len(self.records)}"
            for r in self.records:
                text += f" [{r.group_num}.{r.group_inc} {r.name.decode(errors='replace')} gl={r.am_gl} seq={r.seq}]"
        if self.payload:
            text += f" plLen={len(self.payload)}"
        return text


def _words(payload, start, count, order):
    return list(struct.unpack_from(order + f"{count}H", payload, start))


def decode(data):
    """The message in data (head and payload), each layout checked as a receiver checks it:
    a count that passes the payload, a payload longer than its counts, new or deleted
    nodes out of order, a node of 4096 or more, a record's name without its NUL, a type
    outside 0 to 9 and a payload on a type without one raise WireError."""
    m = pb.Message.decode(data)
    head, body, order = m.head, m.payload, "<"
    t = head.mg_type
    if t > TAKEOVER_P2:
        raise pb.WireError(f"{type_name(t)} is no meta-group message")
    if t in WITHOUT_PAYLOAD:
        if body:
            raise pb.WireError(f"{NAMES[t]}: {len(body)} bytes of payload, none expected")
        return Message(head, body)
    if t == INSERT_P1:
        if head.type != pb.MG_BCAST:
            raise pb.WireError(f"insert P1: byte 13 is {head.type}, not {pb.MG_BCAST} (MG-BCAST)")
        if len(body) < 4:
            raise pb.WireError(f"insert P1: {len(body)} bytes, the counts need 4")
        mm, n = _words(body, 0, 2, order)
        want = 4 + 2 * (mm + n) + (2 * n if head.group_num == 0 else 0)
        if len(body) != want:
            raise pb.WireError(f"insert P1: {len(body)} bytes, M={mm} N={n} give {want}")
        old = _words(body, 4, mm, order)
        new = _words(body, 4 + 2 * mm, n, order)
        incs = _words(body, 4 + 2 * (mm + n), n, order) if head.group_num == 0 else []
        for a, b in zip(new, new[1:]):
            if a >= b:
                raise pb.WireError(f"insert P1: the new nodes are not sorted:{a},{b}")
        _nodes(old + new)
        return Message(head, body, old=old, new=new, incarnations=incs)
    if t in (DELETE, TAKEOVER_P2):
        if len(body) < 4:
            raise pb.WireError(f"delete: {len(body)} bytes, the counts need 4")
        leader, n = _words(body, 0, 2, order)
        if len(body) != 4 + 2 * n:
            raise pb.WireError(f"delete: {len(body)} bytes, N={n} gives {4 + 2 * n}")
        deleted = _words(body, 4, n, order)
        for a, b in zip(deleted, deleted[1:]):
            if a >= b:
                raise pb.WireError(f"delete: the deleted nodes are not ascending:{a},{b}")
        _nodes([leader] + deleted)
        return Message(head, body, leader=leader, deleted=deleted)
    # the group dump
    if len(body) < 14:
        raise pb.WireError(f"group dump: {len(body)} bytes, the head needs 14")
    kind, snum, sinc = struct.unpack_from(order + "IHH", body, 0)
    (r,) = struct.unpack_from(order + "H", body, 12)
    if len(body) != 14 + RECORD_SIZE * r:
        raise pb.WireError(f"group dump: {len(body)} bytes, R={r} gives {14 + RECORD_SIZE * r}")
    records = [Record.decode(body[14 + RECORD_SIZE * i:14 + RECORD_SIZE * (i + 1)], order) for i in range(r)]
    return Message(head, body, dump_kind=kind, sender=(snum, sinc), records=records)


def _nodes(numbers):
    for n in numbers:
        if n > MAX_NODE:
            raise pb.WireError(f"node {n}: 4096 or more")


def my_incarnation(data, node):
    """The incarnation a group-0 insert phase 1 lists for node, or None."""
    m = decode(data)
    if m.type != INSERT_P1:
        raise pb.WireError("not an insert phase 1")
    for n, inc in zip(m.new, m.incarnations):
        if n == node:
            return inc
    return None


def main(argv):
    """mg.py FILE...: each file's message decoded, one line each ("FILE: MG-BCAST (1):...");
    "--words FILE..." prints each payload's u16 values instead, comma-separated, as Perl's
    unpack("v*", substr($_, 16)) does; "-" is standard input. Exit 1 when a message is
    refused."""
    words = argv[:1] == ["--words"]
    rc = 0
    for path in argv[1:] if words else argv:
        data = pb.read_arg(path)
        try:
            if words:
                body = pb.Message.decode(data).payload
                print(",".join(str(v) for v in _words(body, 0, len(body) // 2, "<")))
            else:
                print(f"{path}: {decode(data).describe()}")
        except pb.WireError as e:
            print(f"{path}: refused: {e}")
            rc = 1
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
