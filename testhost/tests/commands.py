#!/usr/bin/env python3
"""Every command a node's PATH holds, and the test tools the README names, given what it
does not take: "--help", an unknown option ("-Z") and an empty argument, plus the cases
once found wrong. Each must end (no daemon left, nothing waiting), print its usage or an
error where it prints them (standard error, or standard output where the command's
definition sends them there), with no zero byte or control character but tab and newline,
end with a non-zero status for the unknown option, never read "--help" as option letters,
and leave every file, IPC object and process as it found them.

    commands.py CHECKOUT STAGE_BUILD   on the switch of testhost/zt-cluster --nodes 1
    commands.py --node CHECKOUT BUILD  (on node 1, run by the first form)
"""
import json
import os
import re
import shutil
import subprocess
import sys

BIN = "/usr/sbin/kestiv/bin"


def usage_of_request(name, long_form, argument):
    """The request commands' usage text, as their definition fills its template."""
    opts = (" [-l]" if long_form else "") + (" [-a argument]" if argument else "")
    return "Usage:\n" + "".join(f"    {name} [-h host]{opts} -{w}\n" for w in
                                 ("g group_name", "s subsystem_name", "p subsystem_pid"))


# The request commands: name, takes -l, takes -a.
REQUESTS = [("gsmetagroups", 0, 0), ("gsnameserv", 0, 0), ("gsbcast", 0, 0), ("gsclients", 1, 0),
            ("gsgroups", 1, 1), ("gsvote", 1, 1), ("gscounts", 0, 0), ("gsmigrate", 1, 1),
            ("gsnameservc", 0, 0), ("gsvotec", 1, 1), ("gslogsize", 0, 1), ("gstracemask", 0, 1),
            ("gsstatus", 1, 1), ("gsstatusc", 1, 0), ("svcreq256", 0, 1), ("svcreq257", 0, 1),
            ("svcreq259", 0, 0), ("svcreq260", 0, 0), ("svcreq262", 0, 0)]

TRACEVIEW_USAGE = ('Usage: \n\n       traceview [-fhbr] [-o "<dtic>"] [-t <templatepath>] \n'
                   '             [-s "<start time>"] filename ...\n\n')

