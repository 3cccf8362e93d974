"""gspeer gsd: a group services daemon of the client protocol alone, for the client
libraries' tests. It listens where a client looks for its daemon, answers the setup
request with the node number and limits, and then plays a script: it waits for requests
and sends notifications, well-formed or hostile, as the actions say (gspeer's help)."""

import os
import random
import socket
import stat
import struct
import sys
import time

from . import client as c

# A request's name as the actions and the output give it: QGS_PROVIDER_MSG_MSG is
# PROVIDER_MSG.
NAMES = {k: v[len("QGS_"):-len("_MSG")] for k, v in c.REQUEST_NAMES.items()}
REQUESTS = {v: k for k, v in NAMES.items()}


def say(*words):
    print(*words, flush=True)


def providers(text):
    """"1.2,3.4": instance.node pairs."""
    if not text:
        return []
    out = []
    for p in text.split(","):
        inst, _, node = p.partition(".")
        out.append(c.Provider(int(inst), int(node)))
    return out


def fields_of(kv, last):
    """The proposal fields an action names: seq (protocol token), phase (N/P), proposer,
    changed, current, changing, leave (reason:code,...), expel (phase:flag), state,
    proposed, source, message (@msg: the last provider message request's, @vote: the last
    vote's), lowest
    (daemon:client)."""
    f = {}
    if "seq" in kv:
        f[c.F_TOKEN] = c.Token(int(kv["seq"]), int(kv.get("level", 0)))
    if "lowest" in kv:
        d, _, cl = kv["lowest"].partition(":")
        f[c.F_LOWEST] = (int(d), int(cl))
    if "phase" in kv:
        n, _, p = kv["phase"].partition("/")
        f[c.F_PHASE] = (int(n), int(p))
    if "proposer" in kv:
        f[c.F_PROPOSER] = providers(kv["proposer"])[0]
    if "changed" in kv:
        f[c.F_CHANGED] = int(kv["changed"], 0)
    if "current" in kv:
        f[c.F_CURRENT] = providers(kv["current"])
    if "changing" in kv:
        f[c.F_CHANGING] = providers(kv["changing"])
    if "leave" in kv:
        f[c.F_LEAVE] = [tuple(int(x) for x in e.split(":")) for e in kv["leave"].split(",") if e]
    if "expel" in kv:
        ph, _, flag = kv["expel"].partition(":")
        f[c.F_EXPEL] = (int(ph), flag.encode())
    for key, fid in (("state", c.F_CUR_STATE), ("proposed", c.F_PROP_STATE), ("source", c.F_SRC_STATE),
                     ("message", c.F_MESSAGE)):
        if key in kv:
            v = kv[key]
            f[fid] = last.last_message if v == "@msg" else last.last_vote if v == "@vote" else raw_bytes(v)
    return f


def raw_bytes(text):
    """A byte field's value: "hex:0c00..." the bytes written in hex, anything else its text."""
    return bytes.fromhex(text[4:]) if text.startswith("hex:") else text.encode()


