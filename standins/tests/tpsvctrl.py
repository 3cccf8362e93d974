#!/usr/bin/python3
# The tpsvctrl stand-in's "-r" on a harnessed host: it takes only a regular file of
# root's from /var/zt-shared, never through a link, a FIFO or a directory others may
# write, replaces the run directory's list whole (a link there is replaced, not written
# through), leaves no temporary file, and says so when no daemon can be asked.
import os
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testhost"))
import zt_harness  # noqa: E402

zt_harness.require_harness("/var/zt-shared, /var/ha and /var/zt-test")

CTRL = "/usr/sbin/kestiv/bin/tpsvctrl"
SHARED = "/var/zt-shared"
RUN = "/var/ha/run/tpsv"
LOG = "/var/zt-test/tpsvctrl.log"
OLD = b"*InstanceNumber=1\n"
NEW = b"*InstanceNumber=2\n*configId=1\n"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


def fresh():
    shutil.rmtree(SHARED, ignore_errors=True)
    os.makedirs(SHARED, mode=0o755)
    os.chmod(SHARED, 0o755)
    os.makedirs(RUN, exist_ok=True)
    for name in os.listdir(RUN):
        p = os.path.join(RUN, name)
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        else:
            os.unlink(p)
    with open(RUN + "/machines.lst", "wb") as f:
        f.write(OLD)


def put(data=NEW, mode=0o644):
    with open(SHARED + "/machines.lst", "wb") as f:
        f.write(data)
    os.chmod(SHARED + "/machines.lst", mode)


def symlink_list():
    os.symlink("/etc/passwd", SHARED + "/machines.lst")


def fifo_list():
    os.mkfifo(SHARED + "/machines.lst")


def dir_list():
    os.mkdir(SHARED + "/machines.lst")


def open_dir():
    put()
    os.chmod(SHARED, 0o777)


def linked_dir():
    other = "/var/zt-shared.real"
    shutil.rmtree(other, ignore_errors=True)
    os.rename(SHARED, other)
    os.symlink(other, SHARED)
    with open(other + "/machines.lst", "wb") as f:
        f.write(NEW)


def run_list_is_link():
    put()
    with open("/tmp/target", "wb") as f:
        f.write(b"target\n")
    os.unlink(RUN + "/machines.lst")
    os.symlink("/tmp/target", RUN + "/machines.lst")


# (why, set-up, the list taken, the message's words)
CASES = [
    ("a regular file", put, True, "no topology daemon"),
    ("a link", symlink_list, False, "machines.lst"),
    ("a FIFO", fifo_list, False, "not a regular file"),
    ("a directory", dir_list, False, "not a regular file"),
    ("a file others may write", lambda: put(mode=0o664), False, "written by others"),
    ("a directory others may write", open_dir, False, "written by others"),
    ("the directory a link", linked_dir, False, "zt-shared"),
    ("no list", lambda: None, False, "machines.lst"),
    ("the run list a link", run_list_is_link, True, "no topology daemon"),
]

for why, setup, taken, words in CASES:
    fresh()
    setup()
    try:
        p = subprocess.run([CTRL, "-r"], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        check(False, f"{why}: tpsvctrl -r hangs")
        continue
    check(p.returncode == 1, f"{why}: exit {p.returncode}")
    check(words in p.stderr, f"{why}: message {p.stderr!r}")
    st = os.lstat(RUN + "/machines.lst")
    check(stat.S_ISREG(st.st_mode), f"{why}: the run list is no regular file")
    with open(RUN + "/machines.lst", "rb") as f:
        got = f.read()
    check(got == (NEW if taken else OLD), f"{why}: the run list holds {got!r}")
    check(sorted(os.listdir(RUN)) == ["machines.lst"], f"{why}: left {os.listdir(RUN)}")
    if os.path.exists("/tmp/target"):
        with open("/tmp/target", "rb") as f:
            check(f.read() == b"target\n", f"{why}: written through the run list's link")
        os.unlink("/tmp/target")
    if os.path.islink(SHARED):
        os.unlink(SHARED)
        shutil.rmtree("/var/zt-shared.real")

# Anything but -r is refused: the usage, status 2, nothing logged or taken.
fresh()
put()
before = os.path.getsize(LOG) if os.path.exists(LOG) else 0
p = subprocess.run([CTRL, "-x", "y"], capture_output=True, text=True, timeout=60)
check(p.returncode == 2 and p.stderr == "usage: tpsvctrl -r\n", f"tpsvctrl -x y: exit {p.returncode}: {p.stderr}")
check((os.path.getsize(LOG) if os.path.exists(LOG) else 0) == before, "tpsvctrl -x y: logged")
with open(RUN + "/machines.lst", "rb") as f:
    check(f.read() == OLD, "tpsvctrl without -r took the list")

print("tpsvctrl: ok" if not failures else f"tpsvctrl: {len(failures)} failures")
sys.exit(1 if failures else 0)
