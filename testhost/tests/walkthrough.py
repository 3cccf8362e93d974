#!/usr/bin/env python3
"""The README's walk-through, run as a reader pastes it: every command line of its section
is taken from the README, "[node1 ...]# " lines are typed into the shell that
"$ tools/run" opens, other "$ " lines run from the checkout. Each must end with status 0
and print what the README shows after it (numbers, decimal or hexadecimal, but not the
digits that end a name such as R1 or node2; names of days and months, runs of blanks and
failure identifiers may differ), so a command that breaks
on pasting, or output that changed, fails here.

    walkthrough.py README TOOLS_RUN STAGE [--section TITLE]
    walkthrough.py README TOOLS_RUN STAGE --cluster N [--section TITLE]

README may be another page of the same form (docs/security.md's section of cluster
commands, a guide's sections). "[switch ...]# " lines are typed into the shell on the
switch that "$ tools/run --nodes N" opens, as node lines into a node's.

With --cluster, the N-th command of the section "A cluster" (or TITLE; from 1), a
"$ tools/run --nodes ..." line (settings such as "GRSV_PROGRAM=... " may come first), runs
from the checkout the same way; there the shown lines must match with their numbers
(counts, node numbers, addresses), only times in seconds ("60.2 s") may differ, so a
claim about the group that stopped being true fails. A command line that ends with a
backslash goes on in the next line, as in a shell.
"""
import os
import re
import shlex
import subprocess
import sys

PROMPT = re.compile(r"^\[node1 [^\]]*\]# (.*)$")
SWITCH = re.compile(r"^\[switch [^\]]*\]# (.*)$")
MARK = "@@zt-walkthrough-status@@"


def fail(text):
    sys.exit("FAIL: " + text)


def section(readme, title="Walk-through"):
    lines, inside = [], False
    for line in readme.splitlines():
        if line.startswith("## "):
            inside = line == "## " + title
            continue
        if inside:
            lines.append(line)
    if not lines:
        fail(f"the page has no section '{title}'")
    return lines


def steps(lines):
    """[(kind, command, [shown output lines])]: kind "host", "node" or "switch"."""
    out, current, blanks, command = [], None, 0, None
    for line in lines:
        if command is not None:
            # A command's next line, after one that ended with a backslash.
            if not line.startswith("    "):
                fail("a command line ends with a backslash, but no line follows it: " + command)
            command += " " + line[4:].strip()
            if command.endswith("\\"):
                command = command[:-1].rstrip()
                continue
            current[1] = command
            command = None
            continue
        if not line.strip():
            blanks += 1  # an empty line inside a block is output, one before prose is not
            continue
        if not line.startswith("    "):
            current, blanks = None, 0  # prose ends a block's last output
            continue
        text = line[4:]
        m, w = PROMPT.match(text), SWITCH.match(text)
        if m:
            current = ["node", m.group(1), []]
        elif w:
            current = ["switch", w.group(1), []]
        elif text.startswith("$ "):
            current = ["host", text[2:], []]
        elif current is not None:
            current[2].extend([""] * blanks + [text])
            blanks = 0
            continue
        else:
            fail("a line of the walk-through is neither a command nor its output: " + text)
        blanks = 0
        out.append(current)
        if current[1].endswith("\\"):
            command = current[1][:-1].rstrip()
    if command is not None:
        fail("the last command line ends with a backslash: " + command)
    return [tuple(step) for step in out]


DAYS = r"\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun)\b"
MONTHS = r"\b(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\b"


def normal(line):
    line = re.sub(r"[./A-Za-z0-9]{42}", "<id>", line) if re.search(r"\.\.\.\.", line) else line
    line = re.sub(r"\b0x[0-9a-fA-F]+\b", "0", line)
    # Digits within a name (R1, node2) are the name's: a listing of the wrong resources fails.
    line = re.sub(r"(?<![A-Za-z])[0-9]+", "0", line)
    line = re.sub(MONTHS, "<month>", re.sub(DAYS, "<day>", line))
    return " ".join(line.split())


def normal_cluster(line):
    """Only times in seconds vary between runs of a cluster command."""
    line = re.sub(r"\b[0-9]+\.[0-9]+ s\b", "<t> s", line)
    return " ".join(line.split())


def check_output(command, shown, printed, norm=normal):
    """Every shown line appears among the printed ones, in order."""
    got = [norm(x) for x in printed]
    at = 0
    for want in shown:
        w = norm(want)
        while at < len(got) and got[at] != w:
            at += 1
        if at == len(got):
            fail(f"'{command}' did not print '{want}'; it printed:\n" + "\n".join(printed))
        at += 1


SETTINGS = re.compile(r"^((?:[A-Z_][A-Z0-9_]*=\S* )*)tools/run\b")


def settings_and_run(command):
    """(the settings before tools/run, the rest after it), or None when the command does
    not start with tools/run (after settings such as GRSV_PROGRAM=...)."""
    m = SETTINGS.match(command)
    return (m.group(1), command[m.end():]) if m else None


def staged(command, stage):
    """The command line as pasted, with tools/run told to use the stage as it is: the
    test neither builds nor stages again under the other tests."""
    settings, rest = settings_and_run(command)
    return settings + "tools/run --stage " + shlex.quote(stage) + rest