class Daemon:
    def __init__(self, a):
        self.a = a
        self.conn = None
        self.tokens = {}  # request name -> the token it named last
        self.bodies = {}  # token -> the last request body naming it
        self.last_message = b""  # the message of the last provider message request
        self.last_vote = b""  # and of the last vote
        self.buffer = b""
        self.cutter = random.Random(7)
        if os.path.lexists(a.socket) and stat.S_ISSOCK(os.lstat(a.socket).st_mode):
            os.unlink(a.socket)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(a.socket)
        os.chmod(a.socket, 0o666)
        self.listener.listen(8)
        say("listening", a.socket)

    def accept(self):
        self.listener.settimeout(self.a.timeout)
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(self.a.timeout)
        self.buffer = b""
        t, body = self.read()
        if t != c.INIT:
            raise c.WireError(f"a first request of type {t}")
        init = c.Init.decode(body)
        script = init.script.rstrip(b"\0").decode(errors="replace")
        say(f"got INIT pid={init.pid} version={init.version} sock_ctrl={init.sock_ctrl} script={script} "
            f"cwd={init.cwd.decode(errors='replace')}")
        if not self.a.mute:
            self.send(c.N_NODENUM, c.NodeLimits(self.a.node, tuple(int(x) for x in self.a.limits.split(","))).encode())
            if init.sock_ctrl & 2 and self.a.adapters:
                self.adapters(self.a.adapters)

    def adapters(self, text):
        """ip:node:ifname,... as one configuration in packages 1 and 2."""
        entries = []
        for e in text.split(","):
            ip, node, name = e.split(":")
            entries.append(c.Adapter(int(ip, 0), int(node), 1, 1, name.encode(), 0, 0))
        self.send(c.N_ADAPTERS, c.AdapterPackage(len(entries), 3, len(entries), 2, 1, 0, 1, [b"net0"], [b"ip"]).encode())
        self.send(c.N_ADAPTERS, c.AdapterPackage(len(entries), 3, len(entries), 2, 2, len(entries), 1,
                                                 entries=entries).encode())

    def read(self):
        while True:
            if len(self.buffer) >= 4:
                t, n = struct.unpack_from("=HH", self.buffer)
                if len(self.buffer) >= 4 + n:
                    body = self.buffer[4:4 + n]
                    self.buffer = self.buffer[4 + n:]
                    return t, body
            chunk = self.conn.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk

    def send(self, t, body, pieces=0):
        """The message whole, or in pieces of 1 to pieces bytes, each after a pause, so
        that the client reads parts of it (the sizes come from a fixed seed)."""
        raw = c.frame(t, body)
        if pieces <= 1:
            self.conn.sendall(raw)
            return
        at = 0
        while at < len(raw):
            n = self.cutter.randint(1, pieces)
            self.conn.sendall(raw[at:at + n])
            at += n
            time.sleep(0.00005)

    def expect(self, name):
        want = REQUESTS[name]
        while True:
            t, body = self.read()
            (token,) = struct.unpack_from("=i", body) if len(body) >= 4 else (-1,)
            kind = NAMES.get(t, str(t))
            detail = raw = ""
            if t == c.JOIN:
                j = c.Join.decode(body)
                detail = f" group={j.attrs.group.decode()} source={j.attrs.source.decode()} name={j.name.decode()}"
            elif t == c.SUBSCRIBE:
                s = c.Subscribe.decode(body)
                detail = f" group={s.group.decode()} ctrl={s.ctrl}"
            elif t == c.VOTE:
                v = c.Vote.decode(body)
                detail = f" vote={v.vote} seq={v.protocol.sequence} state={v.state.decode(errors='replace')}"
                raw = f"hex VOTE state={v.state.hex()} message={v.message.hex()}"
                self.last_vote = v.message
            elif t == c.EXPEL:
                e = c.Expel.decode(body)
                detail = f" count={len(e.providers)} flag={len(e.flag)}"
            elif t == c.PROVIDER_MSG:
                detail = f" message={body[28:].decode(errors='replace')}"
                raw = f"hex PROVIDER_MSG message={body[28:].hex()}"
                self.last_message = body[28:]
            say(f"got {kind} token={token} length={len(body)}{detail}")
            if raw:
                say(raw)
            if t != c.RESPONSIVENESS:
                self.tokens[kind] = token
                self.bodies[token] = body
            if t == want:
                return token

    def serve(self):
        """Plays a one-node daemon (OneNode) until the client closes."""
        node = OneNode(self)
        try:
            while True:
                t, body = self.read()
                (token,) = struct.unpack_from("=i", body) if len(body) >= 4 else (-1,)
                say(f"got {NAMES.get(t, str(t))} token={token} length={len(body)}")
                node.request(t, token, body)
        except (EOFError, OSError):
            say("eof")

    def token(self, kv):
        v = kv.get("token", "last")
        if v == "last":
            return self.tokens.get("JOIN", self.tokens.get("SUBSCRIBE", 0))
        if v in self.tokens:
            return self.tokens[v]
        return int(v)

    def run(self, actions):
        self.accept()
        i = 0
        while i < len(actions):
            word = actions[i]
            args = []
            i += 1
            while i < len(actions) and "=" in actions[i]:
                args.append(actions[i])
                i += 1
            kv = dict(x.split("=", 1) for x in args)
            if word == "expect":
                self.expect(kv["type"].upper())
            elif word in ("nphase", "approved", "rejected"):
                t = {"nphase": c.N_PHASE, "approved": c.N_APPROVED, "rejected": c.N_REJECTED}[word]
                # count=N sends N of them, "{i}" in the message numbered from 1.
                for n in range(1, int(kv.get("count", 1)) + 1):
                    each = dict(kv)
                    if "message" in kv:
                        each["message"] = kv["message"].replace("{i}", str(n))
                    head = c.ProposalHead(t, self.token(kv), int(kv.get("proto", 1)), int(kv.get("summary", "0"), 0),
                                          int(kv.get("limit", 0)), 0, int(kv.get("cached", "0"), 0))
                    body = c.Proposal(head, c.Fields(fields_of(each, self))).encode()
                    if "trailer" in kv:  # raw bytes after the fields: a hostile field
                        body += bytes.fromhex(kv["trailer"])
                    self.send(t, body, int(kv.get("pieces", 0)))
            elif word == "announce":
                self.send(c.N_ANNOUNCEMENT, c.Announcement(self.token(kv), int(kv.get("summary", "0"), 0),
                                                           providers(kv.get("providers", ""))).encode())
            elif word == "subscription":
                f = {}
                if "state" in kv:
                    f[c.F_CUR_STATE] = kv["state"].encode()
                if "current" in kv:
                    f[c.F_CURRENT] = providers(kv["current"])
                if "changing" in kv:
                    f[c.F_CHANGING] = providers(kv["changing"])
                self.send(c.N_SUBSCRIPTION, c.Subscription(self.token(kv), int(kv.get("stype", "0"), 0),
                                                           c.Fields(f)).encode())
            elif word == "delayed":
                tok = self.token(kv)
                self.send(c.N_DELAYED_ERROR, c.DelayedError(tok, int(kv.get("proto", 1)), int(kv.get("rc", 1)),
                                                            self.bodies.get(tok, b"")).encode())
            elif word == "ffdc":
                self.send(c.N_FFDC, c.Ffdc(kv.get("id", "").encode()).encode())
            elif word == "raw":
                # Any header type and body bytes; {token} in the hex is the last token.
                body = bytes.fromhex(kv.get("hex", "").replace("{token}", struct.pack("=i", self.token(kv)).hex()))
                self.send(int(kv["type"], 0), body)
            elif word == "close":
                self.conn.close()
                self.conn = None
                say("closed")
            elif word == "relisten":
                self.accept()
            elif word == "sleep":
                time.sleep(float(kv.get("s", 1)))
            elif word == "serve":
                self.serve()
            elif word == "eof":
                # Reads until the client closes its end.
                try:
                    while True:
                        self.read()
                except (EOFError, OSError):
                    say("eof")
            else:
                raise ValueError(f"no action {word}")
        if self.conn:
            self.conn.close()
        say("done")


