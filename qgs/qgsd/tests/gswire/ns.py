"""The name-server messages: a group broadcast message (gswire.pb's head) of type 3 or 5
whose payload opens with a u32 type word (an ASCII letter), the body after it; and the
three meta-group messages of the name server's own meta group (group 0, type 2), in
gswire.mg's layouts.

  word        body, offsets from the payload start          payload bytes
  L 76 lookup     4 i32 lookupType, 8 u16 GL, 10 u16 group number, 12 u16 group
  R 82 response     incarnation, 14 two unused, 16 u32 rc, 20 name NUL, 11 unused  name + 32
  U 85 update     4 gid, 8 u16 seqNum, 10 name NUL, 5 unused                  name + 16
  D 68 delete     4 gid, 8 name NUL, 5 unused                                 name + 14
  P 80 proclaim   4 domain id, 8 u16 seqNum, 10 two unused, 12 i32 domainSize,
                  16 ffdc id (43 bytes with its NUL), 59 one unused, 60 four  64
  G 71 grovel     4 u16 incarnation, 6 four unused                           10
  M 77 my leader  4 domain id, 8 u16 incarnation, 10 u16 seqNum, 12 four     16
  A 65 abort      4 u32 the aborted broadcast (73 'I' or 84 'T'), 8 four      12
  T 84 takeover1  4 sender node id, 8 new domain id, 12 four                  16
  C 67 commit     4 sender (unused), 8 four                                   12
  X 88 die        4 one unused, 5 ffdc id (43), 48 four                       52
  S 83 dump (old) the meta-group group dump (its byte 14 stays 7)              14 + 24 R
  s 115 dump      4 u16 groups, 6 u16 first entry offset (8, or 0), 8 u16 version,
                  10 u16 reserved, entries of 12 bytes from 12 (u32 gid, u16 seqNum,
                  u16 bit 0 IamGL, u16 name offset, u16 next entry offset), then
                  the names; offsets count from the body (payload offset 4)   12 + 12 n + names
  takeover phase 2  a group-0 meta-group delete with byte 14 = 9 (gswire.mg):
                  u16 the new leader, u16 N, N u16 nodes deleted, ascending   4 + 2 N

A daemon's fixed-size message carries 4 bytes after its body that nobody reads (the
in-memory pair is 8 bytes on the 32-bit platform), which the payload sizes above count.
A failure id is read only from a sender at code level 5 or more and only up to its NUL
within the 43 bytes; without one it reads as empty. Readers check the payload against
the type's size and raise pb.WireError. A dump is read within its payload: the current
one's first entry at 8 (or 0 with no group), no more entries than the body holds, each
entry and each name with its NUL inside the body, each next offset beyond its entry; the
old one exactly 14 + 24 R bytes, each name's NUL within its 17."""

import os
import struct
import sys
from typing import NamedTuple

if not __package__:
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from gswire import mg, pb  # noqa: E402

LOOKUP, LOOKUP_RESPONSE, UPDATE, DELETE = 76, 82, 85, 68
PROCLAIM, GROVEL, MY_LEADER_IS, ABORT = 80, 71, 77, 65
INSERT_P1, DUMP_V1, DIE, DUMP = 73, 83, 88, 115
TAKEOVER_P1, TAKEOVER_P2, TAKEOVER_COMMIT = 84, 79, 67

NAMES = {LOOKUP: "kLookup", LOOKUP_RESPONSE: "kLookupResponse", UPDATE: "kUpdate", DELETE: "kDelete",
         PROCLAIM: "kProclaim", GROVEL: "kGrovel", MY_LEADER_IS: "kMyLeaderIs", ABORT: "kAbort",
         INSERT_P1: "kInsertPhase1", DUMP_V1: "kDumpStateV1", DIE: "kDieDomainDie", DUMP: "kDumpState",
         TAKEOVER_P1: "kTakeOverPhase1", TAKEOVER_P2: "kTakeOverPhase2", TAKEOVER_COMMIT: "kTakeOverCommit"}