# A command's three usual cases: (program, channel of its usage and errors, status of
# --help, status of "-Z", status of "", the start of its usage text). A status None is
# any non-zero one. The channel "out" is standard output, where the command's definition
# prints them (the controller's commands, authd, traceview's and fdclean's usage); a
# triple names the channel of each case. A --help that ends with 0 is a help of its own,
# printed on standard output.
NODE = [
    ("authd", "out", 1, 1, 1, "authd  [-b] [-h]\n"),
    ("hostpair", "err", 0, 4, 4, "hostpair: Generates keys to be used with the ZtSec cluster security\n"),
    ("trusthosts", "err", 0, 4, 4, "trusthosts: Displays and modifies the trusted host list file to be used\n"),
    ("typedkeys", "err", 4, 4, 4, "typedkeys: Displays and manages the contents of a ZtSec message\n"),
    ("hwcreds", "err", 5, 5, 1, "hwcreds: Usage: hwcreds [-h]|[host_name|ip_address [user_id]]\n"),
    ("routeaddr", "out", 1, 1, 2, "Print source IP addresses that would be used to connect to a remote host.\n"),
    ("aclprune", "out", 0, 154, 154, "\nRemoves entire stanzas from the DIZ ACL file.\n"),
    ("fdcheck", "err", 12, 12, 12, "fdcheck: Usage Information:\n\t\t fdcheck [-q] [-h]\n"),
    ("fdclean", "out", 12, 12, 10, "fdclean: Usage Information:\n\t\t fdclean -h |\n"),
    ("fddecode", "err", 12, 12, 10, "fddecode: Usage information:\n\t\t fddecode identifier[,identifier,...] | -h\n"),
    ("fdinit", "err", 12, 12, 12, "fdinit: Usage information:\n\t\t fdinit [-l] | [-s{c|i}] | [-h]\n"),
    ("fdlogevent", "err", 12, 12, None, "fdlogevent: Usage information:\n\t\t fdlogevent -e<event> -t<Error_Log_template_label>\n"),
    ("fdlogscan", "err", 2, 2, 2, "usage: fdlogscan"),
    ("fdpush", "err", 12, 12, None, "fdpush: Usage information:\n\t\t fdpush [-a associated_FFDC_Error_Identifier]\n"),
    ("fdreport", "err", 12, 12, 99, "fdreport: Usage Information:\n\t\t fdreport -h | [-a] FFDC_Failure_Identifier\n"),
    ("fdshowid", "err", 12, 12, 27, "fdshowid: Usage Information:\n\t\t fdshowid [-q] <FFDC_Error_Identifier> | -h\n"),
    ("fdstackview", "err", 12, 12, 10, "fdstackview: Usage information:\n\t fdstackview { [ -a ] [ -d | -p | -r ]\n"),
    ("fdsyslogfind", "err", 2, 2, 2, "usage: fdsyslogfind"),
    ("fdtest", "err", 12, 12, 12, "fdtest: Usage information:\n\t\t fdtest [ -h ] | [ -q ]\n"),
    # No daemon to connect back to: the empty parameter ends with 101, its log on
    # standard output (no log directory is named).
    ("ifmod_ip", ("err", "err", "out"), 103, 103, 101, "Use: ifmod_ip <parameter>\n"),
    ("ifmod_serial", ("err", "err", "out"), 103, 103, 101, "Use: ifmod_serial <parameter>\n"),
    ("identcheck", "err", 4, 4, 4, "identcheck: Verification utility for the ZtSec security identity mapping\n"),
    ("svcadd", "out", 1, 1, 1, "0513-069 Usage: svcadd -s subsystem_name \n\t-p subsystem_path \n\t-u userid \n"),
    ("svcchange", "out", 1, 1, 1, "0513-074 Usage: svcchange -s old_subsystem_name \n"),
    ("svcdelserver", "out", 1, 1, 1, "0513-080 Usage: svcdelserver -t subserver_type\n"),
    ("svcdown", "out", 1, 1, 1, "0513-040 Usage: svcdown "),
    ("svclockid", "err", 6, 6, 6, "usage: svclockid\n"),
    ("svcls", "out", 1, 1, 1, "0513-039 Usage: svcls "),
    ("svcup", "out", 1, 1, 1, "0513-038 Usage: svcup "),
    ("tpsvctrl", "err", 0, 2, 2, "usage: tpsvctrl -r"),
    ("tpsvd", "err", 2, 2, 2, "tpsvd[0]: Usage: tpsvd [-aN] [-b] [-BN] [-cN] [-d] [-DN] [-EN] [-hN] [-i]"),
    # Its one argument is the daemon's name: an option or an empty name is none.
    ("grsvd", "out", 1, 1, 1, "Usage: grsvd <daemon_name>\n"),
    ("grpstatedemo", "err", 3, 3, 3, "Usage: grpstatedemo [ -g <groupname> -t <time interval (in seconds)> -d <debug level>\n"),
    ("tpsvoptions", "err", 1, 1, 1, "Usage: tpsvoptions -s|-d\n"),
    ("traceview", ("out", "err", "err"), 1, 1, 1, TRACEVIEW_USAGE),
    ("errview", "err", 0, 2, 2, "usage: errview"),
    ("svcmaster", "err", 2, 2, 2, "usage: svcmaster "),
    # Its one argument names the class id map file, whatever it looks like: none opens.
    ("classdbgen", "err", 1, 1, 1, "Could not open class id map file (--help).  Exiting....\n"),
    # The DIZ daemon: its help, and a bad argument said and ignored; outside the
    # controller's start it then ends (here on the node's missing identity) with 1.
    ("resmond", "err", 1, 1, 1, "usage: resmond [-T peer_group] [-d category[=level]]... [-r] [-s unit]\n"),
    ("svcwatchd", "err", 2, 2, 2, "usage: svcwatchd "),
    # The resource managers take no arguments: started outside the controller on a node
    # without its cluster identity, each says why it cannot start and ends with 1.
    ("QOR.EvRespRMd", "err", 1, 1, 1, "Cannot start resource manager QOR.EvRespRM due to exception RMOperError, see trace file"),
    ("QOR.HistLogRMd", "err", 1, 1, 1, "Cannot start resource manager QOR.HistLogRM due to exception RMOperError, see trace file"),
    ("QOR.SysResRMd", "err", 1, 1, 1, "Cannot start resource manager QOR.SysResRM due to exception RMOperError, see trace file"),
    ("QOR.FileSysRMd", "err", 1, 1, 1, "Cannot start resource manager QOR.FileSysRM due to exception RMOperError, see trace file"),
    ("QOR.ProbeRMd", "err", 1, 1, 1, "Cannot start resource manager QOR.ProbeRM due to exception RMOperError, see trace file"),
    ("QOR.DomainRMd", "err", 1, 1, 1, "Cannot start resource manager QOR.DomainRM due to exception RMOperError, see trace file"),
    ("QOR.MgmtClientRMd", "err", 1, 1, 1, "Cannot start resource manager QOR.MgmtClientRM due to exception RMOperError, see trace file"),
    # The node power command: "--help" prints the usage as -h does (status 1); "" is a
    # command without a host option.
    ("nodeonoff", "err", 1, 1, 1, "Usage:  nodeonoff [-a] [-h] [-n host_name,host_name,...]\n"),
    # The audit record command prints everything on standard output; a long option is
    # ignored like any unknown one, and a missing type is its first complaint.
    ("auditrec", "out", 200, 200, 200, "-666 is not a valid message type\n"),
    # The list and remove commands: an unknown option prints the usage alone (3); an
    # empty operand is no field name (5), and logpurge without -s is a usage error (5).
    ("logquery", "out", 3, 3, 5, "Usage: logquery [-h] \n"),
    ("logpurge", "out", 3, 3, 5, "Usage: logpurge [-h] \n"),
    # The DIZ tools: an unrecognized flag on standard error, the usage on standard output.
    ("resquery", ("out", "err", "err"), 3, 3, 4, "Usage: To list information about a set of resources.\n"),
    ("resaction", ("out", "err", "err"), 3, 3, 4, "Usage: To run actions against one or more resources or resource classes.\n"),
    ("reschange", ("out", "err", "err"), 3, 3, 4, "Usage: To change the attributes of one or more resources or resource classes.\n"),
    ("resstart", ("out", "err", "err"), 3, 3, 4, "Usage: To start or bring online one or more resources.\n"),
    ("resremove", ("out", "err", "err"), 3, 3, 4, "Usage: To delete one or more resources.\n"),
    ("resstop", ("out", "err", "err"), 3, 3, 4, "Usage: To stop or bring offline one or more resources.\n"),
    ("resreset", ("out", "err", "err"), 3, 3, 4, "Usage: To reset one or more resources which will take it out of the Failed-Offline state.\n"),
    ("resdefine", ("out", "err", "err"), 3, 3, 4, "Usage: To create one or more resources.\n"),
    ("resrefresh", ("out", "err", "err"), 3, 3, 4, "Usage: To refresh the configuration of one or more resource classes.\n"),
    # Fewer than two arguments: the usage; fewer than three: missing arguments.
    ("showmsg", "err", 1, 1, 1, "Usage: showmsg [-s SetNumber] CatalogName MessageNumber ['default' [Argument...]]\n"),
    ("showmsgmap", "err", 1, 1, 1, "showmsgmap: 2525-000 Cannot display message from script: missing arguments (1).\n"),
    # An empty argument is no option: the node has no cluster files, whose lack it reports.
    ("clident", "err", 1, 1, 1, "usage: clident [-c] [-n] [-i] [-h]\n"),
    # The exerciser knows two flags; anything else, "--help" too, is refused with them.
    ("grpexercise", "out", 3, 3, 3, "Invalid flag [--help] given.\nValid flags: '-v' <verbose mode> '-i' <specify init parameters>\n"),
    ("/usr/lib/zt-test/srtool", "err", 2, 2, 2, "usage: srtool "),
    ("/usr/lib/zt-test/tpsvclient", "err", 0, 2, 2, "usage: tpsvclient "),
    ("/usr/lib/zt-test/prmtool", "err", 0, 2, 2, "usage: prmtool "),
    ("/usr/lib/zt-test/gspeer", "err", 0, 2, 2, "usage: gspeer "),
    ("/usr/lib/zt-test/pbs_harness", "err", 2, 2, 2, "usage: pbs_harness NODES FIFO | pbs_harness --member L NODES FIFO"),
    ("/usr/lib/zt-test/dizsvcreq", "err", 2, 2, 2, "usage: dizsvcreq "),
    ("/usr/lib/zt-test/ditable", "err", 2, 2, 2, "usage: ditable "),
] + [(name, "out", 1, 1, 1, usage_of_request(name, l, a)) for name, l, a in REQUESTS]