class OneNode:
    """What a one-node daemon does with joins, leaves, state changes, goodbyes and
    votes: each group's providers (all of this one client) get every notice of the
    group's protocols; a protocol of one phase is approved at once, one of n phases
    sends an n-phase notice per phase and collects the vote of every member but a
    leaving one: a reject rejects it, a continue runs another phase, else (no voter
    too) it is approved."""

    def __init__(self, d):
        self.d = d
        self.groups = {}   # group -> [token] in joining order
        self.who = {}      # token -> (Provider, group)
        self.running = {}  # group -> protocol dict
        self.seq = 0

    def members(self, group):
        return [self.who[t][0] for t in self.groups.get(group, [])]

    def notice(self, kind, tokens, pr, current, changed):
        # Every member of this daemon's groups is of the current level (a goodbye needs
        # no back-level provider in the group).
        fields = {c.F_TOKEN: c.Token(pr["seq"], 0), c.F_LOWEST: (10, 10), c.F_PHASE: (pr["phases"], pr["phase"]),
                  c.F_PROPOSER: pr["by"], c.F_CHANGED: changed, c.F_CURRENT: current,
                  c.F_CHANGING: [pr["by"]]}
        summary = 0 if kind == c.N_PHASE else (1 if kind == c.N_APPROVED else 2)
        for t in tokens:
            head = c.ProposalHead(kind, t, pr["proto"], summary, 0, 0, 0)
            self.d.send(kind, c.Proposal(head, c.Fields(fields)).encode())
        say(f"sent {({c.N_PHASE: 'NPHASE', c.N_APPROVED: 'APPROVED', c.N_REJECTED: 'REJECTED'})[kind]} "
            f"proto={pr['proto']} phase={pr['phase']} to={','.join(str(t) for t in tokens)}")

    def start(self, group, token, proto, phases):
        self.seq += 1
        by = self.who[token][0]
        pr = {"seq": self.seq, "proto": proto, "by": by, "token": token, "phases": 2 if phases > 1 else 1,
              "phase": 1, "votes": {}}
        if phases <= 1:
            self.finish(group, pr, True)
            return
        self.running[group] = pr
        self.phase(group, pr, 1 if proto == 1 else 0)

    def phase(self, group, pr, changed):
        self.notice(c.N_PHASE, self.recipients(group, pr), pr, self.members(group), changed)
        if not self.voters(group, pr):
            self.finish(group, pr, True)

    def recipients(self, group, pr):
        tokens = list(self.groups.get(group, []))
        if pr["proto"] == 1 and pr["token"] not in tokens:
            tokens.append(pr["token"])
        return tokens

    def voters(self, group, pr):
        return [t for t in self.recipients(group, pr) if not (pr["proto"] == 3 and t == pr["token"])]

    def finish(self, group, pr, approved):
        self.running.pop(group, None)
        tokens = self.recipients(group, pr)
        if approved and pr["proto"] == 1:
            self.groups.setdefault(group, []).append(pr["token"])
        elif approved and pr["proto"] == 3:
            self.groups[group].remove(pr["token"])
        self.notice(c.N_APPROVED if approved else c.N_REJECTED, tokens, pr, self.members(group),
                    32 if approved else 64)
        if not approved and pr["proto"] == 1:
            self.who.pop(pr["token"], None)

    def vote(self, token, value):
        for group, pr in list(self.running.items()):
            if token in self.voters(group, pr):
                pr["votes"][token] = value
                if len(pr["votes"]) < len(self.voters(group, pr)):
                    return
                votes = pr["votes"].values()
                if 3 in votes:
                    self.finish(group, pr, False)
                elif 2 in votes:
                    pr["phase"] += 1
                    pr["votes"] = {}
                    self.phase(group, pr, 0)
                else:
                    self.finish(group, pr, True)
                return

    def request(self, t, token, body):
        if t == c.JOIN:
            j = c.Join.decode(body)
            group = j.attrs.group.decode()
            self.who[token] = (c.Provider(j.instance, self.d.a.node), group)
            self.start(group, token, 1, j.attrs.phases)
        elif t == c.LEAVE and token in self.who:
            self.start(self.who[token][1], token, 3, c.Leave.decode(body).head.phases)
        elif t == c.CHANGE_STATE and token in self.who:
            self.start(self.who[token][1], token, 5, c.StateChange.decode(body).head.phases)
        elif t == c.VOTE:
            self.vote(token, c.Vote.decode(body).vote)
        elif t == c.GOODBYE and token in self.who:
            group = self.who.pop(token)[1]
            if token in self.groups.get(group, []):
                self.groups[group].remove(token)


def main(a):
    # The clients' directory is the daemon's: root's and sticky, made before any change of user.
    if a.clients:
        os.makedirs(a.clients, exist_ok=True)
        os.chown(a.clients, 0, 0)
        os.chmod(a.clients, 0o1777)
    if a.uid is not None:
        os.setgid(a.uid)
        os.setuid(a.uid)
    try:
        Daemon(a).run(a.actions)
    except (c.WireError, ValueError, KeyError, EOFError, OSError, socket.timeout) as e:
        sys.exit(f"gspeer gsd: {type(e).__name__}: {e}")