# The words a receiver dispatches; 73 and 79 never travel as a word.
RECEIVED = (ABORT, TAKEOVER_COMMIT, DELETE, GROVEL, MY_LEADER_IS, PROCLAIM, DUMP_V1, TAKEOVER_P1, UPDATE, DIE, DUMP,
            LOOKUP, LOOKUP_RESPONSE)
# Payload sizes of the fixed-size messages, type word and trailing 4 bytes included.
FIXED_SIZE = {PROCLAIM: 64, GROVEL: 10, MY_LEADER_IS: 16, ABORT: 12, TAKEOVER_P1: 16, TAKEOVER_COMMIT: 12, DIE: 52}
# The named ones: the size less the name's length.
NAMED_SIZE = {LOOKUP: 32, LOOKUP_RESPONSE: 32, UPDATE: 16, DELETE: 14}
NAME_AT = {LOOKUP: 20, LOOKUP_RESPONSE: 20, UPDATE: 10, DELETE: 8}
# Broadcast through the meta group (type 3); the rest go to one node (type 5).
BROADCAST = (ABORT, TAKEOVER_P1, TAKEOVER_COMMIT, DIE)
FFDC_SIZE = 43
FFDC_LEVEL = 5        # senders from this code level on carry a failure id
PROVIDER, SUBSCRIBER = 1, 2
NIL = pb.NIL


def word_name(w):
    return NAMES.get(w, f"ENsMsgType({w})")


def word_number(text):
    """A type word by its name ("kGrovel", "Grovel"), its letter ("G") or a number."""
    for w, n in NAMES.items():
        if text in (n, n[1:]):
            return w
    if len(text) == 1 and not text.isdigit():
        return ord(text)
    try:
        v = int(text, 0)
    except ValueError:
        raise pb.WireError(f"no name-server type {text!r}") from None
    if not 0 <= v <= 0xFFFFFFFF:
        raise pb.WireError(f"type word {v}: 32 bits")
    return v


def _ffdc(text):
    raw = text.encode() if isinstance(text, str) else bytes(text)
    if len(raw) >= FFDC_SIZE or b"\0" in raw:
        raise pb.WireError(f"a failure id holds at most 42 bytes and no NUL: {raw!r}")
    return raw.ljust(FFDC_SIZE, b"\0")


def _name(name):
    raw = name.encode() if isinstance(name, str) else bytes(name)
    if b"\0" in raw:
        raise pb.WireError("a group name holds no NUL")
    return raw + b"\0"


def lookup(name, lookup_type=PROVIDER, response=False, gl=0, gid=(0, 0), rc=0, order="<"):
    w = LOOKUP_RESPONSE if response else LOOKUP
    return (struct.pack(order + "IiHHH2xI", w, lookup_type, gl, *gid, rc) + _name(name) + bytes(11))


def update(name, gid, seq, order="<"):
    return struct.pack(order + "IHHH", UPDATE, *gid, seq) + _name(name) + bytes(5)


def delete(name, gid, order="<"):
    return struct.pack(order + "IHH", DELETE, *gid) + _name(name) + bytes(5)


def proclaim(domain, seq, size, ffdc="", order="<"):
    return struct.pack(order + "IHHH2xi", PROCLAIM, *domain, seq, size) + _ffdc(ffdc) + bytes(5)


def grovel(incarnation, order="<"):
    return struct.pack(order + "IH", GROVEL, incarnation) + bytes(4)


def my_leader_is(domain, incarnation, seq, order="<"):
    return struct.pack(order + "IHHHH", MY_LEADER_IS, *domain, incarnation, seq) + bytes(4)


def abort(broadcast=INSERT_P1, order="<"):
    return struct.pack(order + "II", ABORT, broadcast) + bytes(4)