# The tools of the switch (paths under the checkout or the build tree where relative).
SWITCH = [
    ("zt-node", "err", 0, 2, 2, "usage: zt-node K command [arg...]\n"),
    ("zt-cut", "err", 0, 2, 2, "usage: zt-cut [-u] K\n"),
    ("zt-wait", "err", 0, 2, 2, "usage: zt-wait [--nodes N] [--timeout S] [--grsv]\n"),
    ("zt-status", "err", 0, 2, 2, "usage: zt-status [--watch]\n"),
    ("tools/run", "err", 0, 2, 2, "usage: tools/run "),
    ("testhost/zt-cluster", "err", 0, 2, 2, "Simulated cluster for tests"),
    ("testhost/zt-testhost", "err", 0, 2, 2, "# Test-host harness"),
    ("tools/check", "err", 0, 2, 2, "usage: tools/check [--preset default|asan]\n"),
    ("tools/fuzz", "err", 0, 2, 2, "usage: tools/fuzz "),
    ("tools/kill-soak", "err", 0, 2, 2, "usage: tools/kill-soak [--rounds N]\n"),
    ("@build/security/Vantrel/bench/kryv_bench", "err", 0, 2, 2, "usage: kryv_bench "),
    ("qts/pam/bench/status_bench", "err", 0, 2, 2, "usage: status_bench"),
]