def run_node(run, stage, checkout, opener, commands, timeout=100):
    """Types the commands into the shell that the opener opens (a node's, or the switch's),
    after a line that marks the end of the opener's own output and each followed by a line
    that prints its status; returns the opener's output, then that of each command."""
    mark = f"printf '\\n{MARK}%s\\n' \"$?\"\n"
    typed = mark + "".join(f"{c}\n{mark}" for c in commands)
    p = subprocess.run(["bash", "-c", staged(opener, stage)], cwd=checkout, input=typed,
                       capture_output=True, text=True, timeout=timeout)
    if p.returncode != 0:
        fail(f"'{opener}' ended with {p.returncode}: {p.stderr}")
    chunks, current = [], []
    for line in p.stdout.splitlines():
        if line.startswith(MARK):
            chunks.append((current, int(line[len(MARK):])))
            current = []
        else:
            current.append(line)
    chunks.append((current, None))
    # The opener's output, then every command but the last, "exit", reports its status.
    if len(chunks) != len(commands) + 1:
        fail(f"the shell ran {len(chunks) - 2} of {len(commands) - 1} commands: {p.stderr}")
    # The opener's output ends with the empty line its mark begins with.
    opened = chunks[0][0][:-1] if chunks[0][0] and chunks[0][0][-1] == "" else chunks[0][0]
    return opened, chunks[1:], p.stderr


def cluster(readme_path, run, stage, n, title="A cluster"):
    """The n-th command of a section of cluster commands, run from the checkout."""
    checkout = os.path.dirname(os.path.dirname(os.path.realpath(run)))
    with open(readme_path, encoding="utf-8") as f:
        todo = steps(section(f.read(), title))
    if not 1 <= n <= len(todo):
        fail(f"the section '{title}' has {len(todo)} commands, not {n}")
    kind, command, shown = todo[n - 1]
    split = settings_and_run(command)
    if kind != "host" or split is None or not split[1].startswith(" --nodes "):
        fail(f"'{command}': the section '{title}' runs tools/run --nodes only")
    if not shown:
        fail(f"'{command}': the README shows nothing it prints")
    p = subprocess.run(["bash", "-c", staged(command, stage)], cwd=checkout,
                       capture_output=True, text=True, timeout=115)
    if p.returncode != 0:
        fail(f"'{command}' ended with {p.returncode}:\n{p.stdout}{p.stderr}")
    check_output(command, shown, p.stdout.splitlines(), normal_cluster)
    print(f"cluster command {n} ok")


CLUSTER_SHELL = re.compile(r"^tools/run --nodes [0-9]+$")


def main(readme_path, run, stage, title="Walk-through"):
    checkout = os.path.dirname(os.path.dirname(os.path.realpath(run)))
    with open(readme_path, encoding="utf-8") as f:
        todo = steps(section(f.read(), title))
    i = 0
    while i < len(todo):
        kind, command, shown = todo[i]
        i += 1
        if kind != "host":
            fail(f"'{command}' is typed into a shell that no '$ tools/run' opened")
        if command.split(" ")[0] != "tools/run":
            fail(f"'{command}': the walk-through runs tools/run only")
        # "$ tools/run" opens a node's shell, "$ tools/run --nodes N" the switch's.
        shell = "node" if command == "tools/run" else "switch" if CLUSTER_SHELL.match(command) else None
        if shell is None:
            p = subprocess.run(["bash", "-c", staged(command, stage)], cwd=checkout,
                               capture_output=True, text=True, timeout=100)
            if p.returncode != 0:
                fail(f"'{command}' ended with {p.returncode}:\n{p.stdout}{p.stderr}")
            check_output(command, shown, p.stdout.splitlines())
            continue
        node = []
        while i < len(todo) and todo[i][0] == shell:
            node.append(todo[i])
            i += 1
        if not node or node[-1][1] != "exit":
            fail(f"the shell that '$ {command}' opens is not left with 'exit'")
        commands = [c for _, c, _ in node]
        # A cluster forms before its shell opens: the whole of a ctest's time but a margin.
        opened, chunks, stderr = run_node(run, stage, checkout, command, commands,
                                          timeout=100 if shell == "node" else 110)
        # The opener's own lines (the node's banner, the cluster's forming and banner)
        # come before the first command's.
        check_output(command, shown, opened)
        for (_, c, want), (printed, status) in zip(node, chunks):
            if c == "exit":
                break
            if status != 0:
                fail(f"'{c}' ended with {status}:\n" + "\n".join(printed) + "\n" + stderr)
            check_output(c, want, printed)
    print("walk-through ok")


if __name__ == "__main__":
    if len(sys.argv) in (6, 8) and sys.argv[4] == "--cluster" and sys.argv[5].isdigit() and \
            (len(sys.argv) == 6 or sys.argv[6] == "--section"):
        cluster(*sys.argv[1:4], int(sys.argv[5]), *sys.argv[7:])
    elif len(sys.argv) == 4 or (len(sys.argv) == 6 and sys.argv[4] == "--section"):
        main(*sys.argv[1:4], *sys.argv[5:])
    else:
        sys.exit("usage: walkthrough.py README TOOLS_RUN STAGE [--section TITLE | --cluster N [--section TITLE]]")