def takeover_p1(sender, new_domain, order="<"):
    return struct.pack(order + "IHHHH", TAKEOVER_P1, *sender, *new_domain) + bytes(4)


def takeover_commit(order="<"):
    return struct.pack(order + "I", TAKEOVER_COMMIT) + bytes(8)


def die(ffdc="", order="<"):
    return struct.pack(order + "I", DIE) + bytes(1) + _ffdc(ffdc) + bytes(4)


def takeover_p2(leader, deleted, head=None):
    """The takeover phase 2: the group-0 delete of the old name server (and of any other
    node the new one deletes with it) under meta-group type 9, a broadcast."""
    head = (head or pb.Head(flag=pb.LITTLE))._replace(group_num=0)
    return mg.build(mg.TAKEOVER_P2, mg.delete_payload(leader, deleted), head, pb.MG_BCAST)


def dump_v1(records, sender, order="<"):
    return mg.dump_payload(records, sender=sender, order=order)


class Group(NamedTuple):
    """One entry of the current state dump."""
    gid: tuple
    seq: int
    gl: int
    name: bytes


def dump(groups, order="<"):
    """The current dump: header, entries chained in order, then the names."""
    n = len(groups)
    names = b""
    entries = b""
    for i, g in enumerate(groups):
        name_at = 8 + 12 * n + len(names)
        nxt = 8 + 12 * (i + 1) if i + 1 < n else 0
        entries += struct.pack(order + "HHHHHH", *g.gid, g.seq, g.gl & 1, name_at, nxt)
        names += _name(g.name)
    if 8 + 12 * n + len(names) > 0xFFFF:
        raise pb.WireError("the dump's offsets are 16 bits")
    body = struct.pack(order + "HHHH", n, 8 if n else 0, 0, 0) + entries + names
    return struct.pack(order + "I", DUMP) + body


def dump_raw(n, first, entries, names=b"", order="<"):
    """A current dump as a sender may write it: numberOfGroups n, firstGroupOffset first,
    the entries as given ((gid, seq, gl, name offset, next offset) each, from body 8),
    then the bytes of names; nothing is checked, so a peer's faults can be made."""
    body = struct.pack(order + "HHHH", n, first, 0, 0)
    for gid, seq, gl, name_at, nxt in entries:
        body += struct.pack(order + "HHHHHH", *gid, seq, gl, name_at, nxt)
    return struct.pack(order + "I", DUMP) + body + names


def build(payload, head=None, pb_type=None):
    """The container: head (its domain and group fields the caller's), byte 13 pb_type,
    by default as the payload's type word travels; byte 14 is 0, 7 under an old dump."""
    head = head or pb.Head(flag=pb.LITTLE)
    w = struct.unpack_from("<I", payload, 0)[0] if len(payload) >= 4 else 0
    if pb_type is None:
        pb_type = pb.SUPP_BCAST if w in BROADCAST else pb.SUPP_MSG
    # The old dump is the meta groups' group dump: its byte 14 stays theirs.
    return head._replace(type=pb_type, mg_type=mg.GROUP_DUMP if w == DUMP_V1 else 0).encode() + payload