# The cases once found wrong, beyond the three above: (where, argv, channel, status,
# texts the output must hold, texts it must not).
EXTRA = [
    # A usage error names the word it did not take; a stage that is none is refused in one
    # line, before anything is touched; a node's missing program in zt-node's own words.
    ("switch", ["tools/run", "--bogus"], "err", 2, ["tools/run: '--bogus' is not an option of tools/run"], []),
    ("switch", ["tools/run", "--nodes"], "err", 2, ["tools/run: --nodes needs the number of nodes"], []),
    ("switch", ["tools/run", "--secure"], "err", 2, ["tools/run: --secure signs a cluster's packets: it goes with"], []),
    ("switch", ["tools/run", "--"], "err", 2, ["tools/run: -- needs the command to run after it"], []),
    ("switch", ["tools/run", "--stage", "/etc"], "err", 2,
     ["tools/run: --stage '/etc': not a staged installation (it has no usr/sbin/svcmaster)"], ["rm:", "usage:"]),
    ("switch", ["tools/run", "--stage", "/nonexistent"], "err", 2, ["tools/run: --stage '/nonexistent': no such directory"],
     ["realpath", "usage:"]),
    ("switch", ["tools/check", "--preset", "foo"], "err", 2, ["tools/check: --preset 'foo': the presets are"], []),
    ("switch", ["zt-node", "abc"], "err", 2, ["zt-node: 'abc' is not a node number"], []),
    ("switch", ["zt-node", "1", "/nonexistent"], "err", 127, ["zt-node: node 1 has no program /nonexistent\n"], ["nsenter"]),
    ("switch", ["zt-node", "1", "nosuchprogram"], "err", 127, ["zt-node: node 1 has no program nosuchprogram on its PATH"],
     ["nsenter"]),
    ("node", ["/usr/lib/zt-test/mcprobe", "frob"], "err", 2, ["mcprobe: 'frob' is neither start1 nor start2\n"], []),
    ("node", ["/usr/lib/zt-test/srtool", "-p", "/no/such/dir"], "err", 2, ["no directory /no/such"], []),
    ("node", ["fddecode", "abcde"], "err", 27, ["is not in\n\t the proper format"], ["the the"]),
    ("node", ["identcheck", "-m", "unix", ""], "err", 4, ["No security network identifier was"], []),
    ("node", ["fddecode", ",,"], "err", 10, ["2615-752"], []),
    ("node", ["fdinit", "-Z"], "err", 12, ["2615-502 fdinit Error: Unknown option specified - 'Z'.\n"], []),
    ("node", ["fdcheck", "-Z"], "err", 12, ["2615-901 fdcheck Error: Unknown command option 'Z'\n"], []),
    ("node", ["tpsvd", "-Z", "1"], "err", 2, ["2523-011 Unrecognized parameter '-Z'.", "2523-011 Unrecognized parameter '1'."], []),
    ("node", ["svcmaster", "-r", "x"], "err", 2, ["usage: svcmaster"], []),
    ("node", ["authd", "-b", "x"], "out", 1, ["authd  [-b] [-h]\n"], []),
    # An interval below one second is refused: it divides the hour.
    ("node", ["grpstatedemo", "-t", "0"], "err", 3, ["Usage: grpstatedemo [ -g <groupname>"], []),
    ("node", ["grpstatedemo", "-g"], "err", 3, ["Usage: grpstatedemo [ -g <groupname>"], []),
    # Test tools called bare: their usage, not a silent run on defaults.
    ("node", ["/usr/lib/zt-test/srtool"], "err", 2, ["usage: srtool "], []),
    ("node", ["/usr/lib/zt-test/prmtool"], "err", 2, ["usage: prmtool "], []),
    # Names too long for what they name: refused before any work with what the command
    # says of such a name, never as an internal routine's failure.
    ("node", ["fdinit", "-sc", "-p", "n" * 5000], "err", 12, ["2615-515 fdinit Error", "5000 characters"],
     ["fc_init_stack"]),
    ("node", ["fdinit", "-p", "/x/" + "n" * 232], "err", 12, ["2615-515 fdinit Error", "232 characters"], []),
    ("node", ["fdstackview", "-s", "s" * 5000], "err", 20, ["2615-712 fdstackview Error"], ["fc_open_stack_by_name"]),
    ("node", ["/usr/lib/zt-test/srtool", "-p", "/tmp/" + "d" * 300], "err", 2, ["too long"], ["SR_NO_PERMISSION"]),
    ("node", ["ifmod_ip", "p" * 256], "err", 103, ["Use: ifmod_ip <parameter>\n"], []),
    ("node", ["ifmod_serial", "p" * 256], "err", 103, ["Use: ifmod_serial <parameter>\n"], []),
    # The exerciser at once at the end of its input: it quits as at 'q', no daemon needed.
    ("node", ["grpexercise"], "out", 0, ["My program index is 0 and the program name is: <grpexercise0>\n"],
     ["returned rc"]),
]

CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")
LETTERS = re.compile(r"nknown|nvalid option|nrecognized|not recognized|unrecognized")


def cases(rows, where):
    for prog, channel, help_rc, unknown_rc, empty_rc, usage in rows:
        ch = channel if isinstance(channel, tuple) else (channel,) * 3
        yield where, [prog, "--help"], ch[0] if help_rc else "out", help_rc, [usage], "help"
        yield where, [prog, "-Z"], ch[1], unknown_rc, [], "unknown"
        yield where, [prog, ""], ch[2], empty_rc, [], "empty"


# ---- the state a command may not change ------------------------------------------------

# The node's own trees and the system's state directories; the rest of /var shows the
# host's own changes through the node's overlay. Root's home is not among them: the
# node's shows the host's, which the host's own programs write meanwhile (a build tree
# there shares it whole); each case runs with its own directory as HOME instead, which
# is watched.
WATCHED = ["/etc", "/tmp", "/run", "/usr/sbin/kestiv", "/usr/lib/zt-test", "/var/adm", "/var/ha", "/var/zt",
           "/var/zt-test", "/var/log", "/dev/shm", "/dev/mqueue", "/dev/SVC", "/dev/.SVC-unix", "/dev/log"]
# Never walked: the checkout and the build tree, which a node shares with the host (from
# a clone under /tmp they lie in the watched /tmp) and which other tests write meanwhile.
SKIP = set()


