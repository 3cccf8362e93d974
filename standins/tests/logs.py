#!/usr/bin/python3
# The log stand-ins (errview, fdsyslogfind, fdlogscan) on small fixtures, on a harnessed
# host. Their output is read back here by the rules the incident report uses (the
# scanning functions below), so a line it depends on that moves or changes fails here.
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testhost"))
import zt_harness  # noqa: E402

zt_harness.require_harness("/var/adm, /var/log and /etc")

ERRVIEW = "/usr/bin/errview"
SYSLOGFIND = "/usr/sbin/kestiv/bin/fdsyslogfind"
LOGSCAN = "/usr/sbin/kestiv/bin/fdlogscan"
DIGITS = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


def run(*argv):
    p = subprocess.run(argv, capture_output=True, text=True, env={"LC_ALL": "C"})
    return p.returncode, p.stdout, p.stderr


def fid(n, header="8", entry="22...."):
    """A well-formed 42-character identifier, told apart by n."""
    return f"{header}{entry}{DIGITS[n]}cgav.U2u/8.../{'.' * 19}."


# --- the reader's side --------------------------------------------------------------

def scan_errview(lines, want):
    """(sequence number, associated id or None) of the entry whose ERROR ID is want."""
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.split(":", 1)[0] != "Sequence Number" or ":" not in line:
            continue
        seq = line.split(":", 1)[1].strip()
        while i < len(lines) and not lines[i].startswith(("ERROR ID", "LABEL:")):
            i += 1
        if i >= len(lines) or lines[i].startswith("LABEL:"):
            continue
        i += 1
        if i >= len(lines) or not lines[i].startswith(want):
            continue
        while i < len(lines) and not lines[i].startswith(("REFERENCE CODE", "LABEL:")):
            i += 1
        assoc = None
        if i + 1 < len(lines) and lines[i].startswith("REFERENCE CODE"):
            ref = lines[i + 1]
            if not ref.startswith(" " * 42):
                assoc = ref[:42]
        return seq, assoc
    return None, None


def read_logscan(lines):
    """(time stamp, resource, associated id, description) as the brief report takes them."""
    assoc = None
    for line in lines:
        if line[:15] == "\tReference ID: ":
            tail = line.rsplit(" ", 1)[1]
            assoc = tail[:42] or None
    first = lines[0]
    resource = None
    pieces = first.split(" ", 4)
    if len(pieces) == 5 and "[" in pieces[4]:
        resource = pieces[4].split("[", 1)[0][:31]
    return first[:15], resource, assoc, lines[6] if len(lines) > 6 else None


# --- errview ------------------------------------------------------------------------

def test_errview():
    t0 = int(time.mktime((2024, 3, 7, 10, 15, 20, 0, 0, -1)))
    stamp = lambda t: time.strftime("%m%d%H%M%y", time.localtime(t))
    a, b, c, d, e = (fid(n, ".", "Ax....") for n in range(5))
    blank = ""
    entries = [
        # seq, time, template, label, resource, error id, reference id, description
        ("2", t0 + 30, "1a2b", "FD_LABEL_C", "res_c", c, blank, "entry without a reference"),
        ("1", t0, "1a2b", "FD_LABEL_A", "res_a", a, b, "first\tentry"),
        ("3", t0, "ff", "FD_OTHER", "res_d", d, a, "other template"),
        ("4", t0 + 600, "1a2b", "FD_LATE", "res_e", e, a, "too late"),
    ]
    with open("/var/adm/errview.log", "w") as f:
        f.write("# a comment, then an entry per line\n\n")
        for entry in entries:
            f.write("\t".join(str(x) for x in entry) + "\n")
        f.write("not an entry\n")

    rc, out, err = run(ERRVIEW, "-a", "-j", "1a2b", "-s", stamp(t0), "-e", stamp(t0 + 120))
    check(rc == 0, f"errview listing ended {rc}: {err}")
    check("errview.log:7" in err, f"malformed line not named: {err!r}")
    lines = out.splitlines()
    for want, seq, assoc, why in [
            (a, "1", b, "entry with a reference"),
            (c, "2", None, "42 blanks: no reference, and none taken from a later entry"),
            (d, None, None, "other template left out"),
            (e, None, None, "entry after the end minute left out")]:
        got = scan_errview(lines, want)
        check(got == (seq, assoc), f"errview scan for {why}: {got}")

    for args, rc_want, texts, why in [
            (["-l", "1", "-a"], 0, ["LABEL:          FD_LABEL_A", "Sequence Number: 1",
                                    "first\tentry", a, b], "one entry in full"),
            (["-l", "2"], 0, ["res_c", "entry without a reference"], "one entry in brief"),
            (["-l", "9"], 1, [], "no such entry"),
            (["-s", "1301101024"], 2, [], "month 13"),
            (["-e", "03071015"], 2, [], "short time"),
            (["-j", "xyz"], 2, [], "template id not hexadecimal"),
            (["-l", "1", "-j", "1a2b"], 2, [], "-l with a filter"),
            (["-q"], 2, [], "unknown option")]:
        rc, out, err = run(ERRVIEW, *args)
        check(rc == rc_want, f"errview {why}: ended {rc}, not {rc_want}: {err}")
        for text in texts:
            check(text in out, f"errview {why}: {text!r} missing from {out!r}")
    rc, out, _ = run(ERRVIEW, "-l", "2", "-a")
    check(scan_errview(out.splitlines(), c) == ("2", None), "errview -l -a scan")


