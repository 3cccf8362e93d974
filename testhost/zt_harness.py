"""The harness check of the hosted Python tests: one that writes the system's own
paths stops at once when it is started outside the test-host harness."""
import os
import sys


def in_harness():
    """True inside zt-testhost or a node of zt-cluster."""
    return os.environ.get("ZT_TESTHOST") == "1"


def require_harness(what="the system's own paths (/etc, /var, /usr)"):
    """Exits with 77 and a message unless the harness runs this program."""
    if in_harness():
        return
    sys.stderr.write(f"refusing to run outside the test-host harness: this test writes {what}.\n"
                     "Run it through ctest, or as testhost/zt-testhost --stage BUILD/stage -- COMMAND.\n")
    sys.exit(77)


def time_bounds():
    """False where the build's tests assert no time (the sanitizers' build): a check of a
    duration then only reports it."""
    return os.environ.get("ZT_TIME_BOUNDS") != "off"


def bound_held(holds, what):
    """The check of a time bound (what: the figure and its bound): whether it holds; where
    the build's tests assert no time, True, with what and whether it held printed as a
    report."""
    if time_bounds():
        return bool(holds)
    sys.stderr.write(f"time bound not asserted (ZT_TIME_BOUNDS=off): {what}: {'held' if holds else 'NOT held'}\n")
    sys.stderr.flush()
    return True
