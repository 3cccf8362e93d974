#!/usr/bin/env python3
"""grpexercise over a pseudo-terminal, linked against the scripted libgr_sv: every client
call lands in a log, every notification is a line written to the FIFO the program
selects on. Expected texts and values are worked out from the exerciser's definition
(instance numbers, vote rows, prompts), not taken from a run.

    grpexercise_script_test.py PROGRAM [unittest arguments]
"""
import os
import shutil
import sys
import tempfile
import unittest

import pexpect

PROGRAM = None
FALLBACK = r"message=[len=13 int=1819043144 text=Hello\x20World\x0a\x00]"


def logged(data):
    """Bytes as the double's log shows them: printable ones as they are, others escaped."""
    return "".join(chr(b) if 32 < b < 127 and b != 92 else f"\\x{b:02x}" for b in data)


def stamped(index, name, body):
    """A value the copy sends, as the double logs it: the index, the name, the body."""
    data = index.to_bytes(4, "little") + name.encode() + body.encode()
    return f"len={len(data)} int={index} text={logged(data)}"


class Copy:
    """One exerciser started under a name, with its log and notification FIFO."""

    def __init__(self, name="grpexercise3", args=(), script=""):
        self.dir = tempfile.mkdtemp(prefix="gx-")
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(PROGRAM, path)
        self.log = os.path.join(self.dir, "calls.log")
        self.fifo = os.path.join(self.dir, "notices")
        os.mkfifo(self.fifo)
        env = dict(os.environ, GR_SV_SCRIPT_LOG=self.log, GR_SV_SCRIPT_INPUT=self.fifo, GR_SV_SCRIPT=script)
        env.pop("GR_SV_DEACTIVATE_ON_FAILURE", None)
        self.p = pexpect.spawn(path, list(args), env=env, cwd=self.dir, timeout=60, encoding="utf-8",
                               codec_errors="replace", echo=False)
        self.path = path

    def close(self):
        if self.p.isalive():
            self.p.terminate(force=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def send(self, *lines):
        for line in lines:
            self.p.sendline(line)

    def expect(self, *texts):
        for t in texts:
            self.p.expect_exact(t)

    def notify(self, line):
        fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        os.write(fd, (line + "\n").encode())
        os.close(fd)

    def calls(self, prefix=""):
        try:
            with open(self.log) as f:
                return [l.rstrip("\n") for l in f if l.startswith(prefix)]
        except FileNotFoundError:
            return []

    def init(self):
        self.send("i")
        self.expect("gr_sv_init returned rc:[GR_SV_OK]")

    def join(self, key, token, instance, node=1):
        """A canned join and its approval, so that the slot counts as joined."""
        self.send(key)
        self.expect("gr_sv_join so far returned rc:[GR_SV_OK]")
        self.notify(f"approved token={token} proto=1 phases=2 phase=1 by={instance}/{node} changed=1 "
                    f"current={instance}/{node} changing={instance}/{node}")
        self.expect("Approved Callback")

    def finish(self):
        """End of input at the prompt: the exit status."""
        self.p.sendeof()
        self.p.expect(pexpect.EOF)
        self.p.close()
        return self.p.exitstatus


class Case(unittest.TestCase):
    def copy(self, *args, **kw):
        c = Copy(*args, **kw)
        self.addCleanup(c.close)
        return c


class NamesAndOptions(Case):
    def test_index_and_name_from_the_invocation_name(self):
        rows = [  # (name started under, index, program name)
            ("grpexercise3", 3, "<grpexercise3>"),
            ("grpexercise_r12", 12, "<grpexercise_r12>"),
            ("grpexercise_rx", 0, "<grpexercise_rx>"),  # no number after the match
            ("grpexercise", 0, "<grpexercise0>"),  # empty suffix reads as "0"
            ("opt/bin/grpexercise7", 7, "<grpexercise7>"),  # the match may stand anywhere
        ]
        for name, index, prog in rows:
            with self.subTest(name=name):
                c = self.copy(name)
                c.expect(f"My program index is {index} and the program name is: {prog}\r\n")
                c.expect("Please enter a command('h' for help): ")
                self.assertEqual(c.finish(), 0)  # the end of input quits as 'q'
                self.assertEqual(c.calls("gr_sv_quit"), ["gr_sv_quit rc=0"])

    def test_refused_names_and_flags(self):
        rows = [  # (name, arguments, message, exit status)
            ("foo", [], "I do not understand being called by the name[{path}], exiting!", 1),
            ("grpexercise3", ["-x"], "Invalid flag [-x] given.\r\nValid flags: '-v' <verbose mode> '-i' <specify init parameters>", 3),
            ("grpexercise3", ["-v", "-i", "-vi"], "Invalid flag [-vi] given.", 3),
        ]
        for name, args, message, status in rows:
            with self.subTest(name=name, args=args):
                c = self.copy(name, args)
                c.expect(message.format(path=c.path))
                c.p.expect(pexpect.EOF)
                c.p.close()
                self.assertEqual(c.p.exitstatus, status)
                self.assertEqual(c.calls(), [])

    def test_failures_end_with_status_one(self):
        rows = [  # (script, keys, what it prints, status)
            ("gr_sv_join 1", ["i", "j"], "gr_sv_join so far returned rc:[GR_SV_NOT_OK]", 1),
            ("", ["i", "@close"], "Bad news, bad return code from dispatch[GR_SV_NOT_OK]!  Exiting.", 1),
            ("gr_sv_get_adapter_info_by_addr 1", ["c", "10.0.0.1"],
             " adapter info not enabled yet. quit and recall gr_sv_init().", 1),
            ("", ["q"], "", 0),
        ]
        for script, keys, text, status in rows:
            with self.subTest(keys=keys):
                c = self.copy(script=script)
                c.expect("Please enter a command")
                for k in keys:
                    if k.startswith("@"):
                        c.notify(k[1:])
                    elif k == "i":
                        c.init()  # the FIFO is open once the set-up answered
                    else:
                        c.send(k)
                c.expect(text)
                c.p.expect(pexpect.EOF)
                c.p.close()
                self.assertEqual(c.p.exitstatus, status)

    def test_lookup_by_id_carries_on_after_not_ok(self):
        c = self.copy(script="gr_sv_get_adapter_info_by_id 1;gr_sv_get_ipaddr_by_id 1")
        for key in ("k", "r"):
            c.send(key, "4", "2", "7")
            c.expect("input node number:2, ", "input instance number:7, ",
                     "return code: GR_SV_NOT_OK, check your input.", "returned rc:[GR_SV_OK]")
        self.assertEqual(c.finish(), 0)
        self.assertEqual(c.calls("gr_sv_get_adapter_info_by_id"),
                         ["gr_sv_get_adapter_info_by_id token=4 member=7/2 rc=1"])


class JoinsAndVotes(Case):
    def test_repeated_join_takes_a_new_instance_number(self):
        c = self.copy("grpexercise3")
        c.init()
        c.send("j")
        c.expect("gr_sv_join so far returned rc:[GR_SV_OK]")
        c.send("j")
        c.expect("gr_sv_join so far returned rc:[GR_SV_OK]")
        joins = c.calls("gr_sv_join")
        self.assertEqual(len(joins), 2)
        for line, instance in zip(joins, (103, 106)):
            self.assertIn(f"instance={instance} name=SourceJoin group=theSourceGroup source= ver=1 cver=1 "
                          f"batch=3 phases=2 rphases=2 vote=3 merge=3 tl=60 rtl=30", line)

    def test_out_of_phase_notification_is_rejected(self):
        rows = [  # (key, slot word, wording of the refusal)
            ("j", "Zero", "Phase number not properly incremented, was 1, is now 2.\r\n"),
            ("m", "Three", "Phase number not properly incremented, was 1, is now 2, REJECT!.\r\n"),
        ]
        for key, word, refusal in rows:
            with self.subTest(key=key):
                c = self.copy("grpexercise3")
                c.init()
                c.send(key)
                c.expect("gr_sv_join so far returned rc:[GR_SV_OK]")
                c.notify("nphase token=0 proto=5 phases=2 phase=2 by=303/1 changed=4 current=303/1 prop=s:x")
                c.expect(f"N Phase Callback {word} called", refusal)
                c.p.expect_exact("Please enter a command")
                self.assertEqual(c.calls("gr_sv_vote"), [f"gr_sv_vote token=0 vote=3 default=0 state=[-] {FALLBACK} rc=0"])
                self.assertEqual(c.finish(), 0)

    def test_each_phase_votes_its_row(self):
        name = "<grpexercise3>"
        rows = [  # (phase, key typed, vote, default vote, state value, provider message)
            (1, "C", 2, 0, "len=0 text=", stamped(3, name, "The first phase of eight: a message of some words")),
            (2, "C", 2, 1, stamped(3, name, "22223333"), None),
            (3, "A", 1, 3, stamped(3, name, "h" * 8 + "p" * 12 + "L" * 60 + "x" * 40), "len=0 text="),
        ]
        c = self.copy("grpexercise3")
        c.init()
        c.send("j")
        c.expect("gr_sv_join so far returned rc:[GR_SV_OK]")
        for phase, key, vote, default, state, message in rows:
            c.notify(f"nphase token=0 proto=5 phases=2 phase={phase} by=103/1 changed=4 current=103/1 prop=s:v")
            c.expect("nter a vote value: C [Continue]  A [Approve]  R [Reject]")
            c.send(key)
            c.expect("You have chosen well, grasshopper.")
            c.p.expect_exact("Please enter a command")
            last = c.calls("gr_sv_vote")[-1]
            self.assertTrue(last.startswith(f"gr_sv_vote token=0 vote={vote} default={default} state=[{state}]"),
                            (phase, last))
            if message is not None:
                self.assertIn(f"message=[{message}]", last)
        self.assertEqual(len(c.calls("gr_sv_vote")), 3)

    def test_nested_proposals_still_end_in_a_vote(self):
        c = self.copy("grpexercise3")
        c.init()
        c.join("j", 0, 103)
        c.notify("nphase token=0 proto=5 phases=2 phase=1 by=103/1 changed=4 current=103/1 prop=s:v")
        c.expect("nter a vote value")
        c.send("T")
        c.expect("We're in a bad mood aren't we?  Hehehe.", "Number of phases('1' or 'N'): ")
        c.send("1", "nested")
        c.expect("Your nested gr_sv_change_state_value proposal has been submitted, rc = GR_SV_OK",
                 "nter a vote value")
        c.send("p")
        c.expect("Number of phases('1' or 'N'): ")
        c.send("n", "9", "again")
        c.expect("Your nested gr_sv_send_message proposal has been submitted, rc = GR_SV_OK", "nter a vote value")
        c.send("x")
        c.expect("I do not understand your given vote value - x - try again and please", "enter a vote value")
        c.send("A")
        c.expect("be approved here and now!")
        c.p.expect_exact("Please enter a command")
        self.assertEqual(c.calls("gr_sv_change_state_value"),
                         [f"gr_sv_change_state_value token=0 phases=1 tl=0 {stamped(3, '<grpexercise3>', 'nested')} rc=0"])
        self.assertEqual(c.calls("gr_sv_send_message"),
                         [f"gr_sv_send_message token=0 phases=2 tl=9 {stamped(3, '<grpexercise3>', 'again')} rc=0"])
        self.assertEqual(len(c.calls("gr_sv_vote token=0 vote=1 ")), 1)

    def test_vote_at_end_of_input_rejects(self):
        c = self.copy("grpexercise3")
        c.init()
        c.send("j")
        c.expect("gr_sv_join so far returned rc:[GR_SV_OK]")
        c.notify("nphase token=0 proto=5 phases=2 phase=1 by=103/1 changed=4 current=103/1 prop=s:v")
        c.expect("nter a vote value")
        self.assertEqual(c.finish(), 0)
        self.assertEqual(c.calls("gr_sv_vote"), [f"gr_sv_vote token=0 vote=3 default=0 state=[-] {FALLBACK} rc=0"])

    def test_responsiveness_check_quiet_and_verbose(self):
        rows = [  # (arguments, what the check prints)
            ([], "Rcb"),
            (["-v"], "Automatic responsiveness response being made.  I'm fine.\r\n"),
        ]
        for args, printed in rows:
            with self.subTest(args=args):
                c = self.copy(args=args)
                c.init()
                c.notify("responsiveness type=1 interval=3600 limit=10")
                c.expect(printed)
                c.send("z")
                c.expect("GR_SV_DEACTIVATE_ON_FAILURE=1")
                if not args:
                    # Nothing between: no rc line, no prompt after the answered check.
                    self.assertEqual(c.p.before, "")
                self.assertEqual(c.calls("responsiveness"), ["responsiveness answer=1"])


    def test_interactive_setup_and_manual_answers(self):
        c = self.copy("grpexercise3", ["-i"])
        c.send("i")
        c.expect("Enter: 0 (NO SIGNAL) other number (NO SIGNAL | WITH ADAPTER INFO) : ")
        c.send("0")
        c.expect("Using GR_SV_NO_SOCKET_SIGNAL!  Good idea.", "Keep it (0 [no] 1 [yes])? ")
        c.send("0", "/x/deact")
        c.expect(" 1 [Ping]  2 [Counter]  3 [None]: ")
        c.send("1", "60", "5")
        c.expect("Interval[60 seconds] Response time limit[5 seconds]", "(default is auto): ")
        c.send("m")
        c.expect("Manual responsiveness responses!", "gr_sv_init returned rc:[GR_SV_OK]")
        self.assertEqual(c.calls("gr_sv_setup"),
                         ["gr_sv_setup version=10 argc=7 socket=0 resp=1/60/5 script=/x/deact rc=0"])
        for typed, reply, answer in (("0", "Sneaky, sneaky.  Playing dead, are we?", 0),
                                     ("1", "Very good, boss.  We are still alive.", 1)):
            c.notify("responsiveness type=1 interval=60 limit=5")
            c.expect("Manual responsiveness mode!!!  You have [5] seconds to respond!\a\a\a")
            c.send(typed)
            c.expect(reply)
            c.send("z")  # its answer is out once the next command runs
            c.expect("GR_SV_DEACTIVATE_ON_FAILURE=")
            self.assertEqual(c.calls("responsiveness")[-1], f"responsiveness answer={answer}")


class Dialogues(Case):
    def test_group_choice_gives_up_after_five_wrong_indexes(self):
        c = self.copy("grpexercise3")
        c.init()
        c.join("j", 0, 103)
        c.join("1", 1, 203)
        c.send("t")
        c.expect("There are [2] groups to choose from", "  Index[0]: Group name[theSourceGroup]",
                 "  Index[1]: Group name[OnePhaseJoin]")
        answers = [
            ("5", "I'm sorry, there is no valid group at index [5]!  Try again!"),
            ("9", "I'm sorry, there is no valid group at index [9]!  Concentrate!"),
            ("10", "Look, [10] is NOT a valid index.  Read the instructions..."),
            ("-3", "such as [-3]!!  Please try one more time."),
            ("2", "I am very sorry.  5 chances to pick 2 valid index number.  Buut"),
        ]
        for typed, reply in answers:
            c.expect("Your choice, please?")
            c.send(typed)
            c.expect(reply)
        c.expect("Please enter a command")
        self.assertNotIn("returned rc", c.p.before)
        self.assertEqual(c.calls("gr_sv_change_state_value"), [])
        self.assertEqual(c.finish(), 0)

    def test_one_phase_expel_takes_phase_one_only(self):
        c = self.copy("grpexercise3")
        c.init()
        c.join("j", 0, 103)
        c.send("e")
        c.expect("you are going to use that one!", "Number of phases('1' or 'N'): ")
        c.send("1", "0")
        c.expect("An expel protocol with no one (count==0) to expel is kind of useless!")
        c.send("2", "103/1", "7/2")
        c.expect(" must be 0 (zero) or 1 (one).")
        c.send("2")
        c.expect("Invalid value [2] given for 1-phase expel.  Must be 0 or 1.")
        c.send("-1")
        c.expect("Invalid value [-1] given!  Must be greater than or equal to zero!")
        c.send("1", "1", "off now")
        c.expect(" Deactivation script flag: off now", "victims [103/1 7/2 ]", "gr_sv_expel so far returned rc:[GR_SV_OK]")
        self.assertEqual(c.calls("gr_sv_expel"),
                         ["gr_sv_expel token=0 phases=1 tl=0 list=103/1,7/2 dphase=1 flag=off now rc=0"])

    def test_dialogue_at_end_of_input_gives_up(self):
        c = self.copy("grpexercise3")
        c.init()
        c.join("j", 0, 103)
        c.send("l")
        c.expect("Number of phases('1' or 'N'): ")
        self.assertEqual(c.finish(), 0)
        self.assertNotIn("returned rc", c.p.before)
        self.assertEqual(c.calls("gr_sv_leave"), [])
        self.assertEqual(c.calls("gr_sv_quit"), ["gr_sv_quit rc=0"])

    def test_long_line_is_cut_and_its_rest_dropped(self):
        # The rest of a line past the text buffer must not reach the command loop, where
        # its letters would be commands ('a' a join, 'q' the end).
        c = self.copy("grpexercise3")
        c.init()
        c.join("j", 0, 103)
        c.send("t", "1", "s" * 2486 + "aq" * 200)
        c.expect("Your given state value is 2503 bytes long, I'm truncating it to 256 bytes.",
                 "gr_sv_change_state_value so far returned rc:[GR_SV_OK]")
        c.send("h")
        c.expect("Write instructions returned rc:[GR_SV_OK]")
        changes = c.calls("gr_sv_change_state_value")
        self.assertEqual(len(changes), 1)
        self.assertIn("len=256 int=3 ", changes[0])
        self.assertEqual(len(c.calls("gr_sv_join")), 1)
        self.assertEqual(c.finish(), 0)

    def test_thirteenth_adapter_subscription_is_kept_outside_the_adapter_tokens(self):
        c = self.copy("grpexercise3")
        c.init()
        for n in range(13):
            c.send("s")
            c.expect("Desired index: ")
            c.send("21")
            c.expect("You are subscribing to group [allAdapterMembership]!", "Your choice: ")
            c.send("14")
            c.expect(f"Subscription request accepted.  Token == {n}")
        c.expect("All 12 adapter-group tokens are taken; token [12] is not kept as an adapter group.")
        c.send("s", "999")
        c.expect("Current subscriptions:", "   12   allAdapterMembership     GR_SV_SUBSCRIBE_ALL_MEMBERSHIP",
                 "Desired index: ")
        # Only the twelve in the adapter tokens are adapter groups to the printers.
        c.send("0")
        c.expect("Your choice: ")
        c.send("1")
        c.expect("Subscription request accepted.  Token == 13")
        c.notify("subscription token=12 type=4 changing=1/2 reasons=1")
        c.expect("Subscription Callback AllAdapter Membership for group [allAdapterMembership] called",
                 "It's not adapter group token.")
        c.notify("subscription token=11 type=4 changing=1/2 reasons=1")
        c.expect("Subscription Callback AllAdapter Membership for group [allAdapterMembership] called",
                 "gs_reason_flags[0]:GR_SV_ADAPTER_DEAD")
        self.assertEqual(len(c.calls("gr_sv_subscribe token=")), 14)

    def test_adapter_groups_by_index_and_by_name(self):
        rows = [  # (answers to the menu, group, callback label, an adapter group)
            (["20"], "dpnRawMembership", "DPNRAW Membership", True),
            (["99", "dpnRawMembership"], "dpnRawMembership", "Pick", False),  # by name: not this one
            (["99", "enMembership"], "enMembership", "Pick", True),
            (["10"], "HostMembership", "Host Membership", False),
        ]
        for answers, group, label, adapter in rows:
            with self.subTest(answers=answers):
                c = self.copy("grpexercise3")
                c.init()
                c.send("s")
                c.expect("Desired index: ")
                c.send(*answers)
                c.expect(f"You are subscribing to group [{group}]!", "Your choice: ")
                c.send("6")
                c.expect("Subscription request accepted.  Token == 0")
                self.assertEqual(c.calls("gr_sv_subscribe"), [f"gr_sv_subscribe token=0 group={group} ctrl=6 rc=0"])
                c.notify("subscription token=0 type=4 changing=1/2 reasons=2")
                c.expect(f"Subscription Callback {label} for group [{group}] called", "LeavingProviders[")
                c.expect(" gs_reason_flags[0]:GR_SV_ADAPTER_REMOVED" if adapter else "It's not adapter group token.")


if __name__ == "__main__":
    PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main()