def snapshot(extra):
    """Every entry under the watched trees (a watched file alone), System V IPC objects
    and the processes."""
    files = {}

    def note(p):
        try:
            st = os.lstat(p)
        except FileNotFoundError:
            return
        files[p] = (st.st_mode, st.st_size, st.st_mtime_ns)
    for top in WATCHED + extra:
        if not os.path.isdir(top) or os.path.islink(top):
            note(top)
            continue
        for root, dirs, names in os.walk(top):
            dirs[:] = [d for d in dirs if os.path.join(root, d) not in SKIP]
            for n in dirs + names:
                note(os.path.join(root, n))
    ipc = {}
    for kind in ("shm", "sem", "msg"):
        with open(f"/proc/sysvipc/{kind}") as f:
            ipc[kind] = sorted(" ".join(line.split()[:2]) for line in f.readlines()[1:])
    pids = {int(p) for p in os.listdir("/proc") if p.isdigit()}
    return files, ipc, pids


def changes(before, after):
    (f0, i0, p0), (f1, i1, p1) = before, after
    out = [f"made {p}" for p in sorted(set(f1) - set(f0))]
    out += [f"removed {p}" for p in sorted(set(f0) - set(f1))]
    out += [f"changed {p}" for p in sorted(set(f0) & set(f1)) if f0[p] != f1[p] and not os.path.isdir(p)]
    out += [f"IPC {k}: {i0[k]} -> {i1[k]}" for k in i0 if i0[k] != i1[k]]
    for pid in sorted(p1 - p0):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                out.append("left running: " + f.read().replace(b"\0", b" ").decode(errors="replace"))
        except OSError:
            pass
    return out


def run_case(argv, cwd, extra_watch, before):
    """(status or None on a time-out, stdout, stderr, what changed since before), and the
    snapshot after it."""
    p = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, start_new_session=True, env=dict(os.environ, HOME=cwd))
    try:
        out, err = p.communicate(timeout=30)
        status = p.returncode
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, 9)  # the command and whatever it started
        out, err = p.communicate()
        status = None
    after = snapshot(extra_watch)
    return (status, out, err, changes(before, after)), after


def check(where, argv, channel, want, texts, kind, result, forbid=()):
    status, out, err, changed = result
    shown = " ".join(repr(a) if a in ("", "--help") or " " in a else a for a in argv)
    problems = []
    if status is None:
        problems.append("did not end within 30 s")
    elif want is None and status == 0:
        problems.append("ended with status 0")
    elif want is not None and status != want:
        problems.append(f"ended with status {status}, not {want}")
    for name, data in (("standard output", out), ("standard error", err)):
        m = CONTROL.search(data.decode("latin-1"))
        if m:
            problems.append(f"{name} holds the control byte {ord(m.group()):#04x}")
    text_out, text_err = out.decode(errors="replace"), err.decode(errors="replace")
    where_text = text_out if channel == "out" else text_err
    if not where_text.strip():
        problems.append("printed nothing on standard " + ("output" if channel == "out" else "error"))
    for t in texts:
        if kind == "help":
            # The usage comes first (a daemon's log line may put its time stamp before).
            at = where_text.find(t)
            if at < 0 or "\n" in where_text[:at]:
                problems.append(f"its usage does not begin with {t!r}")
        elif t not in text_out + text_err:
            problems.append(f"printed no {t!r}")
    for t in forbid:
        if t in text_out + text_err:
            problems.append(f"printed {t!r}")
    if kind == "help" and status != 0 and LETTERS.search(text_out + text_err):
        problems.append("read --help as option letters")
    problems += changed
    if problems:
        return [f"{where}: {shown}: " + "; ".join(problems) + f"\n  out: {text_out[:300]!r}\n  err: {text_err[:300]!r}"]
    return []