# --- fdsyslogfind ---------------------------------------------------------------------

CONFIG = r"""# a comment
$FileOwner root
module(load="imuxsock")
*.*;auth,authpriv.none		-/var/log/syslog
auth,authpriv.*			/var/log/auth.log
daemon.err;daemon.!crit		/var/log/daemon-err.log
daemon.=debug			/var/log/daemon-debug.log
local3.*  /var/log/l3.log;RSYSLOG_TraditionalFileFormat
mail.info	\
	/var/log/mail.log
*.emerg				:omusrmsg:*
nosuch.info			/var/log/never.log
kern.*				stop
kern.*				/var/log/after-stop.log
$IncludeConfig /tmp/conf.d/*.conf
"""
FACILITY = {"kern": 0, "mail": 2, "daemon": 3, "auth": 4, "authpriv": 10, "local3": 19,
            "local5": 21}
PRIORITY = {"emerg": 0, "crit": 2, "err": 3, "notice": 5, "info": 6, "debug": 7}


def selector(facility, priority):
    return DIGITS[FACILITY[facility] + 1] + DIGITS[PRIORITY[priority] + 1] + "...."


def test_syslogfind():
    os.makedirs("/tmp/conf.d", exist_ok=True)
    with open("/tmp/syslog-fixture.conf", "w") as f:
        f.write(CONFIG)
    with open("/tmp/conf.d/50-local.conf", "w") as f:
        f.write("local5.notice;local5.!err  /var/log/l5.log\n")
    syslog = "/var/log/syslog"
    for fac, pri, files, why in [
            ("daemon", "err", [syslog, "/var/log/daemon-err.log"], "a priority and above"),
            ("daemon", "crit", [syslog], "cleared by '!crit'"),
            ("daemon", "debug", [syslog, "/var/log/daemon-debug.log"], "exactly one priority"),
            ("daemon", "info", [syslog], "only the catch-all"),
            ("auth", "info", ["/var/log/auth.log"], "'none' takes it out of the catch-all"),
            ("authpriv", "debug", ["/var/log/auth.log"], "facility list"),
            ("local3", "info", [syslog, "/var/log/l3.log"], "template suffix cut"),
            ("mail", "info", [syslog, "/var/log/mail.log"], "continued line"),
            ("mail", "debug", [syslog], "below the line's priority"),
            ("kern", "emerg", [syslog], "'stop' ends the search"),
            ("local5", "notice", [syslog, "/var/log/l5.log"], "included file"),
            ("local5", "err", [syslog], "cleared in the included file")]:
        rc, out, err = run(SYSLOGFIND, selector(fac, pri), "/tmp/syslog-fixture.conf")
        lines = out.splitlines()
        check(rc == 0 and [l.split("\t", 1)[1] for l in lines] == files,
              f"fdsyslogfind {fac}.{pri} ({why}): {rc} {lines} {err}")
        check(bool(lines) and lines[0].split("\t", 1)[0] == f"{fac}.{pri}",
              f"fdsyslogfind {fac}.{pri}: first field {lines[:1]}")
    check("nosuch" in run(SYSLOGFIND, "22....", "/tmp/syslog-fixture.conf")[2],
          "unknown facility not reported")

    for field, rc_want, why in [("22...x", 2, "tail not '....'"), ("......", 2, "no facility"),
                                ("Z2....", 2, "facility code past local7"),
                                ("2A....", 2, "priority past debug"), ("22...", 2, "short")]:
        rc, out, _ = run(SYSLOGFIND, field, "/tmp/syslog-fixture.conf")
        check(rc == rc_want and out == "", f"fdsyslogfind {field!r} ({why}): {rc} {out!r}")

    # The traditional name falls back to this daemon's own file only when it is absent.
    with open("/etc/rsyslog.conf", "w") as f:
        f.write("daemon.*\t/var/log/from-rsyslog.log\n")
    for present, want in [(False, "/var/log/from-rsyslog.log"), (True, "/var/log/from-syslog.log")]:
        if present:
            with open("/etc/syslog.conf", "w") as f:
                f.write("daemon.*\t/var/log/from-syslog.log\n")
        rc, out, _ = run(SYSLOGFIND, "22....", "/etc/syslog.conf")
        check(rc == 0 and out == f"daemon.err\t{want}\n", f"fdsyslogfind /etc/syslog.conf: {out!r}")
    rc, out, _ = run(SYSLOGFIND, selector("mail", "info"), "/etc/syslog.conf")
    check(rc == 1 and out == "", f"fdsyslogfind with no file for it: {rc} {out!r}")
    rc, _, _ = run(SYSLOGFIND, "22....", "/tmp/no-such.conf")
    check(rc == 2, f"fdsyslogfind missing configuration: {rc}")


