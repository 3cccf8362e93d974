#!/usr/bin/env python3
"""Another provider's messages while a member of the group never reads (grsvd's client
tests): both join GROUP (one phase, batched) on connections of their own; the member
that never reads takes its join's approval and then reads nothing more, so that the
daemon cuts it once it leaves more than its bound unread; the provider sends COUNT
provider messages of SIZE bytes, each once the last was answered, voting approve on what
asks for a vote. A message the cut member's failure protocol overtook is answered
GR_SV_COLLIDE (16), as any transient protocol the group's next protocol overtakes, and
is sent again with the group's new token, as a client does. Prints "passed N collided C
cut yes|no" when all were approved (cut: the daemon had closed the member's connection:
what it holds is read to its end), else "protocol K not answered within S s" (K from 1)
and exits 1.

  grsv_unread_member.py SOCKET OWN_PREFIX GROUP [COUNT [SIZE [SECONDS]]]"""
import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, "/usr/lib/zt-test")
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from gswire import client as c  # noqa: E402

daemon, own, group = sys.argv[1], sys.argv[2], sys.argv[3].encode()
count = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
size = int(sys.argv[5]) if len(sys.argv) > 5 else 1400
limit = float(sys.argv[6]) if len(sys.argv) > 6 else 15.0
COLLIDE = 16
JOIN, PROVIDER_MESSAGE = 1, 6
os.umask(0o077)


class Member:
    def __init__(self, k):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.bind("%s.%d.%d" % (own, os.getpid(), k))
        self.s.connect(daemon)
        self.s.sendall(c.frame(c.INIT, c.Init(pid=os.getpid(), version=10, euid=os.geteuid(), egid=os.getegid(),
                                              cwd=b"/").encode()))
        self.token = k
        self.me = None
        self.instance = k
        self.current = c.Token()  # the group's protocol token, as the last notice gave it

    def join(self):
        attrs = c.Attrs(0, c.ATTR_MARK, 10, 3, 1, 1, 1, 3, 30, 0, group)
        self.s.sendall(c.frame(c.JOIN, c.Join(self.token, attrs, self.instance, b"p").encode()))

    # Reads until a protocol of the kind is approved (True) or refused as overtaken
    # ("collide"), voting meanwhile; False when nothing came in time.
    def until(self, kind, seconds):
        end = time.monotonic() + seconds
        while True:
            t, body = c.receive(self.s, end)
            if t is None:
                return False
            if t == c.N_NODENUM:
                self.me = c.Provider(self.instance, struct.unpack_from("=h", body, 4)[0])
                continue
            if t == c.N_DELAYED_ERROR:
                e = c.DelayedError.decode(body)
                if e.protocol_type == kind and e.rc == COLLIDE:
                    return "collide"
                continue
            if t not in (c.N_PHASE, c.N_APPROVED, c.N_REJECTED):
                continue
            p = c.Proposal.decode(body)
            self.current = p.fields.values.get(c.F_TOKEN, self.current)
            if t == c.N_PHASE:
                vote = c.Vote(self.token, self.current, self.me, 1, 0)
                self.s.sendall(c.frame(c.VOTE, vote.encode()))
            elif t == c.N_APPROVED and p.head.protocol_type == kind:
                return True


slow, fast = Member(1), Member(2)
for m, who in ((slow, "member"), (fast, "provider")):
    m.join()
    if m.until(JOIN, 60) is not True:
        print("the %s's join not approved" % who, flush=True)
        sys.exit(1)
# From here the first member reads nothing.
payload = b"m" * size
collided = 0
for k in range(1, count + 1):
    end = time.monotonic() + limit
    got = "collide"
    while got == "collide" and time.monotonic() < end:
        head = c.Head(fast.token, fast.current, fast.me, 1, 30)
        fast.s.sendall(c.frame(c.PROVIDER_MSG, c.Message(head, payload).encode()))
        got = fast.until(PROVIDER_MESSAGE, end - time.monotonic())
        collided += got == "collide"
    if got is not True:
        print("protocol %d not answered within %.1f s" % (k, limit), flush=True)
        sys.exit(1)
end = time.monotonic() + 10
cut = False
while not cut and select.select([slow.s], [], [], max(0.0, end - time.monotonic()))[0]:
    try:
        cut = slow.s.recv(1 << 16) == b""
    except ConnectionResetError:
        cut = True
print("passed %d collided %d cut %s" % (count, collided, "yes" if cut else "no"), flush=True)