class Message(NamedTuple):
    """A decoded name-server message; the fields of its type are set, the rest None."""
    head: pb.Head
    payload: bytes
    word: int = None
    lookup_type: int = None
    gl: int = None
    gid: tuple = None
    rc: int = None
    name: bytes = None
    seq: int = None
    domain: tuple = None
    size: int = None
    ffdc: bytes = None
    incarnation: int = None
    broadcast: int = None
    sender: tuple = None
    new_domain: tuple = None
    groups: list = None
    mg: object = None  # a group-0 meta-group message (gswire.mg.Message)

    def describe(self):
        h = self.head
        text = f"{pb.TYPE_NAMES[h.type] if h.type < len(pb.TYPE_NAMES) else h.type} from D={h.domain_node}."
        text += f"{'Nil' if h.domain_inc == NIL else h.domain_inc} DRL={h.level}"
        if self.mg is not None:
            return text + " " + self.mg.describe().split(" ", 1)[1]
        text += f" {word_name(self.word)}"
        for field in ("lookup_type", "gl", "gid", "rc", "name", "seq", "domain", "size", "ffdc", "incarnation",
                      "broadcast", "sender", "new_domain"):
            v = getattr(self, field)
            if v is None:
                continue
            if isinstance(v, tuple):
                v = f"{v[0]}.{'Nil' if v[1] == NIL else v[1]}"
            elif isinstance(v, bytes):
                v = v.decode(errors="replace")
            text += f" {field}={v}"
        if self.word == LOOKUP_RESPONSE and self.rc is not None:
            # What the requester makes of it: a leader and an id, or a refusal.
            text += " outcome=" + (f"answered leader={self.gl}" if self.rc else "refused")
        if self.groups is not None:
            text += f" groups={len(self.groups)}"
            for g in self.groups:
                text += f" [{g.gid[0]}.{g.gid[1]} {g.name.decode(errors='replace')} gl={g.gl} seq={g.seq}]"
        return text + f" plLen={len(self.payload)}"


def _cstr(raw, what):
    if b"\0" not in raw:
        raise pb.WireError(f"{what}: the name has no NUL inside the payload")
    return bytes(raw[:raw.index(b"\0")])


def read_ffdc(raw, level):
    """A failure id as a receiver takes it: empty from a sender below level 5 or
    without a NUL within the 43 bytes."""
    if level < FFDC_LEVEL or b"\0" not in raw[:FFDC_SIZE]:
        return b""
    return bytes(raw[:raw.index(b"\0")])


def _dump(body, order):
    if len(body) < 8:
        raise pb.WireError(f"dump: {len(body)} bytes of body, the header needs 8")
    n, first = struct.unpack_from(order + "HH", body, 0)
    if n == 0:
        if first not in (0, 8):
            raise pb.WireError(f"dump: firstGroupOffset {first}, not 0 or 8")
        return []
    if first != 8:
        raise pb.WireError(f"dump: firstGroupOffset {first} with {n} groups, not 8")
    if n > (len(body) - 8) // 12:
        raise pb.WireError(f"dump: {n} groups claimed, the body of {len(body)} holds {(len(body) - 8) // 12}")
    groups = []
    at = first
    for i in range(n):
        if at + 12 > len(body):
            raise pb.WireError(f"dump: entry {i} at {at} outside the body of {len(body)}")
        num, inc, seq, flags, name_at, nxt = struct.unpack_from(order + "HHHHHH", body, at)
        if name_at < 8 or name_at >= len(body):
            raise pb.WireError(f"dump: entry {i}'s name at {name_at} outside the body")
        groups.append(Group((num, inc), seq, flags & 1, _cstr(body[name_at:], "dump")))
        if i + 1 < n and nxt <= at:
            raise pb.WireError(f"dump: entry {i} at {at} points back to {nxt}")
        at = nxt
    return groups