# --- fdlogscan ----------------------------------------------------------------------

def record(error_id, ref, message):
    location = "ffdc_test,test.sh,1.4,27".ljust(46)
    return (f"(Recorded using libfaildata.a cv 2):::Error ID: {error_id}:::Reference ID: {ref}"
            f":::Template ID: 0:::Details File:  :::Location: {location}:::{message}")


def test_logscan():
    one, two, three, absent = fid(1), fid(2), fid(3), fid(4)
    log = [
        "Mar  5 09:59:59 node1 kernel: [ 1.0] not a record",
        # A record that names `one` only as its reference comes first.
        f"2024-03-07T08:09:10.123456+01:00 node2 res3[77]: {record(three, one, 'third')}",
        f"Mar  5 10:00:01 node1 myres[123]: {record(one, two, 'Disk full ::: 3 left')}",
        f"Mar 15 10:00:02 node1 other[9]: {record(two, ' ', '')}",
    ]
    with open("/tmp/messages", "w") as f:
        f.write("\n".join(log) + "\n")
    for want, stamp, resource, assoc, text, why in [
            (one, "Mar 05 10:00:01", "myres", two, "Disk full ::: 3 left",
             "day padded by a blank; ':::' inside the message"),
            (two, "Mar 15 10:00:02", "other", None, "", "no reference, empty message"),
            (three, "Mar 07 08:09:10", "res3", one, "third", "high-precision time stamp")]:
        rc, out, err = run(LOGSCAN, want, "/tmp/messages")
        lines = out.splitlines()
        check(rc == 0 and len(lines) == 7, f"fdlogscan {why}: {rc} {lines} {err}")
        if len(lines) == 7:
            check(read_logscan(lines) == (stamp, resource, assoc, text),
                  f"fdlogscan {why}: read {read_logscan(lines)}")
            check(lines[1] == f"\tError ID: {want}", f"fdlogscan {why}: line 2 {lines[1]!r}")
    for args, rc_want, why in [((absent, "/tmp/messages"), 1, "no record"),
                               ((one[:41], "/tmp/messages"), 2, "41 characters"),
                               ((one, "/tmp/no-such-log"), 2, "missing log")]:
        rc, out, _ = run(LOGSCAN, *args)
        check(rc == rc_want and out == "", f"fdlogscan {why}: {rc} {out!r}")


if __name__ == "__main__":
    test_errview()
    test_syslogfind()
    test_logscan()
    if failures:
        sys.exit(f"{len(failures)} failed")
    print("logs ok")
