#!/usr/bin/env python3
"""Two copies of the exerciser on a cluster's nodes, each on a pseudo-terminal of the
switch and started on its node through zt-node: grpexercise1 on one node and
grpexercise2 on another join theSourceGroup (the canned two-phase 'j', every vote
approve), the first votes on the second's join, subscribes to the group and hears of the second's leave.

    samples_exerciser.py PROGRAM NODE1 NODE2 LOGDIR

PROGRAM is the exerciser's path on the nodes; each copy runs as a link of its own name
in the node's /tmp. The copies' whole output goes to LOGDIR/gxNAME; a failed step
names itself and ends with status 1.
"""
import os
import sys

import pexpect

PROMPT = "Please enter a command('h' for help): "
VOTE = "nter a vote value: C [Continue]  A [Approve]  R [Reject]"
APPROVED = "Approved Callback Zero called"
# The link under the copy's name (the program takes its index from it), then the copy.
START = 'mkdir -p /tmp/gx && ln -sfn "$0" "/tmp/gx/$1" && exec "/tmp/gx/$1"'


class Failed(Exception):
    pass


class Copy:
    def __init__(self, program, node, name, logdir):
        self.name = name
        self.log = open(os.path.join(logdir, "gx" + name), "w")
        self.p = pexpect.spawn("zt-node", [str(node), "sh", "-c", START, program, name], timeout=30,
                               encoding="utf-8", codec_errors="replace", echo=False)
        self.p.logfile_read = self.log

    def send(self, *lines):
        for line in lines:
            self.p.sendline(line)

    def expect(self, *texts):
        """Each text in turn, in this order."""
        for t in texts:
            try:
                self.p.expect_exact(t)
            except (pexpect.TIMEOUT, pexpect.EOF) as e:
                raise Failed(f"{self.name}: no [{t}] ({type(e).__name__})") from None

    def expect_all(self, *texts):
        """Every text, in any order (callbacks and the lines around them interleave)."""
        left = list(texts)
        while left:
            try:
                i = self.p.expect_exact(left)
            except (pexpect.TIMEOUT, pexpect.EOF) as e:
                raise Failed(f"{self.name}: none of {left} ({type(e).__name__})") from None
            left.pop(i)

    def approve_until_approved(self, what):
        """Approves each vote asked of it until the protocol's approved notification."""
        while True:
            try:
                i = self.p.expect_exact([VOTE, APPROVED])
            except (pexpect.TIMEOUT, pexpect.EOF) as e:
                raise Failed(f"{self.name}: {what} was not approved ({type(e).__name__})") from None
            if i == 1:
                return
            self.send("A")
            self.expect("You have chosen well, grasshopper.")

    def quit(self):
        self.send("q")
        try:
            self.p.expect(pexpect.EOF, timeout=60)
        except pexpect.TIMEOUT:
            raise Failed(f"{self.name}: 'q' did not end it") from None
        self.p.close()
        if self.p.exitstatus != 0:
            raise Failed(f"{self.name}: 'q' ended with status {self.p.exitstatus}")

    def close(self):
        if self.p.isalive():
            self.p.terminate(force=True)
        self.log.close()


def step(text):
    print(f"exerciser: {text}", file=sys.stderr, flush=True)


def run(program, node1, node2, logdir):
    first = Copy(program, node1, "grpexercise1", logdir)
    second = None
    try:
        first.expect("My program index is 1 and the program name is: <grpexercise1>", PROMPT)
        first.send("i")
        first.expect("gr_sv_init returned rc:[GR_SV_OK]")
        # A two-phase join: the joiner votes on its own join, alone in the group.
        first.send("j")
        first.approve_until_approved("its own join")
        first.expect(">>>> Grabbed my provider id [101/%d]" % node1)
        step(f"grpexercise1 on node {node1} joined theSourceGroup as 101/{node1}")

        second = Copy(program, node2, "grpexercise2", logdir)
        second.expect("My program index is 2 and the program name is: <grpexercise2>", PROMPT)
        second.send("i")
        second.expect("gr_sv_init returned rc:[GR_SV_OK]")
        second.send("j")
        # The member votes on the newcomer's join: approve.
        first.expect("N Phase Callback Zero called", VOTE)
        first.send("A")
        first.expect("You have chosen well, grasshopper.")
        second.approve_until_approved("its join")
        second.expect(">>>> Grabbed my provider id [102/%d]" % node2)
        first.approve_until_approved("grpexercise2's join")
        step(f"grpexercise2 on node {node2} joined as 102/{node2}, voted in by grpexercise1; approved in both")

        # The first subscribes to the group (index 0) for everything (14).
        first.send("s")
        first.expect("Desired index: ")
        first.send("0")
        first.expect("You are subscribing to group [theSourceGroup]!", "Your choice: ")
        first.send("14")
        first.expect("Subscription request accepted.  Token == ")
        step("grpexercise1 subscribed to theSourceGroup")

        # The second leaves in one phase: the subscriber hears who left.
        second.send("l")
        second.expect("Number of phases('1' or 'N'): ")
        second.send("1")
        second.expect("Please enter your voluntary leave code (any integer value).")
        second.send("7")
        second.expect("gr_sv_leave so far returned rc:[GR_SV_OK]")
        # A missing subscription notice fails the run, but only after both copies quit,
        # so that the steps after it still run.
        late = None
        try:
            first.expect("LeavingProviders[")
            step("grpexercise2 left; grpexercise1's subscription showed LeavingProviders[")
        except Failed as e:
            late = e

        second.quit()
        first.quit()
        if late:
            raise late
    finally:
        first.close()
        if second:
            second.close()


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        run(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    except Failed as e:
        print(f"exerciser: FAIL: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
