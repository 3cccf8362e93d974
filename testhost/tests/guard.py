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
import shutil
import subprocess
import sys
import tempfile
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


# What the cases run, by their paths in the checkout, with the harness check they load.
SCRIPTS = ["standins/tests/logs.py", "security/CAS/bin/tests/under_master.sh",
           "testhost/zt_harness.py", "testhost/zt-harness.sh"]


def copy_for_others(top):
    """Copies what the cases run into top, which every user may read: nobody may not
    enter the checkout's parents (a clone in a 0700 home). The test program goes with
    the libraries of the build tree it loads, found first through LD_LIBRARY_PATH.
    Returns the copied program and that directory."""
    for rel in SCRIPTS:
        dest = os.path.join(top, rel)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy2(os.path.join(CHECKOUT, rel), dest)
    libs = os.path.join(top, "lib")
    os.makedirs(libs)
    build = os.path.dirname(os.path.realpath(GTEST))
    while not os.path.exists(os.path.join(build, "CMakeCache.txt")) and build != "/":
        build = os.path.dirname(build)
    ldd = subprocess.run(["ldd", GTEST], capture_output=True, text=True, check=True).stdout
    for line in ldd.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "=>" and os.path.realpath(parts[2]).startswith(build + "/"):
            shutil.copy2(parts[2], os.path.join(libs, parts[0]))
    program = os.path.join(top, os.path.basename(GTEST))
    shutil.copy2(GTEST, program)
    for root, dirs, files in os.walk(top):
        for n in dirs + files:
            os.chmod(os.path.join(root, n), 0o755)
    os.chmod(top, 0o755)
    return program, libs


class OutsideTheHarness(unittest.TestCase):
    def test_hosted_tests_refuse_before_they_write(self):
        top = tempfile.mkdtemp(prefix="zt-guard-")
        self.addCleanup(shutil.rmtree, top)
        program, libs = copy_for_others(top)
        cases = [  # why, argv, the paths it writes first
            ("a hosted gtest program: the daemon's node list", [program],
             ["/var/zt-shared", "/var/zt-shared/machines.lst"]),
            ("a hosted Python test: an error log", ["/usr/bin/python3", os.path.join(top, SCRIPTS[0])],
             ["/var/adm", "/var/adm/errview.log"]),
            ("a hosted shell test: the security daemon's directories",
             [os.path.join(top, SCRIPTS[1])],
             ["/var/zt", "/var/zt/IW/soc", "/var/zt/cfg/authd.cfg", "/dev/SVC"]),
        ]
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZT_")}
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env["LD_LIBRARY_PATH"] = libs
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
