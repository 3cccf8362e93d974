#!/usr/bin/python3
# Finds the log files that receive a system-log record: "fdsyslogfind SELECTOR CONFIG"
# decodes the 6-character selector field of a failure identifier (facility and priority)
# and prints "facility.priority<TAB>file" for every file action of the syslog daemon's
# configuration that takes that pair, in configuration order. The selector lines are
# read the way the daemon reads them: each "facilities.priority" of a ";" list sets or
# clears priorities of its facilities in turn, and the last word on a facility wins.
import glob
import os
import re
import sys

DIGITS = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
FACILITIES = ["kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news", "uucp",
              "cron", "authpriv", "ftp", "ntp", "audit", "alert", "clock"] + \
             [f"local{i}" for i in range(8)]
FACILITY_ALIASES = {"security": 4}
PRIORITIES = ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"]
PRIORITY_ALIASES = {"panic": 0, "error": 3, "warn": 4}
ALL = frozenset(range(len(PRIORITIES)))
# The daemon on this machine reads its own file when the traditional one is absent.
TRADITIONAL, THIS_DAEMON = "/etc/syslog.conf", "/etc/rsyslog.conf"
MAX_INCLUDE_DEPTH = 8


class BadLine(Exception):
    pass


def decode_selector(field):
    """(facility code, priority) of a selector field, or None when it is no selector."""
    if len(field) != 6 or field[2:] != "...." or any(c not in DIGITS for c in field[:2]):
        return None
    facility, priority = DIGITS.index(field[0]) - 1, DIGITS.index(field[1]) - 1
    if not (0 <= facility < len(FACILITIES) and 0 <= priority < len(PRIORITIES)):
        return None
    return facility, priority


def facility_codes(names):
    if names == "*":
        return range(len(FACILITIES))
    codes = []
    for name in names.lower().split(","):
        if name == "mark":  # the daemon's own timestamps: no facility a record can have
            continue
        if name in FACILITY_ALIASES:
            codes.append(FACILITY_ALIASES[name])
        elif name in FACILITIES:
            codes.append(FACILITIES.index(name))
        else:
            raise BadLine(f"unknown facility {name!r}")
    return codes


def priority_set(text):
    """The priorities a priority word names, and whether it clears them."""
    clear = text.startswith("!")
    text = text[1:] if clear else text
    exact = text.startswith("=")
    text = text[1:] if exact else text
    text = text.lower()
    if text == "none" and not (clear or exact):
        return ALL, True
    if text == "*" and not exact:
        return ALL, clear
    if text in PRIORITY_ALIASES:
        level = PRIORITY_ALIASES[text]
    elif text in PRIORITIES:
        level = PRIORITIES.index(text)
    else:
        raise BadLine(f"unknown priority {text!r}")
    return (frozenset({level}) if exact else frozenset(range(level + 1))), clear


def selector_masks(selector):
    """Facility code -> set of priorities that a selector field takes."""
    masks = {code: set() for code in range(len(FACILITIES))}
    for part in selector.split(";"):
        names, dot, priority = part.rpartition(".")
        if not dot or not names or not priority:
            raise BadLine(f"no facility.priority in {part!r}")
        levels, clear = priority_set(priority)
        for code in facility_codes(names):
            if clear:
                masks[code] -= levels
            else:
                masks[code] |= levels
    return masks


def logical_lines(path):
    """The lines of a file with backslash continuations joined."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        pending = ""
        for number, line in enumerate(f, 1):
            line = pending + line.rstrip("\n")
            if line.endswith("\\"):
                pending = line[:-1]
                continue
            pending = ""
            yield number, line
        if pending:
            yield number, pending


def included_files(pattern):
    if os.path.isdir(pattern):
        pattern = os.path.join(pattern, "*")
    return sorted(p for p in glob.glob(pattern) if os.path.isfile(p))


INCLUDE_DIRECTIVE = re.compile(r"^\$IncludeConfig\s+(\S+)")
INCLUDE_STATEMENT = re.compile(r'^include\s*\(.*?\bfile\s*=\s*"([^"]+)"')
SELECTOR_LINE = re.compile(r"^(\S+)\s+(\S.*)$")
SELECTOR_SHAPE = re.compile(r"^[\w*,]+\.[!=\w*]+(;[\w*,]+\.[!=\w*]+)*$")


def rules(path, depth=0):
    """(selector masks or None, action) for every selector line, includes in place."""
    previous = None
    for number, line in logical_lines(path):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        include = INCLUDE_DIRECTIVE.match(line) or INCLUDE_STATEMENT.match(line)
        if include:
            if depth >= MAX_INCLUDE_DEPTH:
                sys.stderr.write(f"fdsyslogfind: {path}:{number}: includes nest too deep\n")
                continue
            for name in included_files(include.group(1)):
                try:
                    yield from rules(name, depth + 1)
                except OSError as e:
                    sys.stderr.write(f"fdsyslogfind: {name}: {e.strerror}\n")
            previous = None
            continue
        m = SELECTOR_LINE.match(line)
        if m and m.group(1) == "&":
            masks = previous  # one more action for the selector before it
        elif m and SELECTOR_SHAPE.match(m.group(1)):
            try:
                masks = selector_masks(m.group(1))
            except BadLine as e:
                sys.stderr.write(f"fdsyslogfind: {path}:{number}: {e}; line passed over\n")
                masks = None
        else:
            previous = None  # a directive, a script statement or another kind of filter
            continue
        previous = masks
        yield masks, m.group(2)


def log_files(config, facility, priority):
    files = []
    for masks, action in rules(config):
        if masks is None or priority not in masks[facility]:
            continue
        if action in ("~", "stop"):
            break  # the daemon discards what this selector takes
        target = action.split()[0]
        target = target[1:] if target.startswith("-") else target  # "-": no sync
        target = target.split(";", 1)[0]  # ";template" names the line format
        if target.startswith("/") and target not in files:
            files.append(target)
    return files


def main(args):
    if len(args) != 2:
        sys.stderr.write("usage: fdsyslogfind SELECTOR CONFIG_FILE\n")
        return 2
    decoded = decode_selector(args[0])
    if decoded is None:
        sys.stderr.write(f"fdsyslogfind: {args[0]!r} is not a system-log selector field\n")
        return 2
    config = args[1]
    if config == TRADITIONAL and not os.path.exists(config) and os.path.exists(THIS_DAEMON):
        config = THIS_DAEMON
    facility, priority = decoded
    try:
        files = log_files(config, facility, priority)
    except OSError as e:
        sys.stderr.write(f"fdsyslogfind: {config}: {e.strerror}\n")
        return 2
    name = f"{FACILITIES[facility]}.{PRIORITIES[priority]}"
    sys.stdout.write("".join(f"{name}\t{f}\n" for f in files))
    return 0 if files else 1


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")
    sys.exit(main(sys.argv[1:]))