def decode(data):
    """The name-server message in data, checked as the daemon checks it before any
    handler: byte 15 within 1 to 10; a type 3 or 5 payload at least its type's size (a
    named message's NUL inside it); a type 2 message one of the three group-0 meta-group
    messages, passing gswire.mg's checks. Refusals raise pb.WireError."""
    m = pb.Message.decode(data)
    h, p, order = m.head, m.payload, "<"
    if not 1 <= h.level <= 10:
        raise pb.WireError(f"code level {h.level}: outside 1 to 10")
    if h.type == pb.MG_BCAST:
        if h.mg_type not in (mg.INSERT_P1, mg.INSERT_COMMIT, mg.DELETE, mg.TAKEOVER_P2):
            raise pb.WireError(f"Invalid mgMessageHeader {h.mg_type}")
        return Message(h, p, mg=mg.decode(data))
    if h.type not in (pb.SUPP_BCAST, pb.SUPP_MSG):
        raise pb.WireError(f"Invalid pbMessageHeader.messageType {h.type}")
    if len(p) < 4:
        raise pb.WireError(f"payload of {len(p)} bytes: no type word")
    (w,) = struct.unpack_from(order + "I", p, 0)
    if w not in RECEIVED:
        raise pb.WireError(f"Invalid ENsMsgType enum {w}")
    if w in FIXED_SIZE and len(p) < FIXED_SIZE[w]:
        raise pb.WireError(f"{NAMES[w]}: {len(p)} bytes, at least {FIXED_SIZE[w]}")
    if w in NAMED_SIZE:
        at = NAME_AT[w]
        name = _cstr(p[at:], NAMES[w])
        if len(p) < len(name) + NAMED_SIZE[w]:
            raise pb.WireError(f"{NAMES[w]}: {len(p)} bytes, name {len(name)} needs {len(name) + NAMED_SIZE[w]}")
        if w in (LOOKUP, LOOKUP_RESPONSE):
            lt, gl, num, inc, rc = struct.unpack_from(order + "iHHH2xI", p, 4)
            return Message(h, p, w, lookup_type=lt, gl=gl, gid=(num, inc), rc=rc, name=name)
        if w == UPDATE:
            num, inc, seq = struct.unpack_from(order + "HHH", p, 4)
            return Message(h, p, w, gid=(num, inc), seq=seq, name=name)
        num, inc = struct.unpack_from(order + "HH", p, 4)
        return Message(h, p, w, gid=(num, inc), name=name)
    if w == PROCLAIM:
        dn, di, seq, size = struct.unpack_from(order + "HHH2xi", p, 4)
        return Message(h, p, w, domain=(dn, di), seq=seq, size=size, ffdc=read_ffdc(p[16:59], h.level))
    if w == GROVEL:
        return Message(h, p, w, incarnation=struct.unpack_from(order + "H", p, 4)[0])
    if w == MY_LEADER_IS:
        dn, di, inc, seq = struct.unpack_from(order + "HHHH", p, 4)
        return Message(h, p, w, domain=(dn, di), incarnation=inc, seq=seq)
    if w == ABORT:
        return Message(h, p, w, broadcast=struct.unpack_from(order + "I", p, 4)[0])
    if w == TAKEOVER_P1:
        sn, si, dn, di = struct.unpack_from(order + "HHHH", p, 4)
        return Message(h, p, w, sender=(sn, si), new_domain=(dn, di))
    if w == TAKEOVER_COMMIT:
        return Message(h, p, w)
    if w == DIE:
        return Message(h, p, w, ffdc=read_ffdc(p[5:48], h.level))
    if w == DUMP_V1:
        if len(p) < 14:
            raise pb.WireError(f"kDumpStateV1: {len(p)} bytes, the head needs 14")
        sn, si = struct.unpack_from(order + "HH", p, 4)
        (r,) = struct.unpack_from(order + "H", p, 12)
        if len(p) != 14 + mg.RECORD_SIZE * r:
            raise pb.WireError(f"kDumpStateV1: {len(p)} bytes, R={r} needs {14 + mg.RECORD_SIZE * r}")
        recs = [mg.Record.decode(p[14 + 24 * i:38 + 24 * i], order) for i in range(r)]
        return Message(h, p, w, sender=(sn, si), groups=[Group((x.group_num, x.group_inc), x.seq, x.am_gl, x.name)
                                                         for x in recs])
    return Message(h, p, w, groups=_dump(p[4:], order))


def main(argv):
    """ns.py FILE...: each file's message decoded, one line each; "-" is standard input.
    Exit 1 when one is refused."""
    rc = 0
    for path in argv:
        data = pb.read_arg(path)
        try:
            print(f"{path}: {decode(data).describe()}")
        except pb.WireError as e:
            print(f"{path}: refused: {e}")
            rc = 1
    return rc


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
