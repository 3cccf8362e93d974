"""Event notifications as the daemon sends them, and dizpeer's scenario lines for the
registrations of a session.

A notification (at least 104 bytes): the header with the registration id in word 4 and
the code word 0x20000006 or 0x20000030 (a resource event), 0x20000007 or 0x20000031 (a
class event); error data at 32, u32 event flags at 56, the resource handle at 60
(20 bytes), u32 offsets of the class name at 80 and of the node name at 84 (0x20000030
and 0x20000031), the time stamp's 64-bit seconds at 88 and u32 microseconds at 96, the
u32 attribute count at 100 and the attributes (24 bytes each) at 104."""
import struct
import sys
from typing import List, Optional

from .commands import reg_response
from .group import ResponseGroup
from .response import Attribute, ErrorData, Response
from .wire import NONE32, fmt, pack_handle

RSRC_EVENT, CLASS_EVENT = 0x20000006, 0x20000007
RSRC_EVENT_2, CLASS_EVENT_2 = 0x20000030, 0x20000031
QUERY_EVENT_FLAG = 0x200
REGISTER_BIT, UNREGISTER_CODE, QUERY_EVENT_CODE = 0x40000000, 0x10000008, 0x02000032
CLASS_REGISTER = 0x44000005


def event_notification(code: int, reg_id: int, flags: int = 0, handle=(1, 0, 0, 0, 0), sec: int = 0,
                       usec: int = 0, node: Optional[bytes] = None, class_name: Optional[bytes] = None,
                       attrs: List[Attribute] = (), error: Optional[ErrorData] = None,
                       order: str = "little") -> bytes:
    r = Response(order, code=code, cmd_id=NONE32, flags=1, reg_id=reg_id, fixed=104 + 24 * len(attrs))
    (error or ErrorData(0)).place(r, 32)
    r.put(56, "I", flags)
    r.buf[60:80] = pack_handle(handle, order)
    r.put(80, "I", r.string(class_name))
    r.put(84, "I", r.string(node))
    r.put(88, "QI", sec, usec)
    r.put(100, "I", len(attrs))
    for i, a in enumerate(attrs):
        a.place(r, 104 + 24 * i)
    return r.encode()


def read_event(b: bytes, order: str = "little"):
    """(code, registration id, flags, handle id1, seconds, microseconds, count)."""
    f = fmt(order)
    code, = struct.unpack_from(f + "I", b, 4)
    reg_id, = struct.unpack_from(f + "I", b, 16)
    flags, = struct.unpack_from(f + "I", b, 56)
    id1, = struct.unpack_from(f + "I", b, 64)
    sec, usec, count = struct.unpack_from(f + "QII", b, 88)
    return code, reg_id, flags, id1, sec, usec, count


def logged_body(cmd, order: str) -> str:
    """What dizpeer's log line adds for a register, unregister or query-event command."""
    from .commands import describe
    if not cmd.code & (REGISTER_BIT | 0x10000000 | 0x02000000):
        return ""
    return " body=" + describe(cmd.encode(order), order)


def spread(desc: str):
    """'1*3,2*2': the resources' id1 words in sending order (three of 1, then two of 2)."""
    out = []
    for item in desc.split(","):
        r, _, n = item.partition("*")
        out += [int(r, 0)] * (int(n) if n else 1)
    return out


class Registrations:
    """dizpeer's scenario lines about registrations, each answering the group in hand:

      register [ERROR]     the registration response of the group's first command (its
                           id from the command; ERROR: refused with that number)
      events LIST [query]  events of the last registration, LIST as '1*3,2*2' (handle
                           {1, R, 0, 0, 0}; microseconds count each resource's events
                           from 0; seconds 7); query: marked as answering a query event;
                           logged "events-sent N" once sent
      unregister [ERROR]   the unregister response
      qevent N [C,C,...]   N query events, then the query-event response(s) with the
                           counts C (default one response counting N)
      cue                  wait for a line on standard input first (logged "cued")
      done                 the group is answered

    Every line but done goes on with the next line for the same group."""

    LINES = ("register", "events", "unregister", "qevent", "cue", "done")

    def __init__(self, log):
        self.log = log
        self.last = None  # (registration id, class event)
        self.sent = {}  # events sent per resource of the last registration

    def answer(self, conn, grp, words, order) -> bool:
        """True when the group is answered."""
        what = words[0]
        cmd = grp.commands[0]
        out = []
        if what == "done":
            return True
        if what == "cue":
            line = sys.stdin.readline()
            self.log("cued", line.strip() or "-")
            return False
        if what == "register":
            error = int(words[1]) if len(words) > 1 else 0
            self.last = (cmd.reg_id, cmd.code == CLASS_REGISTER)
            self.sent = {}
            out.append(self._reg(cmd, order, error))
        elif what == "events":
            out += self._events(spread(words[1]), len(words) > 2 and words[2] == "query", order)
        elif what == "unregister":
            error = int(words[1]) if len(words) > 1 else 0
            out.append(self._reg(cmd, order, error))
        elif what == "qevent":
            n = int(words[1])
            counts = [int(c) for c in words[2].split(",")] if len(words) > 2 else [n]
            out += self._events([1] * n, True, order)
            for i, c in enumerate(counts):
                out.append(self._reg(cmd, order, 0, count=c, last=i == len(counts) - 1))
        for b in out:
            conn.sendall(ResponseGroup(16, 0, grp.msg_id, [b]).encode(order))
        if what == "events":
            self.log("events-sent", len(out))
        return False

    def _reg(self, cmd, order, error, count=None, last=True) -> bytes:
        e = ErrorData(error, message=b"daemon says no") if error else None
        return reg_response(cmd.code, cmd.cmd_id, cmd.reg_id, flags=1 if last else 0, error=e, order=order,
                            count=count)

    def _events(self, resources, query, order) -> List[bytes]:
        if self.last is None:
            raise SystemExit("dizpeer: events before any registration")
        reg_id, of_class = self.last
        out = []
        for r in resources:
            n = self.sent.get(r, 0)
            self.sent[r] = n + 1
            out.append(event_notification(CLASS_EVENT_2 if of_class else RSRC_EVENT_2, reg_id,
                                          QUERY_EVENT_FLAG if query else 0, (1, r, 0, 0, 0), 7, n, node=b"n1",
                                          class_name=b"Cls", order=order))
        return out