def run_all(todo, checkout, extra_watch, resolve):
    # A case's snapshot after is the next one's before, its own directory swapped for the
    # next one's: the trees are walked once a case, not twice (the walks were most of the
    # time, and a loaded machine took the node's part past its bound).
    failures, state = [], None
    for n, (where, argv, channel, want, texts, kind, *forbid) in enumerate(todo):
        cwd = f"/tmp/zt-commands-{n}"
        os.mkdir(cwd)
        if state is None:
            state = snapshot(extra_watch + [cwd])
        else:
            st = os.lstat(cwd)
            state[0][cwd] = (st.st_mode, st.st_size, st.st_mtime_ns)
        argv = [resolve(argv[0])] + argv[1:]
        result, state = run_case(argv, cwd, extra_watch + [cwd], state)
        failures += check(where, argv, channel, want, texts, kind, result, *forbid)
        os.rmdir(cwd)
        state[0].pop(cwd, None)
    return failures


def node_main(checkout, build):
    SKIP.update({os.path.realpath(checkout), os.path.realpath(build)})
    os.environ["PATH"] = BIN + ":" + os.environ["PATH"]
    todo = list(cases(NODE, "node")) + [(w, a, c, s, t, "extra", f) for w, a, c, s, t, f in EXTRA if w == "node"]
    failures = run_all(todo, checkout, [], lambda p: p)
    print(json.dumps({"cases": len(todo), "failures": failures}))


def switch_main(checkout, build):
    def resolve(p):
        if p.startswith("@build/"):
            return os.path.join(build, p[len("@build/"):])
        return os.path.join(checkout, p) if "/" in p else shutil.which(p)
    SKIP.update({os.path.realpath(checkout), os.path.realpath(build)})
    p = subprocess.run(["zt-node", "1", sys.executable, os.path.realpath(__file__), "--node", checkout, build],
                       capture_output=True, text=True, timeout=100)
    try:
        node = json.loads(p.stdout.splitlines()[-1])
    except (IndexError, ValueError):
        sys.exit(f"FAIL: the node's part did not report:\n{p.stdout}{p.stderr}")
    # Every program the stage puts where a node's PATH finds it has its rows.
    stage = os.path.join(build, "stage")
    named = {os.path.basename(r[0]) for r in NODE}
    for d in (BIN, "/usr/sbin", "/usr/bin", "/sbin", "/bin"):
        here = stage + d
        for n in sorted(os.listdir(here)) if os.path.isdir(here) and not os.path.islink(here) else []:
            path = os.path.join(here, n)
            if os.path.isfile(path) and not os.path.islink(path) and os.access(path, os.X_OK) and n not in named:
                node["failures"].append(f"{d}/{n}: no rows in the table")
    # Whatever a tool of the checkout would configure or build shows in these.
    watch = [os.path.join(build, f) for f in ("CMakeCache.txt", ".ninja_log", "build.ninja")]
    # A build without the benchmarks (the sanitizer preset) has no kryv_bench.
    rows = [r for r in SWITCH if not r[0].startswith("@build/") or os.path.exists(resolve(r[0]))]
    for r in SWITCH:
        if r not in rows:
            print(f"commands: SKIP {r[0]}: not built here")
    extra = [(w, a, c, s, t, "extra", f) for w, a, c, s, t, f in EXTRA if w == "switch"]
    failures = node["failures"] + run_all(list(cases(rows, "switch")) + extra, checkout, watch, resolve)
    if failures:
        sys.exit("FAIL:\n" + "\n".join(failures))
    print(f"commands ok: {node['cases']} cases on the node, {3 * len(rows) + len(extra)} on the switch")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--node":
        node_main(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3:
        switch_main(sys.argv[1], sys.argv[2])
    else:
        sys.exit(__doc__)
