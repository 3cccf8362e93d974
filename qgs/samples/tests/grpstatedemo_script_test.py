#!/usr/bin/env python3
"""The sample provider over the scripted client library, on a pseudo-terminal: the test
writes the daemon's notifications into the FIFO the library reads, and checks what the
program prints, which calls it makes (the library's log) and what its notify script is
given (a recording script, one NUL-ended record per argument).

    grpstatedemo_script_test.py PROGRAM NOTIFY_SCRIPT
"""
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pexpect

PROGRAM, NOTIFY = sys.argv[1], sys.argv[2]
USAGE = "Usage: grpstatedemo [ -g <groupname> -t <time interval (in seconds)> -d <debug level>\n"
JOIN_APPROVED = "approved proto=1 changed=32 by=1/7 changing=1/7 cur=i:{state}\n"
STATE_APPROVED = "approved proto=5 changed=128 by={by} cur=i:{state}\n"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


class Run:
    """One copy of the provider in a directory of its own."""

    def __init__(self, args, script="", name="grpstatedemo", env=None):
        self.dir = tempfile.mkdtemp(prefix="grpstatedemo.")
        # The notify script's path has a space and a quote: it must stay one word.
        notify_dir = os.path.join(self.dir, "notify dir'")
        os.mkdir(notify_dir)
        self.notify = os.path.join(notify_dir, "record")
        self.records = os.path.join(self.dir, "records")
        with open(self.notify, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf \'%s\\0\' "$a"; done >>"$RECORDS"\nprintf \'\\1\' >>"$RECORDS"\n')
        os.chmod(self.notify, 0o755)
        self.log = os.path.join(self.dir, "calls")
        self.fifo = os.path.join(self.dir, "in")
        os.mkfifo(self.fifo)
        # Read-write: the FIFO never reads as closed between the test's writes.
        self.feed = os.open(self.fifo, os.O_RDWR)
        program = os.path.join(self.dir, name)
        shutil.copy(PROGRAM, program)
        env = dict(os.environ, GR_SV_SCRIPT_LOG=self.log, GR_SV_SCRIPT_INPUT=self.fifo, GR_SV_SCRIPT=script,
                   RECORDS=self.records, LANG="C", **(env or {}))
        self.child = pexpect.spawn(program, ["-n", self.notify] + args, env=env, cwd=self.dir,
                                   encoding="utf-8", timeout=60)
        self.child.delaybeforesend = None
        self.out = io.StringIO()  # all it printed
        self.child.logfile_read = self.out

    def send(self, text):
        os.write(self.feed, text.encode())

    def expect(self, pattern, what):
        try:
            self.child.expect(pattern)
            return True
        except (pexpect.TIMEOUT, pexpect.EOF):
            check(False, f"{what}: no {pattern!r}; output was:\n{self.child.before}")
            return False

    def calls(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def notified(self):
        """Each run of the notify script: its argument list."""
        if not os.path.exists(self.records):
            return []
        with open(self.records, "rb") as f:
            data = f.read().decode()
        return [run.split("\0")[:-1] for run in data.split("\1")[:-1]]

    def close(self):
        self.child.terminate(force=True)
        os.close(self.feed)
        shutil.rmtree(self.dir, ignore_errors=True)


def refused_options():
    # (arguments, the line before the usage or None, why): each prints the usage on
    # standard error and exits 3; a bad value first says what the option takes.
    cases = [(["-x"], None, "an unknown option"), (["-g"], None, "an option without its value"),
             (["--help"], None, "a long option"),
             (["-t", "0"], "-t 0: the interval in seconds is a whole number from 1 to 1073741823",
              "an interval that divides the hour by 0"),
             (["-t", "-4"], "-t -4: the interval in seconds", "a negative interval"),
             # 99999 in the 16 bits of an instance number would join as -31073.
             (["-p", "99999"], "-p 99999: the provider instance number is a whole number from 0 to 32767",
              "an instance number beyond 16 bits"),
             (["-p", "-1"], "-p -1: the provider instance number", "a negative instance number (0xFFFF: none)"),
             (["-j", "0"], "-j 0: the number of join and failure phases is a whole number from 1",
              "no phases"),
             (["-j", "x"], "-j x: the number of join and failure phases", "phases that are no number"),
             (["-P", "101"], "-P 101: the percentage of N-phase state changes is a whole number from 0 to 100",
              "a percentage above 100"),
             (["-T", "65536"], "-T 65536: the time limit in seconds is a whole number from 0 to 65535",
              "a time limit beyond its 16 bits"),
             (["-s", "7x"], "-s 7x: the seed", "a seed with more after its number")]
    for args, said, why in cases:
        p = subprocess.run([PROGRAM] + args, capture_output=True, text=True, timeout=60)
        check(p.returncode == 3, f"{why}: status {p.returncode}")
        usage = p.stderr
        if said is not None:
            first, _, usage = p.stderr.partition("\n")
            check(first.startswith("grpstatedemo: " + said), f"{why}: the first line {first!r}")
        check(usage.startswith(USAGE) and "-n /usr/sbin/kestiv/samples/grsv/notify -j 1 -f 2\n" in usage,
              f"{why}: usage on standard error: {p.stderr!r}")
        check(p.stdout == "", f"{why}: nothing on standard output: {p.stdout!r}")


def seeds():
    r = Run(["-s", "7"])
    r.expect(r"Random seed is \[7\]\r\n", "a given seed")
    r.close()
    # Without -s and before the set-up, the node number is -1: the seed is minus the time.
    # The library is not asked before the set-up (it would refuse with message 5).
    before = int(time.time())
    r = Run([])
    if r.expect(r"Random seed is \[(-?\d+)\]", "the default seed"):
        seed = int(r.child.match.group(1))
        check(-int(time.time()) - 1 <= seed <= -before + 1, f"the default seed {seed} is minus the time")
    r.expect(r"gr_sv_join returned rc:", "the join after the set-up")
    calls = r.calls()
    check(calls[:1] and calls[0].split()[0] == "gr_sv_setup", f"the first call is the set-up: {calls[:3]}")
    r.close()


def statistics_frequency():
    # -t 5 -f 4: 3600 / 5 / 4 = 180 approved changes between two statistics lines; before
    # the first approval every proposal prints them.
    r = Run(["-t", "5", "-f", "4"])
    r.expect(r"gr_sv_join returned rc:\[GR_SV_OK\]", "join")
    r.send(JOIN_APPROVED.format(state=0))
    r.expect(r"Joining, state is 0", "joined")
    r.expect(r"state changes: submitted/seen\(1-/n-phase\) 0\(1/0\)/0\(0/0\) collided 0\.\r\n"
             r" submit 1-phase state change to 1 on ", "statistics of the first proposal")
    r.send("".join(STATE_APPROVED.format(by="2/9", state=s) for s in range(1, 361)))
    r.expect(r"old state 359, new state 360;", "the 360th change")
    r.expect(r"collided \d+\.\r\n", "statistics after the 360th change")
    shown = re.findall(r"old state (\d+), new state (\d+);", r.out.getvalue())
    r.close()
    check(shown == [("179", "180"), ("359", "360")],
          f"statistics at every 180th change only: {shown}")


def bad_state_and_quoting():
    name = "a b'$(touch pwned)"
    r = Run(["-t", "100", "-g", name, "-p", "4"])
    r.expect(r"gr_sv_join returned rc:\[GR_SV_OK\]", "join")
    r.send(JOIN_APPROVED.format(state=10))
    r.expect(r"Joining, state is 10", "joined at 10")
    r.send(STATE_APPROVED.format(by="1/7", state=11) + STATE_APPROVED.format(by="1/7", state=13))
    r.expect(r"ERROR: bad state!  old state 11, new state 13;", "the skipped state")
    r.expect(r"Notifying\.\.\.\.  ", "the notify run")
    r.send(STATE_APPROVED.format(by="1/7", state=14))
    r.send("nphase proto=1 changed=1 by=2/8 changing=2/8\n")
    r.expect(r"Notifying\.\.\.\.  .*\r\n", "the vote on a join")
    time.sleep(0.5)
    runs = r.notified()
    joins = [c for c in r.calls() if c.startswith("gr_sv_join ")]
    votes = [c for c in r.calls() if c.startswith("gr_sv_vote ")]
    r.close()
    check(len(runs) == 1, f"one notify run: {runs}")
    if runs:
        words = runs[0]
        check(len(words) == 4, f"four arguments, each one word: {words}")
        check(words[0].endswith("/grpstatedemo"), f"the program name first: {words}")
        check(words[1] == f" -n {r.notify} -t 100 -g {name} -p 4", f"the option text: {words}")
        check(f"[{name}]" in words[2] and "state[11]" in words[2], f"the settings hold the name and the state: {words}")
        check(words[3] == 'ERROR "bad state!\n"', f"the message with its keyword: {words}")
    check(not os.path.exists(os.path.join(r.dir, "pwned")), "no file pwned")
    check(joins and f"group={name} " in joins[0] and "instance=4 " in joins[0] and "phases=1 " in joins[0],
          f"the join: {joins}")
    check(votes == ["gr_sv_vote token=0 vote=1 default=0 state=[-] message=[-] rc=0"], f"the vote: {votes}")


def collisions_and_votes():
    # Every proposal N-phase; the first collides at once, the next shows it counted.
    r = Run(["-t", "1", "-P", "100", "-T", "7", "-j", "2"],
            script="gr_sv_change_state_value 16;gr_sv_vote 20")
    r.expect(r"gr_sv_join returned rc:\[GR_SV_OK\]", "join")
    r.send(JOIN_APPROVED.format(state=41))
    r.expect(r"Joining, state is 41", "joined at 41")
    r.expect(r" submit N-phase state change to 42 on ", "the first proposal")
    r.expect(r"state changes: submitted/seen\(1-/n-phase\) 1\(0/2\)/0\(0/0\) collided 1\.", "the collision counted")
    # A protocol other than join, failure and state change: an ERROR and a reject vote,
    # whose refusal is reported too.
    r.send("nphase proto=3 changed=2 by=1/7 changing=1/7\n")
    r.expect(r"Strange error code from reject gr_sv_vote \[GR_SV_VOTE_NOT_EXPECTED\]", "the refused vote")
    r.send("delayed proto=5 rc=16 phases=1 value=i:42\n")
    r.send("delayed proto=3 rc=6 phases=2 tl=5 code=9\n")
    r.expect(r"Voluntary leave proposal: Number phases\[N_PHASE\]  Time limit\[5\]\r\nLeave code: value\[9\]",
             "a delayed error printed")
    r.expect(r"collided 2\.", "the delayed collision counted")
    time.sleep(0.3)
    calls = r.calls()
    runs = r.notified()
    r.close()
    changes = [c for c in calls if c.startswith("gr_sv_change_state_value")]
    check(changes and all(" phases=2 tl=7 len=4 " in c for c in changes), f"N-phase proposals: {changes[:3]}")
    check(any(" int=42 " in c for c in changes), f"the proposal is one above the state: {changes[:3]}")
    check(any("token=0 vote=3 " in c for c in calls), "a reject vote")
    messages = [w[-1] for w in runs]
    check(messages[:3] == ['ERROR "N-Phase Callback called but not for join/failure/state!  Reject!\n"',
                           'Strange error code [GR_SV_VOTE_NOT_EXPECTED] attempting to vote reject!\n"',
                           'ERROR "Delayed Error Callback called\n"'], f"the notify messages: {messages}")


def lost_daemon():
    # The first set-up fails (10 s to the next), the connection is lost later: quit, set
    # up again, rejoin with nothing joined.
    r = Run(["-t", "1"], script="gr_sv_setup 19")
    r.expect(r"Bad news - gr_sv_init\(\) returned rc:\[GR_SV_CONNECT_FAILED\]", "the failed set-up")
    r.expect(r"gr_sv_join returned rc:\[GR_SV_OK\]", "join after the retry")
    r.send(JOIN_APPROVED.format(state=3))
    r.expect(r"Joining, state is 3", "joined")
    r.send("close\n")
    r.expect(r"Bad news, bad return code from dispatch\[GR_SV_NOT_OK\]!  Exiting\.", "the lost daemon")
    r.expect(r"gr_sv_quit returned rc:\[GR_SV_OK\]", "the quit")
    r.expect(r"gr_sv_join returned rc:\[GR_SV_OK\]", "the rejoin")
    r.expect(r"Select timed out, not joined, nothing arrived in \[1\] seconds\.  Try again\.", "not joined again")
    r.send("announce summary=512 list=1/7\n")
    r.expect(r"AffectedProviders\[count\[1\] Members\[1/7 \]\]", "an announcement")
    time.sleep(0.3)
    calls = [c.split()[0] for c in r.calls() if c.startswith("gr_sv_") and "dispatch" not in c]
    runs = r.notified()
    r.close()
    check(calls[:6] == ["gr_sv_setup", "gr_sv_setup", "gr_sv_join", "gr_sv_quit", "gr_sv_setup", "gr_sv_join"],
          f"the calls: {calls}")
    check([w[-1] for w in runs] == ['CRASH " - die a horrible death!\n"'], f"the crash message: {runs}")


def default_notify_script():
    d = tempfile.mkdtemp()
    log = os.path.join(d, "log")
    subprocess.run([NOTIFY, "one word", "", "it's"], env=dict(os.environ, GR_SV_NOTIFY_LOG=log), check=True,
                   timeout=60)
    with open(log) as f:
        lines = f.read().split("\n")
    shutil.rmtree(d)
    check(len(lines) == 5 and re.fullmatch(r"\[[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d\]", lines[0])
          and lines[1:] == ["one word", "", "it's", ""], f"the default notify log: {lines}")


for case in (refused_options, seeds, statistics_frequency, bad_state_and_quoting, collisions_and_votes,
             lost_daemon, default_notify_script):
    case()
if failures:
    sys.exit(f"{len(failures)} failed")
print("grpstatedemo_script_test ok")
