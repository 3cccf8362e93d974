#!/usr/bin/env python3
"""Writes the seeds of client_request_fuzz from gswire/client.py's encoding of the client
requests. Selector 0 (the stream): one request of every type, each whole in one piece,
byte by byte, and its header one byte a piece with its body in three pieces; a setup
followed by a join, a vote and a goodbye in one run of pieces; a stream cut inside a body
and ended there; a request after a header no request can have; a body that does not hold
what it states. Each piece is a size byte (1 to 255) and that many bytes; a size of 0
ends the stream. Selector 1 (the request bodies of an initialised client holding provider
5 of g1 and subscriber 6 of g2): each item a type byte, a 16-bit length and the body; one
body of every request type alone; an expel of the other client's provider 4 of g1; a leave without a time limit; a state change, the vote on it, a provider message, an
attribute change, an expel, a leave and a goodbye in a row; a join to a group not served
yet, the client ending while it waits; the provider requests with 0, 3, 255 and 65537
phases, and two-phase expels of deactivate phase 65536 and -1; answers to the client's
responsiveness checks; proposals refused and votes dropped in provider 5's own name. Run from anywhere; writes corpus/client_request/ beside this script."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from gswire import client as c  # noqa: E402

STREAM = 0
BODIES = 1

out = os.path.join(here, "corpus", "client_request")
os.makedirs(out, exist_ok=True)
for f in os.listdir(out):
    os.remove(os.path.join(out, f))

head = c.Head(5, c.Token(7, 9), c.Provider(1, 3), 2, 30)
attrs = c.Attrs(1, c.ATTR_MARK, 10, 0, 2, 1, 1, 0, 30, 0, b"g1")
requests = [
    (c.INIT, c.Init(4242, c.Responsiveness(1, 30, 10, 4), 10, 1000, 1000, 2, b"/usr/bin/deact\0", b"/tmp")),
    (c.JOIN, c.Join(5, attrs, 1, b"provider")),
    (c.CHANGE_STATE, c.StateChange(head, b"hello")),
    (c.PROVIDER_MSG, c.Message(head, b"a message")),
    (c.LEAVE, c.Leave(head, 3)),
    (c.EXPEL, c.Expel(head, 1, [c.Provider(2, 4), c.Provider(1, 5)], b"flag")),
    (c.SUBSCRIBE, c.Subscribe(6, 15, b"g1")),
    (c.UNSUBSCRIBE, c.TokenOnly(6)),
    (c.VOTE, c.Vote(5, c.Token(7, 9), c.Provider(1, 3), 1, 1, b"state", b"msg")),
    (c.RESPONSIVENESS, c.Answer(1, c.Token(3, 0))),
    (c.CHANGE_ATTRIBUTES, c.ChangeAttributes(head, 0, attrs)),
    (c.GOODBYE, c.TokenOnly(5)),
]
framed = {t: c.frame(t, r.encode()) for t, r in requests}


def pieces(raw, sizes=None):
    """raw cut into pieces of the sizes given (255 at most), the rest in pieces of 255."""
    out, at = b"", 0
    for n in sizes or []:
        part = raw[at:at + n]
        out += bytes([len(part)]) + part
        at += n
    while at < len(raw):
        part = raw[at:at + 255]
        out += bytes([len(part)]) + part
        at += len(part)
    return out


seeds = {}
for t, raw in framed.items():
    name = c.REQUEST_NAMES[t].lower()
    seeds[f"{name}_whole"] = pieces(raw)
    body = len(raw) - 4
    seeds[f"{name}_cut"] = pieces(raw, [1, 1, 1, 1, body // 3, body // 3])
seeds["byte_by_byte_join"] = pieces(framed[c.JOIN], [1] * len(framed[c.JOIN]))
seeds["session"] = pieces(framed[c.INIT] + framed[c.JOIN] + framed[c.VOTE] + framed[c.GOODBYE])
seeds["end_inside_a_body"] = pieces(framed[c.JOIN][:60]) + b"\0"
seeds["end_after_requests"] = pieces(framed[c.SUBSCRIBE] + framed[c.UNSUBSCRIBE]) + b"\0"
seeds["bad_type_then_request"] = pieces(c.pack("HH", 14, 4) + framed[c.GOODBYE])
seeds["empty_body"] = pieces(c.pack("HH", c.GOODBYE, 0) + framed[c.GOODBYE])
seeds["short_join"] = pieces(c.pack("HH", c.JOIN, 123) + framed[c.JOIN][4:127])
seeds["expel_count_past_body"] = pieces(framed[c.EXPEL][:4 + 28] + c.pack("I", 1000) + framed[c.EXPEL][4 + 32:])


def item(t, body):
    return bytes([t]) + c.pack("H", len(body)) + body


bodies = {t: r.encode() for t, r in requests}
body_seeds = {}
for t, body in bodies.items():
    body_seeds[f"body_{c.REQUEST_NAMES[t].lower()}"] = item(t, body)
body_seeds["body_session"] = b"".join(
    item(t, bodies[t]) for t in (c.CHANGE_STATE, c.VOTE, c.PROVIDER_MSG, c.CHANGE_ATTRIBUTES, c.EXPEL, c.LEAVE,
                                 c.UNSUBSCRIBE, c.GOODBYE))
# An expel of the other client's provider 4 in g1, in two phases, its scripts in phase 1.
body_seeds["body_expel_provider"] = item(
    c.EXPEL, c.Expel(c.Head(5, c.Token(7, 9), c.Provider(5, 1), 2, 30), 1, [c.Provider(4, 1)], b"flag").encode())
# A two-phase leave without a time limit: the other client's provider never votes, and
# its client ends while the leave waits.
body_seeds["body_leave_no_time_limit"] = item(c.LEAVE, c.Leave(c.Head(5, c.Token(7, 9), c.Provider(1, 3), 2, 0), 3).encode())
# A join to a group this daemon does not serve yet: the input ends, and with it the client,
# while the join waits for the group.
body_seeds["body_join_unserved_group"] = item(
    c.JOIN, c.Join(7, c.Attrs(1, c.ATTR_MARK, 10, 0, 2, 1, 1, 0, 30, 0, b"g9"), 1, b"provider").encode())
# Phases past 16 bits, never cut to ones that pass: 65537 phases; a two-phase expel whose
# deactivate phase is 65536 or -1.
big = c.Head(5, c.Token(7, 9), c.Provider(1, 3), 65537, 30)
two = c.Head(5, c.Token(7, 9), c.Provider(1, 3), 2, 30)
body_seeds["body_phases_65537"] = b"".join([
    item(c.CHANGE_STATE, c.StateChange(big, b"hello").encode()),
    item(c.EXPEL, c.Expel(two, 65536, [c.Provider(2, 4)], b"flag").encode()),
    item(c.EXPEL, c.Expel(two, -1, [c.Provider(2, 4)], b"flag").encode()),
])
for phases in (0, 3, 255):
    h = c.Head(5, c.Token(7, 9), c.Provider(1, 3), phases, 30)
    body_seeds[f"body_phases_{phases}"] = b"".join([
        item(c.CHANGE_STATE, c.StateChange(h, b"hello").encode()),
        item(c.PROVIDER_MSG, c.Message(h, b"a message").encode()),
        item(c.CHANGE_ATTRIBUTES, c.ChangeAttributes(h, 0, attrs).encode()),
        item(c.EXPEL, c.Expel(h, phases, [c.Provider(2, 4)], b"flag").encode()),
        item(c.LEAVE, c.Leave(h, 3).encode()),
    ])
# The client's checks: answers to its first check (token 1/1) before it went out, not OK
# then OK (each a change its providers hear), one with the old token, and one of result 2.
body_seeds["body_check_answers"] = b"".join(
    item(c.RESPONSIVENESS, c.Answer(rc, c.Token(seq, seq)).encode()) for rc, seq in ((0, 1), (1, 2), (1, 2), (2, 3)))
# Votes and proposals in provider 5's own name: a two-phase state change, a second one
# while it runs and one on an older token (both refused as colliding), one in another
# provider's name (not a member), then a vote on a stale token and one on the group's.
own = c.Head(5, c.Token(7, 9), c.Provider(5, 1), 2, 30)
body_seeds["body_votes_and_proposals"] = b"".join([
    item(c.CHANGE_STATE, c.StateChange(own, b"first").encode()),
    item(c.CHANGE_STATE, c.StateChange(own, b"second").encode()),
    item(c.CHANGE_STATE, c.StateChange(c.Head(5, c.Token(6, 9), c.Provider(5, 1), 2, 30), b"old").encode()),
    item(c.PROVIDER_MSG, c.Message(c.Head(5, c.Token(7, 9), c.Provider(4, 1), 2, 30), b"not mine").encode()),
    item(c.VOTE, c.Vote(5, c.Token(6, 9), c.Provider(5, 1), 1, 1, b"", b"").encode()),
    item(c.VOTE, c.Vote(5, c.Token(7, 9), c.Provider(5, 1), 1, 1, b"", b"").encode()),
    item(c.VOTE, c.Vote(5, c.Token(7, 10), c.Provider(5, 1), 1, 1, b"", b"").encode()),
])
for name, data in sorted(seeds.items()):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([STREAM]) + data)
for name, data in sorted(body_seeds.items()):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([BODIES]) + data)
