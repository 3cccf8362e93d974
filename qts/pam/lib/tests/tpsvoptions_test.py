#!/usr/bin/python3
"""tpsvoptions as an administrator runs it: its command line (a table of cases: what it
prints on standard error, its exit status, the request tpsv_fake.py receives), with no
daemon, and its texts from a catalog under the catalog's locale (a text whose conversion
does not match the built-in one refused) or built in without one. Expected texts are the
command's, written here by hand. Runs in the test-host harness.

    tpsvoptions_test.py TPSVOPTIONS TEST_CATALOG [unittest arguments]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TPSVOPTIONS = CATALOG = None
FAKE = os.environ.get("TOPOAPI_FAKE", "/usr/lib/zt-test/tpsv_fake.py")


class Fake:
    def __init__(self, sock):
        self.proc = subprocess.Popen(["/usr/bin/python3", FAKE, "--socket", sock], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        assert self.answer() == "ready"
        assert self.cmd("segments") == "ok"

    def answer(self):
        return self.proc.stdout.readline().strip()

    def cmd(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.answer()

    def kinds(self, expected):
        """The kinds of the requests since the last call, but the configuration's (131),
        once the expected ones (and the configuration's before them) have come: the
        fake records them in its own time, the command may have ended before."""
        if expected:
            assert self.cmd(f"wait-requests {1 + len(expected)}") == "ok"
        n = int(self.cmd("requests").split()[1])
        lines = [self.answer() for _ in range(n)]
        kinds = [int(w.split("=")[1]) for line in lines for w in line.split() if w.startswith("kind=")]
        return [k for k in kinds if k != 131]

    def close(self):
        self.cmd("quit")
        self.proc.wait(10)


class Tpsvoptions(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tpsvoptions.")
        self.sock = os.path.join(self.dir, "server_socket")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("HB_", "HA_", "LC_", "LANG", "NLSPATH"))}
        self.env.update(HB_SERVER_SOCKET=self.sock, LC_ALL="C")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_it(self, *args, env=None):
        p = subprocess.run([TPSVOPTIONS, *args], capture_output=True, text=True, timeout=30, env=env or self.env)
        self.assertEqual(p.stdout, "")
        return p.returncode, p.stderr

    def test_command_lines(self):
        usage = f"Usage: {TPSVOPTIONS} -s|-d\n"
        cases = [
            # arguments, exit status, standard error, kinds sent, why
            ((), 1, usage, [], "no argument at all"),
            (("-x",), 1, usage, [], "an unknown option"),
            (("-x", "-s"), 1, usage, [], "an unknown option before a good one: nothing sent"),
            (("-s", "-q", "-d"), 1, usage, [], "an unknown option among good ones: nothing sent"),
            (("--help",), 1, usage, [], "the usage once for the five letters that are no option"),
            (("-s", ""), 1, usage, [], "an empty argument"),
            (("-s",), 0, "", [149], "discard"),
            (("-d",), 0, "", [150], "accept"),
            (("-s", "-d"), 0, "", [150], "the last option counts"),
            (("-ds",), 0, "", [149], "options together, the last counts"),
            (("operand",), 0, "", [], "an operand alone sends nothing"),
        ]
        fake = Fake(self.sock)
        try:
            for args, status, err, kinds, why in cases:
                with self.subTest(why, args=args):
                    self.assertEqual(self.run_it(*args), (status, err))
                    self.assertEqual(fake.kinds(kinds), kinds)
        finally:
            fake.close()

    def test_no_daemon(self):
        self.assertEqual(self.run_it("-s"),
                         (1, "2523-700 Cannot discard stale messages: Cannot connect to TPSV daemon\n"))
        self.assertEqual(self.run_it("-d"),
                         (1, "2523-701 Cannot accept stale messages: Cannot connect to TPSV daemon\n"))

    def test_a_catalog_under_its_locale_and_the_built_in_texts_without_one(self):
        # The test catalog for C.UTF-8 only, found through NLSPATH; the installed tpsv.cat
        # is the C locale's, so C.UTF-8 has no other.
        os.makedirs(os.path.join(self.dir, "nls", "C.UTF-8"))
        shutil.copy(CATALOG, os.path.join(self.dir, "nls", "C.UTF-8", "tpsv.cat"))
        translated = dict(self.env, LC_ALL="C.UTF-8", NLSPATH=os.path.join(self.dir, "nls", "%L", "%N"))
        self.assertEqual(self.run_it("-s", env=translated),
                         (1, "2523-700 [test catalog] no discarding: [test catalog] no daemon there\n"))
        self.assertEqual(self.run_it("-d", env=translated),
                         (1, "2523-701 [test catalog] no accepting: [test catalog] no daemon there\n"))
        # Message 11 reads an integer where the built-in one reads a text: refused.
        self.assertEqual(self.run_it(env=translated), (1, f"Usage: {TPSVOPTIONS} -s|-d\n"))
        elsewhere = dict(translated, NLSPATH=os.path.join(self.dir, "none", "%L", "%N"))
        self.assertEqual(self.run_it("-s", env=elsewhere),
                         (1, "2523-700 Cannot discard stale messages: Cannot connect to TPSV daemon\n"))


if __name__ == "__main__":
    TPSVOPTIONS, CATALOG = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
