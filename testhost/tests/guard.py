#!/usr/bin/env python3
"""Hosted tests started by hand on this machine, outside the harness (ZT_TESTHOST unset):
a test program of C++ (the guard linked into every hosted one), a Python and a shell
test, each of which would first write a system path. Each must end at once with 77 and
the harness's message, print nothing else, and leave the paths it would write as they
were. They run as nobody where this test runs as root, so that even a guard gone missing
could not write the machine (its status and message would fail the case).

    guard.py CHECKOUT GTEST_PROGRAM
"""
import os
import pwd
import subprocess
import sys
import unittest

CHECKOUT = GTEST = None
MESSAGE = "refusing to run outside the test-host harness: this test writes "


def state(path):
    """What a write would change of path: its type, size, inode and times, or None."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    return (st.st_mode, st.st_size, st.st_ino, st.st_mtime_ns, st.st_ctime_ns)


class OutsideTheHarness(unittest.TestCase):
    def test_hosted_tests_refuse_before_they_write(self):
        cases = [  # why, argv, the paths it writes first
            ("a hosted gtest program: the daemon's node list", [GTEST],
             ["/var/zt-shared", "/var/zt-shared/machines.lst"]),
            ("a hosted Python test: an error log", ["/usr/bin/python3", os.path.join(CHECKOUT, "standins/tests/logs.py")],
             ["/var/adm", "/var/adm/errview.log"]),
            ("a hosted shell test: the security daemon's directories",
             [os.path.join(CHECKOUT, "security/CAS/bin/tests/under_master.sh")],
             ["/var/zt", "/var/zt/IW/soc", "/var/zt/cfg/authd.cfg", "/dev/SVC"]),
        ]
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZT_")}
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        self.assertNotIn("ZT_TESTHOST", env)
        drop = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            drop = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", "--"]
        for why, argv, paths in cases:
            with self.subTest(why):
                before = {p: state(p) for p in paths}
                run = subprocess.run(drop + argv, env=env, cwd="/", capture_output=True, text=True, timeout=60)
                self.assertEqual(77, run.returncode, run.stdout + run.stderr)
                self.assertTrue(run.stderr.startswith(MESSAGE), run.stderr)
                self.assertIn("testhost/zt-testhost", run.stderr)
                self.assertEqual("", run.stdout)
                self.assertEqual(before, {path: state(path) for path in paths})


if __name__ == "__main__":
    CHECKOUT, GTEST = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
